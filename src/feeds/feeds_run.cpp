/*
 * Runs the extra feeds beside the caller's own feed 1, on a worker thread or the caller's, and
 * turns the reports into one JSON object. start() builds the fleet and, with a worker, posts the
 * fleet's start there; stop() has the worker close the feeds and hand them back, ends the thread
 * and writes the remaining log lines. The stopped fleet is kept until destruction, so toJson(),
 * allSent() and reports() can read its reports without a lock once stop() has returned.
 */
#include "feeds_run.h"

#include "eventlog/event_log.h"
#include "feed_fleet.h"
#include "playlist/replay_schedule.h"
#include "playlist/run_report.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>

FeedsRun::FeedsRun(EventLog *eventLog, TraceWriter *trace, Thread thread, QObject *parent)
    : QObject(parent), m_eventLog(eventLog), m_trace(trace), m_threading(thread)
{
}

FeedsRun::~FeedsRun()
{
    stop();
    delete m_fleet;
}

void FeedsRun::start(const FeedPlan &plan)
{
    // A stopped fleet stays set, so one object serves a single run and a later start() does
    // nothing.
    if (m_fleet)
        return;
    // Made without a parent, since Qt does not move an object that has one to another thread.
    m_fleet = new FeedFleet(m_eventLog, m_trace);
    // Queued from either thread: the caller learns of it after the feed's own doing.
    connect(m_fleet, &FeedFleet::allFinished, this, &FeedsRun::replaysFinished,
            Qt::QueuedConnection);
    if (m_threading == Thread::Caller) {
        m_fleet->start(plan);
        return;
    }
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("Feeds"));
    m_fleet->moveToThread(m_thread.get());
    m_thread->start();
    // The feeds are created inside this call, so they and their sockets belong to the worker from
    // the outset. The plan is captured by value because the caller's may be gone by then.
    QMetaObject::invokeMethod(
        m_fleet, [fleet = m_fleet, plan] { fleet->start(plan); }, Qt::QueuedConnection);
}

void FeedsRun::stop()
{
    if (!m_fleet || m_stopped)
        return;
    m_stopped = true;
    if (m_threading == Thread::Own) {
        // Back to this thread with everything it owns, so that it is deleted here.
        QMetaObject::invokeMethod(
            m_fleet,
            [fleet = m_fleet, here = QThread::currentThread()] {
                fleet->stop();
                // Qt lets an object be moved away only from the thread it lives on, hence this
                // runs on the worker; "here" was taken on the calling thread when the lambda was
                // made.
                fleet->moveAllTo(here);
            },
            Qt::BlockingQueuedConnection);
        // The blocking call has returned, so the fleet has already left the worker when its loop
        // ends.
        m_thread->quit();
        m_thread->wait();
    } else {
        m_fleet->stop();
    }
    // A batch handed over may still wait in this thread's queue (the event loop may have
    // ended): it goes in first, then the last lines, straight: the fleet's thread is idle now.
    if (m_eventLog)
        QCoreApplication::sendPostedEvents(m_eventLog, QEvent::MetaCall);
    const QStringList pending = m_fleet->takePendingLog();
    if (m_eventLog) {
        for (const QString &line : pending)
            m_eventLog->addEvent(line);
    }
}

bool FeedsRun::allSent(const RunReport &feedOne) const
{
    if (!feedOne.allSent())
        return false;
    if (!m_fleet)
        return true;
    for (const auto &feed : m_fleet->feeds()) {
        if (!feed->report().allSent())
            return false;
    }
    return true;
}

QList<const RunReport *> FeedsRun::reports(const RunReport &feedOne) const
{
    // The pointers reach into feedOne and the fleet's feeds, so they are valid only as long as
    // those live.
    QList<const RunReport *> all{&feedOne};
    if (m_fleet) {
        for (const auto &feed : m_fleet->feeds())
            all.append(&feed->report());
    }
    return all;
}

qint64 FeedsRun::droppedLogLines() const
{
    return m_fleet ? m_fleet->droppedLogLines() : 0;
}

namespace {

QJsonObject distribution(const LogHistogram &histogram, bool withTail)
{
    QJsonObject object{{QStringLiteral("count"), double(histogram.count())},
                       {QStringLiteral("min"), histogram.min()},
                       {QStringLiteral("median"), histogram.quantile(0.5)},
                       {QStringLiteral("max"), histogram.max()}};
    if (withTail) {
        object.insert(QStringLiteral("p95"), histogram.quantile(0.95));
        object.insert(QStringLiteral("p99"), histogram.quantile(0.99));
    }
    return object;
}

// Adds one feed's figures to the aggregate: numbers add up, flags must all hold; the play
// position belongs to one feed and the distributions are pooled separately.
void addUp(QJsonObject &aggregate, const QJsonObject &feed)
{
    for (auto it = feed.begin(); it != feed.end(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("playPosition") || key == QLatin1String("playListLines") ||
            it->isObject())
            continue;
        // A missing key counts as true or 0, so the first feed's values go in unchanged. Flags
        // true then false give false; counts 10 then 12 give 22.
        if (it->isBool())
            aggregate.insert(key, aggregate.value(key).toBool(true) && it->toBool());
        else if (it->isDouble())
            aggregate.insert(key, aggregate.value(key).toDouble() + it->toDouble());
    }
}

} // namespace

QJsonObject FeedsRun::toJson(const RunReport &feedOne, const QJsonObject &feedOneReplay) const
{
    // Copies, because merging the other feeds' histograms changes them.
    LogHistogram latency = feedOne.acknowledgementLatency();
    LogHistogram ticks = feedOne.tickDeviation();
    QJsonObject aggregate;
    QJsonArray perFeed;
    QJsonObject first = feedOne.toJson();
    first.insert(QStringLiteral("feed"), 1);
    if (!feedOneReplay.isEmpty())
        first.insert(QStringLiteral("replay"), feedOneReplay);
    addUp(aggregate, first);
    perFeed.append(first);
    int count = 1;
    if (m_fleet) {
        count = qMax(1, m_fleet->plan().feeds);
        for (const auto &feed : m_fleet->feeds()) {
            const RunReport &report = feed->report();
            latency.merge(report.acknowledgementLatency());
            ticks.merge(report.tickDeviation());
            QJsonObject figures = report.toJson();
            figures.insert(QStringLiteral("feed"), feed->number());
            figures.insert(QStringLiteral("playPosition"), feed->position());
            const LineSchedule *schedule = m_fleet->plan().schedule.get();
            figures.insert(QStringLiteral("playListLines"),
                           int(schedule ? schedule->size() : m_fleet->plan().lines.size()));
            if (schedule) {
                // An object, so addUp() leaves it out of the aggregate. Dividing as double keeps
                // the fraction: 1500 us becomes 1.5 ms.
                figures.insert(
                    QStringLiteral("replay"),
                    QJsonObject{{QStringLiteral("commands"), double(schedule->size())},
                                {QStringLiteral("replayLate"), double(feed->replayLate())},
                                {QStringLiteral("replayLateMaxMs"),
                                 double(feed->replayLateMaxUs()) / 1000}});
            }
            addUp(aggregate, figures);
            perFeed.append(figures);
        }
    }
    // Taken from the merged histograms, as medians and percentiles of separate feeds cannot be
    // added up.
    aggregate.insert(QStringLiteral("acknowledgementLatencyMs"), distribution(latency, true));
    aggregate.insert(QStringLiteral("tickDeviationMs"), distribution(ticks, false));
    // addUp() has summed the feed numbers too: three feeds leave 1 + 2 + 3 = 6, which means
    // nothing.
    aggregate.remove(QStringLiteral("feed"));
    return QJsonObject{{QStringLiteral("count"), count},
                       {QStringLiteral("aggregate"), aggregate},
                       {QStringLiteral("eventLogLinesDropped"), double(droppedLogLines())},
                       {QStringLiteral("perFeed"), perFeed}};
}
