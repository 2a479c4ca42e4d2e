/*
 * Plays feeds 2 to N of a run from one queue of due times and one timer. A feed asks for its next
 * slot through feedDueAt, which may arm the timer earlier; onTimer then calls back into the feed,
 * which may ask again. Outcomes and connection changes go to the feed's report and the trace,
 * while log text collects in a list that a second timer hands to the event log's thread. The state
 * has no lock, so calls belong on the fleet's thread until that has stopped.
 */
#include "feed_fleet.h"

#include "eventlog/event_log.h"
#include "playlist/trace_writer.h"

#include <QPointer>

#include <algorithm>

FeedFleet::FeedFleet(EventLog *eventLog, TraceWriter *trace, QObject *parent)
    : QObject(parent), m_eventLog(eventLog), m_trace(trace), m_timer(1, this), m_logTimer(this),
      m_logInFlight(std::make_shared<std::atomic<bool>>(false))
{
    connect(&m_timer, &IntervalTimer::timeout, this, &FeedFleet::onTimer);
    m_logTimer.setInterval(LogHandOverMs);
    connect(&m_logTimer, &QTimer::timeout, this, &FeedFleet::handOverLog);
}

FeedFleet::~FeedFleet() = default;

void FeedFleet::start(const FeedPlan &plan)
{
    // The feeds keep a reference to this copy, so it is filled before they are made and must
    // outlive them.
    m_plan = plan;
    const auto now = Clock::now();
    m_feeds.reserve(size_t(qMax(0, plan.feeds - 1)));
    for (int number = 2; number <= plan.feeds; ++number)
        m_feeds.push_back(std::make_unique<Feed>(number, m_plan, this));
    // Every feed exists before the first starts: an empty replay finishes at its start.
    for (const auto &feed : m_feeds) {
        feed->connectToServer();
        feed->start(now + std::chrono::milliseconds(m_plan.startOffsetMs(feed->number())));
    }
    if (m_eventLog)
        m_logTimer.start();
}

void FeedFleet::stop()
{
    m_timer.setEnabled(false);
    m_armedFor = Clock::time_point::max();
    m_slots = {};
    for (const auto &feed : m_feeds)
        feed->stop();
    m_logTimer.stop();
}

void FeedFleet::moveAllTo(QThread *thread)
{
    // The feeds have no QObject parent, so moving the fleet alone would leave them behind.
    for (const auto &feed : m_feeds)
        feed->moveToThread(thread);
    moveToThread(thread);
}

void FeedFleet::feedDueAt(int feed, Clock::time_point due, Slot slot, quint32 wait)
{
    m_slots.push({due, feed, slot, wait});
    armTimer();
}

void FeedFleet::feedFinished(int)
{
    // Feed 1 is not counted here: a run of 5 feeds is finished at the fourth call.
    if (++m_finished == m_plan.feeds - 1)
        Q_EMIT allFinished();
}

void FeedFleet::armTimer()
{
    // Armed already for this slot or an earlier one: nothing to do (a thousand feeds re-arm
    // the timer only when the earliest slot changes).
    if (m_slots.empty() || m_slots.top().due >= m_armedFor)
        return;
    m_armedFor = m_slots.top().due;
    // Rounded up so that the timer is not set to end just before the slot is due: 2.3 ms becomes
    // 3.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_armedFor - Clock::now());
    // A fresh countdown: off, the wait, on. The timer takes whole milliseconds from 1.
    m_timer.setEnabled(false);
    // A wait cut to one day only wakes onTimer early; it finds nothing due and arms again.
    m_timer.setInterval(int(std::clamp<qint64>(wait.count(), 1, qint64(24) * 3600 * 1000)));
    m_timer.setEnabled(true);
}

void FeedFleet::onTimer()
{
    m_timer.setEnabled(false);
    m_armedFor = Clock::time_point::max();
    auto now = Clock::now();
    while (!m_slots.empty() && m_slots.top().due <= now) {
        // Copied and popped before the call, because the feed may push its next slot and so
        // reorder the queue.
        const Due slot = m_slots.top();
        m_slots.pop();
        if (slot.slot == Slot::Line)
            feedNumbered(slot.feed)->tick(slot.due, now);
        else
            feedNumbered(slot.feed)->acknowledgementTimeoutDue(slot.wait);
        // The clock is read again so that slots that fell due during this one are served in the
        // same pass.
        now = Clock::now();
    }
    armTimer();
}

void FeedFleet::feedOutcome(int feed, const LineOutcome &outcome)
{
    feedNumbered(feed)->report().take(outcome);
    if (m_trace)
        m_trace->record(outcome, feed);
}

void FeedFleet::feedConnectionChanged(int feed, bool connected)
{
    feedNumbered(feed)->report().connectionChanged(connected);
    if (m_trace)
        m_trace->record(connected ? TraceWriter::Event::Connected
                                  : TraceWriter::Event::Disconnected,
                        0, -1, 0, feed);
}

void FeedFleet::feedLog(int feed, const QString &text)
{
    if (!m_eventLog)
        return;
    if (m_pendingLog.size() >= MaxPendingLogLines) {
        ++m_droppedLog;
        ++m_droppedLogTotal;
        return;
    }
    m_pendingLog.append(QStringLiteral("[feed %1] ").arg(feed) + text);
}

QStringList FeedFleet::takePendingLog()
{
    if (m_droppedLog > 0)
        m_pendingLog.append(QStringLiteral("ERROR - Feeds: %1 event log lines dropped (the event "
                                           "log did not keep up)")
                                .arg(m_droppedLog));
    m_droppedLog = 0;
    m_loggedLines += m_pendingLog.size();
    return std::exchange(m_pendingLog, {});
}

void FeedFleet::handOverLog()
{
    if (m_pendingLog.isEmpty() && m_droppedLog == 0)
        return;
    // One batch at a time: the event log's thread may be busy, and batches must not pile up
    // in its event queue.
    if (m_logInFlight->exchange(true))
        return;
    QPointer<EventLog> log(m_eventLog);
    // The batch holds its own share of the flag, so it can still clear it after the fleet is
    // deleted.
    QMetaObject::invokeMethod(
        m_eventLog,
        [log, batch = takePendingLog(), inFlight = m_logInFlight] {
            if (log) {
                for (const QString &line : batch)
                    log->addEvent(line);
            }
            inFlight->store(false);
        },
        Qt::QueuedConnection);
}
