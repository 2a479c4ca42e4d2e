// Times the event-log clean-up (search for old logs, then remove each one found) against
// `find DIR -name 'EventLog*.txt' -mtime +15 -delete` on an identical tree.
//
//   bench_retention [--files N] [--rounds R] [--base DIR]
//
// Each round builds two identical fresh trees, runs both contenders (alternating which goes
// first) and checks that they left the same files behind.
#include "eventlog/event_log.h"
#include "log_tree.h"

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

double runFind(const QString &root)
{
    const auto start = Clock::now();
    QProcess find;
    find.start(QStringLiteral("find"),
               {root, QStringLiteral("-name"), QStringLiteral("EventLog*.txt"),
                QStringLiteral("-mtime"), QStringLiteral("+15"), QStringLiteral("-delete")});
    if (!find.waitForFinished(10 * 60 * 1000) || find.exitCode() != 0)
        std::fprintf(stderr, "find failed: %s\n", qPrintable(find.errorString()));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int files = 100000;
    int rounds = 5;
    QString base = QDir::tempPath();
    const QStringList args = app.arguments();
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

    std::vector<double> cleanUpMs;
    std::vector<double> findMs;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir work(base + QStringLiteral("/bench_retention-XXXXXX"));
        const QString ours = work.filePath(QStringLiteral("cleanup"));
        const QString theirs = work.filePath(QStringLiteral("find"));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (!work.isValid() || !LogTree::makeTree(ours, files, now) ||
            !LogTree::makeTree(theirs, files, now)) {
            std::fprintf(stderr, "could not build the trees under %s\n", qPrintable(base));
            return 1;
        }
        if (round % 2 == 0) {
            cleanUpMs.push_back(runCleanUp(ours));
            findMs.push_back(runFind(theirs));
        } else {
            findMs.push_back(runFind(theirs));
            cleanUpMs.push_back(runCleanUp(ours));
        }
        const int leftOurs = LogTree::countFiles(ours);
        const int leftTheirs = LogTree::countFiles(theirs);
        std::printf("round %d: clean-up %.1f ms, find %.1f ms, %d of %d files left\n", round + 1,
                    cleanUpMs.back(), findMs.back(), leftOurs, files);
        if (leftOurs != leftTheirs) {
            std::fprintf(stderr, "the trees differ afterwards: %d vs %d files\n", leftOurs,
                         leftTheirs);
            return 1;
        }
    }
    const double ours = median(cleanUpMs);
    const double theirs = median(findMs);
    std::printf("median clean-up %.1f ms, median find %.1f ms, ratio %.2f\n", ours, theirs,
                ours / theirs);
    return 0;
}
