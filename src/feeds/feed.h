#pragma once

#include "platform/client_socket.h"
#include "playlist/line_outcome.h"
#include "playlist/run_report.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <chrono>

struct FeedPlan;

// What a feed needs from the fleet around it.
class FeedHost
{
public:
    using Clock = std::chrono::steady_clock;
    virtual ~FeedHost() = default;
    // One event-log line of the feed's (the fleet marks it with the feed's number).
    virtual void feedLog(int feed, const QString &text) = 0;
    // What became of a line, its follow-up or a "*", as the runner reports it.
    virtual void feedOutcome(int feed, const LineOutcome &outcome) = 0;
    virtual void feedConnectionChanged(int feed, bool connected) = 0;
    // Calls the feed's tick() at due, or as soon after as the thread can.
    virtual void feedDueAt(int feed, Clock::time_point due) = 0;
};

// One feed of a multi-feed run: its own connection to the server and its own play of the list
// by the runner's rules: one line a slot, its follow-up by the follow-up rule with the feed's
// own outstanding state, and in acknowledgement mode the next line one interval after the
// server's "*" (a read that is exactly "*"). Timed slots are kept to the schedule (start plus
// whole intervals); a slot come too late counts its skipped lines as missed and plays on. A
// link found down at a slot counts the line due as not connected and is opened again; there
// is no watchdog and no wait for the socket, so a feed never holds up the thread.
// Lighter than the runner and a server link (no timers of its own, no status pane, one
// event-log line per command), so that a thousand fit in one thread. Lives on the fleet's
// thread. Failures: an address the socket cannot use is logged and the feed stays down.
class Feed : public QObject
{
    Q_OBJECT
public:
    using Clock = FeedHost::Clock;

    Feed(int number, const FeedPlan &plan, FeedHost *host, QObject *parent = nullptr);

    int number() const { return m_number; }
    void connectToServer();
    // The first slot; the fleet calls tick() from then on.
    void start(Clock::time_point firstDue);
    void tick(Clock::time_point due, Clock::time_point now);
    void stop();
    void takeData();

    bool connected() const { return m_socket.isActive(); }
    bool waitingForAcknowledgement() const { return m_answerAwaited && m_waits; }
    // The line played last, counted from 1; 0 before the first.
    int position() const { return m_position + 1; }
    RunReport &report() { return m_report; }
    const RunReport &report() const { return m_report; }

private:
    bool send(const QString &command);
    void sendLine(const QString &line, int lineNumber);
    void acknowledged();
    void emitOutcome(LineOutcome::Kind kind, int line);

    int m_number;
    const FeedPlan &m_plan;
    FeedHost *m_host;
    ClientSocket m_socket;
    RunReport m_report;
    bool m_active = false;
    bool m_followUp200Outstanding = false;
    int m_position = -1;
    int m_lastSentLine = 0;
    bool m_waits = false;
    bool m_answerAwaited = false;
    QElapsedTimer m_sinceLastWrite;
};
