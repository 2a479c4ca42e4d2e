#pragma once

#include "feed_plan.h"

#include <QJsonObject>
#include <QObject>
#include <memory>

class EventLog;
class FeedFleet;
class QThread;
class RunReport;
class TraceWriter;

// A multi-feed run seen from the thread that started it: the fleet of feeds 2..N on a worker
// thread of its own (so that a shown window's thread serves none of their sockets), or,
// without a window, on the caller's thread. Feed 1 is the play session's runner and is not
// touched. stop() ends the fleet (and its thread) and takes the event-log lines still pending;
// the figures are read after it. Lives on the thread that created it.
class FeedsRun : public QObject
{
    Q_OBJECT
public:
    enum class Thread { Own, Caller };

    FeedsRun(EventLog *eventLog, TraceWriter *trace, Thread thread, QObject *parent = nullptr);
    ~FeedsRun() override;

    void start(const FeedPlan &plan);
    void stop();
    bool running() const { return m_fleet != nullptr && !m_stopped; }

    // After stop(): {"count", "aggregate", "perFeed": [feed 1 from feedOne, then 2..N]}. The
    // aggregate adds up the counts, ANDs allSent and pools the distributions of every feed. A
    // replay's feeds 2..N carry their own "replay" figures; feed 1's are feedOneReplay.
    QJsonObject toJson(const RunReport &feedOne, const QJsonObject &feedOneReplay = {}) const;
    // Every feed sent (and had acknowledged) every line due.
    bool allSent(const RunReport &feedOne) const;
    // After stop(): every feed's report, feedOne first, for the run's verdict.
    QList<const RunReport *> reports(const RunReport &feedOne) const;
    qint64 droppedLogLines() const;

Q_SIGNALS:
    // A replay: every feed after the first has played its last command.
    void replaysFinished();

private:
    EventLog *m_eventLog;
    TraceWriter *m_trace;
    Thread m_threading;
    std::unique_ptr<QThread> m_thread;
    FeedFleet *m_fleet = nullptr;
    bool m_stopped = false;
};
