// Event-log throughput and GUI-thread stalls, side by side with spdlog's basic file sink.
//
//   bench_eventlog [--lines N] [--files N] [--rounds R] [--base DIR]
//
// Each round runs, as whole processes and in alternating order, this program's event log
// (`bench_eventlog --child-log FILE_DIR N`: N calls of addEvent, one flush, wait for the
// writer, exit) and the spdlog peer writing the same N lines. The child reports the median
// cost of one addEvent call, its idle and peak RSS, and the worst gap of a 1 ms
// PreciseTimer heartbeat on its GUI thread while the flush runs. Then the clean-up of an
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

qint64 linesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 lines = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 got; (got = file.read(buffer.data(), buffer.size())) > 0;)
        lines += std::count(buffer.constData(), buffer.constData() + got, '\n');
    return lines;
}

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

int childLog(const QString &folder, int lines)
{
    EventLog log;
    log.enable(folder, 15, 0, true);
    const QString path = log.eventLogFolder() + EventLog::logFileName(QDate::currentDate());
    // The bench's own timings are in place before the idle figure is taken.
    std::vector<double> callNs(size_t(lines), 0.0);
    callNs.clear();
    const long idleKiB = peakResidentKiB();
    qint64 expectedBytes = 0;
    // The whole burst runs within one event-loop turn.
    const auto burstStart = Clock::now();
    for (int i = 0; i < lines; ++i) {
        const QString text = message(i);
        expectedBytes += LogStamp::Length + 2 + text.size() + 2;
        const auto start = Clock::now();
        log.addEvent(text);
        callNs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    const double burstMs = msSince(burstStart);
    Heartbeat heartbeat;
    heartbeat.start();
    const auto flushStart = Clock::now();
    log.flush();
    // Done once every line is in; with lines dropped the file never gets there, so done too
    // once it has stopped growing for a while. Bounded either way.
    qint64 lastSize = -1;
    auto lastGrowth = Clock::now();
    spinUntil([&] {
        const qint64 size = QFileInfo(path).size();
        if (size != lastSize) {
            lastSize = size;
            lastGrowth = Clock::now();
        }
        return size >= expectedBytes || msSince(flushStart) > 120000 ||
               (log.droppedLines() > 0 && msSince(lastGrowth) > 500);
    });
    const double flushMs = msSince(flushStart);
    const double stallMs = heartbeat.stop();
    log.shutdown();
    const auto slowest = std::max_element(callNs.begin(), callNs.end());
    const double slowestNs = callNs.empty() ? 0 : *slowest;
    const long long slowestAt =
        callNs.empty() ? -1 : static_cast<long long>(slowest - callNs.begin());
    const long long over50us =
        std::count_if(callNs.begin(), callNs.end(), [](double ns) { return ns > 50000; });
    std::printf("median_call_ns %.1f max_call_ns %.0f max_call_at %lld calls_over_50us %lld "
                "burst_ms %.1f flush_ms %.1f stall_ms %.2f "
                "cpu_ms %.1f idle_kib %ld peak_kib %ld file_bytes %lld written %lld dropped %lld\n",
                median(callNs), slowestNs, slowestAt, over50us, burstMs, flushMs, stallMs, cpuMs(),
                idleKiB, peakResidentKiB(), static_cast<long long>(expectedBytes),
                static_cast<long long>(linesIn(path)), static_cast<long long>(log.droppedLines()));
    return 0;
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

    std::vector<double> oursMs, peerMs, callNs, stallMs, rssRatio, cleanStall, cleanMs, findMs;
    std::vector<double> slowestNs, cpu, peakMiB;
    qint64 dropped = 0;
    qint64 shortOf = 0;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir work(base + QStringLiteral("/bench_eventlog-XXXXXX"));
        const QString oursDir = work.filePath(QStringLiteral("ours"));
        QDir().mkpath(oursDir);
        WholeRun ours;
        WholeRun theirs;
        auto runOurs = [&] {
            ours = runWhole(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--child-log"), oursDir, QString::number(lines)});
        };
        auto runPeer = [&] {
            if (havePeer)
                theirs = runWhole(
                    peer, {work.filePath(QStringLiteral("spdlog.txt")), QString::number(lines)});
        };
        if (round % 2 == 0) {
            runOurs();
            runPeer();
        } else {
            runPeer();
            runOurs();
        }
        oursMs.push_back(ours.ms);
        peerMs.push_back(theirs.ms);
        callNs.push_back(field(ours.output, "median_call_ns"));
        stallMs.push_back(field(ours.output, "stall_ms"));
        slowestNs.push_back(field(ours.output, "max_call_ns"));
        cpu.push_back(field(ours.output, "cpu_ms"));
        peakMiB.push_back(field(ours.output, "peak_kib") / 1024);
        dropped += qint64(field(ours.output, "dropped"));
        shortOf += lines - qint64(field(ours.output, "written"));
        const double aboveIdle =
            (field(ours.output, "peak_kib") - field(ours.output, "idle_kib")) * 1024;
        rssRatio.push_back(aboveIdle / field(ours.output, "file_bytes"));
        std::printf("round %d: ours %.1f ms whole process (%s), spdlog %.1f ms (%s)\n", round + 1,
                    ours.ms, ours.output.constData(), theirs.ms, theirs.output.constData());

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
    std::printf(
        "median: addEvent %.0f ns per call; whole process ours %.1f ms vs spdlog %.1f ms "
        "(ratio %.2f); flush GUI stall %.2f ms (worst %.2f); peak RSS above idle %.2f x the "
        "file's bytes\n",
        median(callNs), median(oursMs), median(peerMs),
        havePeer ? median(oursMs) / median(peerMs) : 0.0, median(stallMs),
        *std::max_element(stallMs.begin(), stallMs.end()), median(rssRatio));
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return QByteArray::number(v.front(), 'f', 1) + '/' + QByteArray::number(median(v), 'f', 1) +
               '/' + QByteArray::number(v.back(), 'f', 1);
    };
    std::printf("min/median/max: slowest addEvent %s ns; CPU %s ms; peak RSS %s MiB; over all "
                "rounds %lld lines dropped, %lld short in the files\n",
                spread(slowestNs).constData(), spread(cpu).constData(), spread(peakMiB).constData(),
                static_cast<long long>(dropped), static_cast<long long>(shortOf));
    std::printf(
        "median: clean-up %.1f ms with GUI stall %.2f ms (worst %.2f); find -delete %.1f ms\n",
        median(cleanMs), median(cleanStall),
        *std::max_element(cleanStall.begin(), cleanStall.end()), median(findMs));
    return 0;
}
