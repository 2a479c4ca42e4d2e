// Many feeds at once: N feeds (the fleet's light feeds, the kind --feeds adds beside feed 1) play
// a 20-line list at a 3 s interval against the stand-in (tools/di_server_standin.py, started
// here on a free loopback port, answering every piece with "*", the answers of one connection
// 100 ms apart so that two never arrive glued as "**"), all on this one thread, with
// the event log on (--no-log: off). Prints one line of figures:
//   feeds, seconds, CPU of this process (ms, and % of one core), resident memory before the
//   fleet, after all feeds connected and at the peak, memory per feed, tick lateness over every
//   feed's slots (median, p99, max), acknowledgement latency (median, p99), lines and bytes the
//   event log took, lines dropped, and the stand-in's CPU %.
// Run it with --no-log beside the default to see the event log's cost. --replay-speed X has the
// feeds replay a recording instead: the same 20 lines over and over, 500 commands recorded 3 s
// apart, at X times their pace (1: the list's own rate); it also prints the commands sent after
// their due because the "*" before them came late.
#include "eventlog/event_log.h"
#include "feeds/feed_fleet.h"
#include "playlist/recorded_run.h"
#include "playlist/replay_schedule.h"
#include "playlist/run_report.h"
#include "whole_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// utime + stime of a process, in ms.
double processCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

QString value(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int feeds = value(arguments, QStringLiteral("--feeds"), QStringLiteral("100")).toInt();
    const int seconds = value(arguments, QStringLiteral("--seconds"), QStringLiteral("30")).toInt();
    const bool logging = !arguments.contains(QStringLiteral("--no-log"));
    const double replaySpeed =
        value(arguments, QStringLiteral("--replay-speed"), QStringLiteral("0")).toDouble();
    if (feeds < 1 || feeds > FeedPlan::MaxFeeds || seconds < 3 || replaySpeed < 0) {
        std::fprintf(stderr,
                     "usage: bench_feeds [--feeds 1..%d] [--seconds 3..] [--no-log] "
                     "[--replay-speed X]\n",
                     FeedPlan::MaxFeeds);
        return 2;
    }

    QTemporaryDir folder;
    const QString ready = folder.filePath(QStringLiteral("port"));
    QProcess standIn;
    standIn.setStandardOutputFile(QProcess::nullDevice());
    standIn.start(QStringLiteral("python3"),
                  {QStringLiteral(BENCH_SOURCE_DIR "/tools/di_server_standin.py"),
                   QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--ready-file"),
                   ready, QStringLiteral("--ack-spacing"), QStringLiteral("100"),
                   QStringLiteral("--duration"), QString::number(seconds + 30)});
    for (int i = 0; i < 200 && !QFile::exists(ready); ++i)
        usleep(20000);
    QFile portFile(ready);
    if (!standIn.waitForStarted() || !portFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_feeds: the stand-in did not start\n");
        return 1;
    }
    const int port = portFile.readAll().trimmed().toInt();

    EventLog eventLog;
    if (logging)
        eventLog.enable(folder.filePath(QStringLiteral("EventLog")), 15, 1, true);
    QByteArray list;
    for (int i = 1; i <= 20; ++i)
        list += QByteArray::number(i % 5 == 0 ? 7 : 5) + ",GEN,Race " + QByteArray::number(i) +
                ",precinct results\r\n";
    FeedPlan plan;
    plan.lines = TextLines(list);
    if (replaySpeed > 0) {
        const QList<QByteArray> lines = list.split('\n');
        QByteArray recorded;
        const QDateTime first(QDate(2024, 5, 1), QTime(20, 0));
        for (int i = 0; i < 500; ++i)
            recorded +=
                first.addSecs(qint64(3) * i)
                    .toString(QStringLiteral("yyyy/MM/dd - hh:mm:ss:zzz"))
                    .toLatin1() +
                ": STATUS - tmr_PlayList_IntervalTimer - DATA SENT: " + lines.at(i % 20).trimmed() +
                "\r\n";
        RecordedRun run;
        run.addEventLog(recorded);
        plan.schedule = std::make_shared<const ReplaySchedule>(run, replaySpeed);
    }
    plan.address = QStringLiteral("127.0.0.1");
    plan.port = port;
    plan.intervalMs = 3000;
    plan.waitForAcknowledgement = true;
    plan.feeds = feeds + 1; // the fleet plays feeds 2..N+1: N light feeds, no runner
    FeedFleet fleet(logging ? &eventLog : nullptr, nullptr);

    const long rssBefore = residentKiB();
    long rssConnected = -1;
    const double cpuBefore = cpuMs();
    const double standInBefore = processCpuMs(standIn.processId());
    QElapsedTimer clock;
    clock.start();
    fleet.start(plan);
    QTimer::singleShot(plan.firstTickMs - 100, &application, [&] { rssConnected = residentKiB(); });
    QTimer::singleShot(seconds * 1000, &application, &QCoreApplication::quit);
    application.exec();
    fleet.stop();
    const double wallMs = double(clock.nsecsElapsed()) / 1e6;
    const double cpu = cpuMs() - cpuBefore;
    const double standInCpu = processCpuMs(standIn.processId()) - standInBefore;
    const QStringList rest = fleet.takePendingLog();
    for (const QString &line : rest)
        eventLog.addEvent(line);
    eventLog.shutdown();
    qint64 logBytes = 0;
    for (const QFileInfo &file :
         QDir(folder.filePath(QStringLiteral("EventLog"))).entryInfoList(QDir::Files))
        logBytes += file.size();

    LogHistogram lateness;
    LogHistogram latency;
    qint64 sent = 0;
    qint64 late = 0;
    for (const auto &feed : fleet.feeds()) {
        late += feed->replayLate();
        lateness.merge(feed->report().tickDeviation());
        latency.merge(feed->report().acknowledgementLatency());
        sent += feed->report().commandsSent();
    }
    standIn.terminate();
    standIn.waitForFinished(5000);
    const long peak = peakResidentKiB();
    std::printf("feeds=%d seconds=%.1f log=%s cpu_ms=%.0f cpu_pct=%.2f rss_before_kib=%ld "
                "rss_connected_kib=%ld rss_peak_kib=%ld per_feed_kib=%.1f commands_sent=%lld "
                "lateness_median_ms=%.3f lateness_p99_ms=%.3f lateness_max_ms=%.3f "
                "ack_median_ms=%.3f ack_p99_ms=%.3f log_lines=%lld log_bytes=%lld "
                "log_dropped=%lld standin_cpu_pct=%.2f replay_speed=%g replay_late=%lld\n",
                feeds, wallMs / 1e3, logging ? "on" : "off", cpu, 100.0 * cpu / wallMs, rssBefore,
                rssConnected, peak, double(peak - rssBefore) / feeds, static_cast<long long>(sent),
                lateness.quantile(0.5), lateness.quantile(0.99), lateness.max(),
                latency.quantile(0.5), latency.quantile(0.99),
                static_cast<long long>(fleet.loggedLines()), static_cast<long long>(logBytes),
                static_cast<long long>(fleet.droppedLogLines()), 100.0 * standInCpu / wallMs,
                replaySpeed, static_cast<long long>(late));
    return 0;
}
