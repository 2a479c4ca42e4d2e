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
    // Calls the feed's tick() at due, or as soon after as the thread can; a timeout slot calls
    // its acknowledgementTimeoutDue(wait) instead.
    enum class Slot : quint8 { Line, AcknowledgementTimeout };
    virtual void feedDueAt(int feed, Clock::time_point due, Slot slot = Slot::Line,
                           quint32 wait = 0) = 0;
    // A replay's feed played its last command (and took its "*" where it waited for one).
    virtual void feedFinished(int feed) = 0;
};

// One feed of a multi-feed run: its own connection to the server and its own play of the list
// by the runner's rules: one line a slot, its follow-up by the follow-up rule with the feed's
// own outstanding state, and in acknowledgement mode the next line one interval after the
// server's "*" (a read that is exactly "*"). Timed slots are kept to the schedule (start plus
// whole intervals); a slot come too late counts its skipped lines as missed and plays on. A
// link found down at a slot counts the line due as not connected and is opened again; there
// is no watchdog and no wait for the socket, so a feed never holds up the thread.
// With the plan's schedule it replays a recorded run instead, as the runner's replay does: each
// command at its own due from the feed's start, once, to the last; a command whose due passed
// while the "*" before it was awaited goes out at the "*" and is counted as late; a link down at
// a due loses that command, except the first, which is tried again a second later.
// With an acknowledgement timeout in the plan a wait for "*" ends after it, as if the "*" had
// come, with one event-log line and one AcknowledgementTimedOut outcome.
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
    // The timeout slot of the wait numbered wait; a wait already over ignores it.
    void acknowledgementTimeoutDue(quint32 wait);
    void stop();
    void takeData();

    bool connected() const { return m_socket.isActive(); }
    bool waitingForAcknowledgement() const { return m_answerAwaited && m_waits; }
    // The line played last, counted from 1; 0 before the first. A replay's: its command.
    int position() const { return m_position + 1; }
    // A replay's commands sent after their due because the "*" before them came late, and the
    // most late.
    qint64 replayLate() const { return m_replayLate; }
    qint64 replayLateMaxUs() const { return m_replayLateMaxUs; }
    RunReport &report() { return m_report; }
    const RunReport &report() const { return m_report; }

private:
    void playTick(Clock::time_point due, Clock::time_point now);
    void replayTick(Clock::time_point now);
    bool send(const QString &command);
    // True when the line went out and now waits for its "*".
    bool sendLine(const QString &line, int lineNumber);
    void awaitAcknowledgement();
    // As a "*" that answers the line: the next line one interval later, a replay's at its due.
    void playOn();
    void armReplay(bool reportLate);
    void finishReplay();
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
    quint32 m_wait = 0; // counts the waits for "*", so that a stale timeout slot is told apart
    QElapsedTimer m_sinceLastWrite;
    qsizetype m_replayNext = 0;
    Clock::time_point m_replayStart;
    qint64 m_replayLate = 0;
    qint64 m_replayLateMaxUs = 0;
};
