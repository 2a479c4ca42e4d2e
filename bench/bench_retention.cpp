// Times the event-log clean-up (search for old logs, then remove each one found) against
// `find DIR -name 'EventLog*.txt' -mtime +15 -delete` and against its limit, a C loop doing one
// fstatat and, for an old log, one unlinkat per entry relative to the opened folder
// (bench_limit_peers unlinkat), each on an identical tree of its own.
//
//   bench_retention [--files N] [--rounds R] [--base DIR]
//   bench_retention --clean-up DIR   (the clean-up as a process of its own)
//   bench_retention --idle DIR       (the same process, cleaning nothing up)
//
// Each round builds fresh trees, runs every contender as a whole process through the
// measuring harness (turns rotate from round to round) and checks that they left the same
// files behind. Reported: wall time, CPU time and peak memory of each, min / median / max over
// the rounds, and the per-round ratios of the clean-up to each peer. The clean-up's own span
// (request to result, inside its process) is given too, apart from the process's start-up.
#include "eventlog/event_log.h"
#include "log_tree.h"
#include "whole_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The program's own clean-up, run on demand over the tree as its event folder, from the
// request to its result on the GUI thread (the work itself runs on a worker thread).
double runCleanUp(const QString &root)
{
    EventLog eventLog;
    eventLog.enable(root, 15, 0, true);
    QEventLoop loop;
    QObject::connect(&eventLog, &EventLog::clearEventLogsFinished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    const auto start = Clock::now();
    eventLog.clearOldLogs();
    loop.exec();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Its summary line would otherwise land in the tree as today's log file.
    eventLog.enable(root, 15, 0, false);
    eventLog.shutdown(5000);
    QFile::remove(root + QLatin1Char('/') + EventLog::logFileName(QDate::currentDate()));
    return ms;
}

struct Contender
{
    const char *name;
    QString program;
    QStringList arguments; // the tree's root follows
    std::vector<double> wallMs, cpuMs, peakMiB, innerMs;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 &&
        (args[1] == QLatin1String("--clean-up") || args[1] == QLatin1String("--idle"))) {
        if (args[1] == QLatin1String("--clean-up"))
            std::printf("%.3f\n", runCleanUp(args[2]));
        return 0;
    }
    int files = 100000;
    int rounds = 15;
    QString base = QDir::tempPath();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--base"))
            base = args[i + 1];
    }
    if (files <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_retention [--files N] [--rounds R] [--base DIR]\n");
        return 2;
    }

    const QString self = QCoreApplication::applicationFilePath();
    std::vector<Contender> contenders = {
        {"clean-up", self, {QStringLiteral("--clean-up")}, {}, {}, {}, {}},
        {"find -delete", QStringLiteral("find"), {}, {}, {}, {}, {}},
        {"unlinkat loop", measureHarness(), {QStringLiteral("unlinkat")}, {}, {}, {}, {}},
        {"idle process", self, {QStringLiteral("--idle")}, {}, {}, {}, {}},
    };
    std::vector<double> toFind, toLoop, cpuToFind, cpuToLoop, spanToFind, spanToLoop;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir work(base + QStringLiteral("/bench_retention-XXXXXX"));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // One tree per contender, in the contenders' order; the idle process's holds one file.
        const QStringList roots = {
            work.filePath(QStringLiteral("cleanup")), work.filePath(QStringLiteral("find")),
            work.filePath(QStringLiteral("unlinkat")), work.filePath(QStringLiteral("idle"))};
        for (qsizetype i = 0; i < roots.size(); ++i) {
            if (!work.isValid() || !LogTree::makeTree(roots[i], i == 3 ? 1 : files, now)) {
                std::fprintf(stderr, "could not build the trees under %s\n", qPrintable(base));
                return 1;
            }
        }
        for (size_t turn = 0; turn < contenders.size(); ++turn) {
            const size_t i = (turn + size_t(round)) % contenders.size();
            Contender &c = contenders[i];
            QStringList arguments = c.arguments;
            arguments << roots[qsizetype(i)];
            if (i == 1)
                arguments << QStringLiteral("-name") << QStringLiteral("EventLog*.txt")
                          << QStringLiteral("-mtime") << QStringLiteral("+15")
                          << QStringLiteral("-delete");
            if (i == 2)
                arguments << QStringLiteral("15");
            const MeasuredRun run = runMeasured(c.program, arguments);
            if (!run.ok) {
                std::fprintf(stderr, "%s failed\n", c.name);
                return 1;
            }
            c.wallMs.push_back(run.wallMs);
            c.cpuMs.push_back(run.cpuMs);
            c.peakMiB.push_back(run.peakKiB / 1024.0);
            if (i == 0)
                c.innerMs.push_back(run.output.toDouble());
        }
        const int left = LogTree::countFiles(roots[0]);
        for (int i = 1; i < 3; ++i) {
            if (LogTree::countFiles(roots[i]) != left) {
                std::fprintf(stderr, "the trees differ afterwards: %d vs %d files\n", left,
                             LogTree::countFiles(roots[i]));
                return 1;
            }
        }
        toFind.push_back(contenders[0].wallMs.back() / contenders[1].wallMs.back());
        toLoop.push_back(contenders[0].wallMs.back() / contenders[2].wallMs.back());
        cpuToFind.push_back(contenders[0].cpuMs.back() / contenders[1].cpuMs.back());
        cpuToLoop.push_back(contenders[0].cpuMs.back() / contenders[2].cpuMs.back());
        spanToFind.push_back(contenders[0].innerMs.back() / contenders[1].wallMs.back());
        spanToLoop.push_back(contenders[0].innerMs.back() / contenders[2].wallMs.back());
        std::printf("round %d: clean-up %.1f ms, find %.1f ms, unlinkat loop %.1f ms, %d of %d "
                    "files left\n",
                    round + 1, contenders[0].wallMs.back(), contenders[1].wallMs.back(),
                    contenders[2].wallMs.back(), left, files);
    }
    std::printf("%d files, %d rounds, whole processes; min / median / max\n", files, rounds);
    for (const Contender &c : contenders)
        std::printf("%-14s wall %s ms, CPU %s ms, peak RSS %s MiB\n", c.name,
                    spread(c.wallMs, "%.1f").constData(), spread(c.cpuMs, "%.1f").constData(),
                    spread(c.peakMiB, "%.1f").constData());
    std::printf("clean-up's own span inside its process: %s ms\n",
                spread(contenders[0].innerMs, "%.1f").constData());
    std::printf("clean-up / find -delete: wall %s, CPU %s\n", spread(toFind).constData(),
                spread(cpuToFind).constData());
    std::printf("clean-up / unlinkat loop: wall %s, CPU %s\n", spread(toLoop).constData(),
                spread(cpuToLoop).constData());
    std::printf("clean-up's own span / whole process: find -delete %s, unlinkat loop %s\n",
                spread(spanToFind).constData(), spread(spanToLoop).constData());
    return 0;
}
