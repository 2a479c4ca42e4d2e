// Event-log throughput and GUI-thread stalls, side by side with spdlog's basic file sink, alone
// and behind its thread pool.
//
//   bench_eventlog [--lines N] [--files N] [--rounds R] [--base DIR]
//
// Each round runs, as whole processes and in alternating order, this program's event log
// (`bench_eventlog --child-log FILE_DIR N`: N calls of addEvent, one flush, wait for the
// writer, exit) and the spdlog peer writing the same N lines, each through the measuring
// harness (bench_limit_peers measure: wall, CPU, peak RSS). The child reports the median and
// the slowest single addEvent call, its idle and peak RSS, and the worst gap of a 1 ms
// PreciseTimer heartbeat on its GUI thread while the flush runs. It waits for the file to hold
// every line, but no longer than the file keeps growing (2 s without growth, or a deadline
// that grows with N), so a burst the log drops part of ends too; the lines written and dropped
// are then counted in the file. Then the clean-up of an
// event folder of --files files (half of them old) runs while the heartbeat beats, against
// `find -delete` as a whole process on an identical tree; both must leave the same files.
#include "eventlog/event_log.h"
#include "log_tree.h"
#include "whole_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A 1 ms heartbeat on the GUI thread; its worst gap is the longest stall of that thread.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const auto now = Clock::now();
            m_worst =
                std::max(m_worst, std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_last = Clock::now();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        const double tail = msSince(m_last);
        return std::max(m_worst, tail);
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_worst = 0;
};

// Runs the event loop until done() holds, checking every millisecond.
void spinUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    if (!done())
        loop.exec();
}

// Built by concatenation, as the program builds its messages (QString::arg alone would cost
// more than the call being measured).
QString message(int i)
{
    return QStringLiteral("STATUS - DATA SENT: 1,") + QString::number(i) +
           QStringLiteral(",\"Candidate\",4711,12.5,2024/03/02 09:05:07");
}

// The time of each call, in 4 ns steps up to 64 us (a fixed 64 KiB, so that the bench's own
// memory does not grow with the lines), and the slowest exactly.
class CallTimes
{
public:
    void add(double ns)
    {
        const size_t bucket = size_t(std::max(0.0, ns) / StepNs);
        ++m_counts[std::min(bucket, m_counts.size() - 1)];
        ++m_total;
        m_slowestNs = std::max(m_slowestNs, ns);
    }
    double medianNs() const
    {
        quint64 seen = 0;
        for (size_t i = 0; i < m_counts.size(); ++i) {
            seen += m_counts[i];
            if (seen * 2 >= m_total)
                return (double(i) + 0.5) * StepNs;
        }
        return 0;
    }
    double slowestNs() const { return m_slowestNs; }

private:
    static constexpr double StepNs = 4;
    std::vector<quint32> m_counts = std::vector<quint32>(16384, 0);
    quint64 m_total = 0;
    double m_slowestNs = 0;
};

int childLog(const QString &folder, int lines)
{
    EventLog log;
    log.enable(folder, 15, 0, true);
    const QString path = log.eventLogFolder() + EventLog::logFileName(QDate::currentDate());
    CallTimes calls;
    const long idleKiB = peakResidentKiB();
    qint64 expectedBytes = 0;
    // Times the scheduler took the GUI thread off its core during the burst: a slowest call
    // far above the rest usually sits on one of these.
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const auto burstStart = Clock::now();
    for (int i = 0; i < lines; ++i) {
        const QString text = message(i);
        expectedBytes += LogStamp::Length + 2 + text.size() + 2;
        const auto start = Clock::now();
        log.addEvent(text);
        calls.add(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    const long preempted = after.ru_nivcsw - before.ru_nivcsw;
    Heartbeat heartbeat;
    heartbeat.start();
    const auto flushStart = Clock::now();
    log.flush();
    // Every line in, or the file no longer growing: a log that dropped lines ends here too.
    const double deadlineMs = 30000 + lines / 1000.0;
    qint64 lastSize = -1;
    auto lastGrowth = Clock::now();
    spinUntil([&] {
        const qint64 size = QFileInfo(path).size();
        if (size != lastSize) {
            lastSize = size;
            lastGrowth = Clock::now();
        }
        return size >= expectedBytes || msSince(lastGrowth) > 2000 ||
               msSince(flushStart) > deadlineMs;
    });
    const double flushMs = msSince(flushStart);
    const double linesMs = msSince(burstStart);
    const double stallMs = heartbeat.stop();
    log.shutdown();
    std::printf(
        "median_call_ns %.1f slowest_call_ns %.0f flush_ms %.1f lines_ms %.1f stall_ms %.2f "
        "idle_kib %ld peak_kib %ld file_bytes %lld dropped %lld preempted %ld\n",
        calls.medianNs(), calls.slowestNs(), flushMs, linesMs, stallMs, idleKiB, peakResidentKiB(),
        static_cast<long long>(expectedBytes), static_cast<long long>(log.droppedLines()),
        preempted);
    return 0;
}

// Lines of the folder's log files: all of them, and those that are the bench's own messages.
void countLines(const QString &folder, qint64 &all, qint64 &own)
{
    all = 0;
    own = 0;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("EventLog*.txt")}, QDir::Files);
    for (const QString &name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArray line;
        while (!(line = file.readLine()).isEmpty()) {
            ++all;
            if (line.contains(": STATUS - DATA SENT: 1,"))
                ++own;
        }
    }
}

double field(const QByteArray &output, const char *name)
{
    const QList<QByteArray> words = output.split(' ');
    for (int i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == name)
            return words[i + 1].toDouble();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child-log"))
        return childLog(args[2], args[3].toInt());

    int lines = 100000;
    int files = 100000;
    int rounds = 5;
    QString base = QDir::tempPath();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--lines"))
            lines = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--base"))
            base = args[i + 1];
    }
    const QString peer =
        QCoreApplication::applicationDirPath() + QStringLiteral("/bench_eventlog_spdlog");
    const bool havePeer = QFileInfo(peer).isExecutable();
    std::printf("cores %ld, %d lines, %d files, %d rounds%s\n", sysconf(_SC_NPROCESSORS_ONLN),
                lines, files, rounds, havePeer ? "" : " (no spdlog peer built)");

    // One spdlog peer a mode, each compared with this round's run of ours.
    struct Peer
    {
        const char *mode;
        std::vector<double> wall, cpu, peak, wallRatio, cpuRatio, peakRatio, linesRatio,
            growthRatio;
        MeasuredRun run;
    };
    std::vector<Peer> peers;
    if (havePeer)
        peers = {Peer{"basic", {}, {}, {}, {}, {}, {}, {}, {}, {}},
                 Peer{"async", {}, {}, {}, {}, {}, {}, {}, {}, {}}};
    std::vector<double> oursMs, oursCpu, oursPeak, oursLinesMs, callNs, slowestNs, stallMs,
        rssRatio, cleanStall, cleanMs, findMs;
    qint64 fewestWritten = -1;
    qint64 mostDropped = 0;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir work(base + QStringLiteral("/bench_eventlog-XXXXXX"));
        const QString oursDir = work.filePath(QStringLiteral("ours"));
        QDir().mkpath(oursDir);
        MeasuredRun ours;
        // Ours, then each peer, the order rotated a place every round.
        std::vector<std::function<void()>> runs;
        runs.emplace_back([&] {
            ours = runMeasured(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--child-log"), oursDir, QString::number(lines)});
        });
        for (Peer &p : peers) {
            runs.emplace_back([&] {
                const QString file = work.filePath(QLatin1String("spdlog-") +
                                                   QLatin1String(p.mode) + QLatin1String(".txt"));
                p.run = runMeasured(peer, {file, QString::number(lines), QLatin1String(p.mode)});
            });
        }
        for (size_t i = 0; i < runs.size(); ++i)
            runs[(i + size_t(round)) % runs.size()]();
        if (!ours.ok) {
            std::fprintf(stderr, "the event-log process failed\n");
            return 1;
        }
        qint64 all = 0;
        qint64 written = 0;
        countLines(oursDir, all, written);
        fewestWritten = fewestWritten < 0 ? written : std::min(fewestWritten, written);
        mostDropped = std::max(mostDropped, qint64(lines) - written);
        oursMs.push_back(ours.wallMs);
        oursCpu.push_back(ours.cpuMs);
        oursPeak.push_back(ours.peakKiB / 1024.0);
        oursLinesMs.push_back(field(ours.output, "lines_ms"));
        const double oursGrowth = field(ours.output, "peak_kib") - field(ours.output, "idle_kib");
        for (Peer &p : peers) {
            p.wall.push_back(p.run.wallMs);
            p.cpu.push_back(p.run.cpuMs);
            p.peak.push_back(p.run.peakKiB / 1024.0);
            p.wallRatio.push_back(ours.wallMs / p.run.wallMs);
            p.cpuRatio.push_back(ours.cpuMs / p.run.cpuMs);
            p.peakRatio.push_back(double(ours.peakKiB) / double(p.run.peakKiB));
            p.linesRatio.push_back(field(ours.output, "lines_ms") /
                                   field(p.run.output, "lines_ms"));
            const double growth = field(p.run.output, "peak_kib") - field(p.run.output, "idle_kib");
            p.growthRatio.push_back(oursGrowth / std::max(growth, 4.0));
        }
        callNs.push_back(field(ours.output, "median_call_ns"));
        slowestNs.push_back(field(ours.output, "slowest_call_ns"));
        stallMs.push_back(field(ours.output, "stall_ms"));
        const double aboveIdle =
            (field(ours.output, "peak_kib") - field(ours.output, "idle_kib")) * 1024;
        rssRatio.push_back(aboveIdle / field(ours.output, "file_bytes"));
        std::printf("round %d: ours %.1f ms whole process, %lld of %d lines written, %lld other "
                    "lines (%s)\n",
                    round + 1, ours.wallMs, static_cast<long long>(written), lines,
                    static_cast<long long>(all - written), ours.output.constData());
        for (const Peer &p : peers)
            std::printf("round %d: spdlog %s %.1f ms whole process (%s)\n", round + 1, p.mode,
                        p.run.wallMs, p.run.output.constData());
        std::fflush(stdout);

        // The clean-up, with the heartbeat on the GUI thread, against find -delete.
        const QString cleanDir = work.filePath(QStringLiteral("cleanup"));
        const QString findDir = work.filePath(QStringLiteral("find"));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (!LogTree::makeTree(cleanDir, files, now) || !LogTree::makeTree(findDir, files, now)) {
            std::fprintf(stderr, "could not build the trees under %s\n", qPrintable(base));
            return 1;
        }
        double cleanUpMs = 0;
        double cleanUpStall = 0;
        auto runCleanUp = [&] {
            EventLog log;
            log.enable(cleanDir, 15, 0, true);
            bool finished = false;
            QObject::connect(&log, &EventLog::clearEventLogsFinished, &log,
                             [&finished] { finished = true; });
            Heartbeat heartbeat;
            heartbeat.start();
            const auto start = Clock::now();
            log.clearOldLogs();
            spinUntil([&] { return finished; });
            cleanUpMs = msSince(start);
            cleanUpStall = heartbeat.stop();
            // Its summary line would otherwise land in the tree as today's log file.
            log.enable(cleanDir, 15, 0, false);
            log.shutdown();
            QFile::remove(cleanDir + QLatin1Char('/') +
                          EventLog::logFileName(QDate::currentDate()));
        };
        double findWall = 0;
        auto runFind = [&] {
            findWall = runWhole(QStringLiteral("find"),
                                {findDir, QStringLiteral("-name"), QStringLiteral("EventLog*.txt"),
                                 QStringLiteral("-mtime"), QStringLiteral("+15"),
                                 QStringLiteral("-delete")})
                           .ms;
        };
        if (round % 2 == 0) {
            runCleanUp();
            runFind();
        } else {
            runFind();
            runCleanUp();
        }
        const int leftOurs = LogTree::countFiles(cleanDir);
        const int leftFind = LogTree::countFiles(findDir);
        std::printf(
            "round %d: clean-up %.1f ms, GUI stall %.2f ms; find -delete %.1f ms; %d / %d left\n",
            round + 1, cleanUpMs, cleanUpStall, findWall, leftOurs, leftFind);
        if (leftOurs != leftFind) {
            std::fprintf(stderr, "the trees differ afterwards\n");
            return 1;
        }
        cleanMs.push_back(cleanUpMs);
        cleanStall.push_back(cleanUpStall);
        findMs.push_back(findWall);
    }
    std::printf("lines: at least %lld of %d written in every round, at most %lld dropped\n",
                static_cast<long long>(fewestWritten), lines, static_cast<long long>(mostDropped));
    std::printf("addEvent: median %.0f ns per call; slowest single call %s us (min / median / "
                "max over the rounds)\n",
                median(callNs),
                spread(
                    [&] {
                        std::vector<double> us;
                        us.reserve(slowestNs.size());
                        for (double ns : slowestNs)
                            us.push_back(ns / 1000);
                        return us;
                    }(),
                    "%.1f")
                    .constData());
    std::printf("ours   wall %s ms, CPU %s ms, peak RSS %s MiB\n",
                spread(oursMs, "%.1f").constData(), spread(oursCpu, "%.1f").constData(),
                spread(oursPeak, "%.1f").constData());
    std::printf("ours   the lines alone (first call to last byte written) %s ms\n",
                spread(oursLinesMs, "%.1f").constData());
    for (const Peer &p : peers) {
        std::printf("spdlog %s wall %s ms, CPU %s ms, peak RSS %s MiB\n", p.mode,
                    spread(p.wall, "%.1f").constData(), spread(p.cpu, "%.1f").constData(),
                    spread(p.peak, "%.1f").constData());
        std::printf("ours / spdlog %s: whole process wall %s, CPU %s, peak RSS %s; the lines "
                    "alone %s; RSS growth over idle %s\n",
                    p.mode, spread(p.wallRatio).constData(), spread(p.cpuRatio).constData(),
                    spread(p.peakRatio).constData(), spread(p.linesRatio).constData(),
                    spread(p.growthRatio).constData());
    }
    std::printf("flush GUI stall %.2f ms median (worst %.2f); peak RSS above idle %.2f x the "
                "file's bytes\n",
                median(stallMs), *std::max_element(stallMs.begin(), stallMs.end()),
                median(rssRatio));
    std::printf(
        "median: clean-up %.1f ms with GUI stall %.2f ms (worst %.2f); find -delete %.1f ms\n",
        median(cleanMs), median(cleanStall),
        *std::max_element(cleanStall.begin(), cleanStall.end()), median(findMs));
    return 0;
}
