#pragma once

#include "feed.h"
#include "feed_plan.h"

#include "platform/interval_timer.h"
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <memory>
#include <queue>
#include <vector>

class EventLog;
class TraceWriter;

// The feeds 2..N of a multi-feed run (feed 1 is the play session's own runner), all on the
// thread the fleet lives on: one kernel timer for all their slots (armed for the earliest due;
// the event loop's own timers came ~12 ms late on an idle loop), one socket each. Every line
// outcome goes to the feed's run report and, when there is one, to the trace with the feed's number
// (the trace's queue is thread-safe). Event-log lines are marked "[feed K] " before the text the
// runner or the link would write, and handed to the event log's thread in batches every
// LogHandOverMs, one batch in flight at a time; while the event log has not taken the last one, at
// most MaxPendingLogLines wait, and lines beyond that are dropped, counted, and the count logged
// with the next batch, so a slow log never holds up a feed. A feed's acknowledgement timeout is a
// slot of that timer too. Failures: the feeds log theirs; nothing here can fail.
class FeedFleet : public QObject, public FeedHost
{
    Q_OBJECT
public:
    static constexpr int LogHandOverMs = 100;
    static constexpr int MaxPendingLogLines = 100000;

    FeedFleet(EventLog *eventLog, TraceWriter *trace, QObject *parent = nullptr);
    ~FeedFleet() override;

    // Connects feeds 2..plan.feeds and plays each from its start offset after now.
    void start(const FeedPlan &plan);
    // Closes every connection; the reports stay.
    void stop();
    // From the fleet's thread: the fleet and its feeds belong to thread from now on.
    void moveAllTo(QThread *thread);
    // What has not reached the event log yet, the dropped count's line included; for the
    // owner once the fleet's thread has stopped.
    QStringList takePendingLog();

    const std::vector<std::unique_ptr<Feed>> &feeds() const { return m_feeds; }
    const FeedPlan &plan() const { return m_plan; }
    qint64 droppedLogLines() const { return m_droppedLogTotal; }
    qint64 loggedLines() const { return m_loggedLines; }

    void feedLog(int feed, const QString &text) override;
    void feedOutcome(int feed, const LineOutcome &outcome) override;
    void feedConnectionChanged(int feed, bool connected) override;
    void feedDueAt(int feed, Clock::time_point due, Slot slot = Slot::Line,
                   quint32 wait = 0) override;
    void feedFinished(int feed) override;

Q_SIGNALS:
    // A replay: every feed of the fleet has played its last command.
    void allFinished();

private:
    struct Due
    {
        Clock::time_point due;
        int feed;
        Slot slot;
        quint32 wait;
        bool operator>(const Due &other) const { return due > other.due; }
    };
    Feed *feedNumbered(int feed) const { return m_feeds[size_t(feed - 2)].get(); }
    void armTimer();
    void onTimer();
    void handOverLog();

    EventLog *m_eventLog;
    TraceWriter *m_trace;
    FeedPlan m_plan;
    std::vector<std::unique_ptr<Feed>> m_feeds;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> m_slots;
    int m_finished = 0;
    IntervalTimer m_timer;
    Clock::time_point m_armedFor = Clock::time_point::max();
    QTimer m_logTimer;
    QStringList m_pendingLog;
    std::shared_ptr<std::atomic<bool>> m_logInFlight;
    qint64 m_droppedLog = 0; // since the last batch
    qint64 m_droppedLogTotal = 0;
    qint64 m_loggedLines = 0;
};
