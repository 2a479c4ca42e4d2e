// Loads a large play list the way "Play Events" does, in a process of its own, and compares it
// side by side with `wc -l` on the same file: both are whole processes started the same way,
// in alternating order over a few rounds. Memory is the loading process's peak resident size
// above that of the same process started without loading anything.
//
//   bench_playlist_load [--lines N] [--rounds R]
//   bench_playlist_load --load FILE   (the loading process: prints its line count and peak)
//   bench_playlist_load --idle        (the same process, loading nothing)

#include "platform/stringlist.h"
#include "platform/wholefile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The peak resident size so far, in KiB.
long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The loading process: no event loop, as little as the program's load itself needs.
int loadOnly(const char *path)
{
    qsizetype lines = 0;
    if (path) {
        WholeFile file;
        const TextLines list = TextLines::readFile(QFile::decodeName(path), file);
        if (file.status != WholeFile::Status::Read)
            return 1;
        lines = list.size();
    }
    std::printf("%lld %ld\n", static_cast<long long>(lines), peakResidentKiB());
    return 0;
}

struct Run
{
    double ms = 0;
    QByteArray output;
};

Run runProcess(const QString &program, const QStringList &arguments)
{
    Run run;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    run.ms = clock.nsecsElapsed() / 1e6;
    run.output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(3);
    }
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], "--idle") == 0)
        return loadOnly(nullptr);
    if (argc >= 3 && std::strcmp(argv[1], "--load") == 0)
        return loadOnly(argv[2]);

    QCoreApplication app(argc, argv);
    int lines = 1000000;
    int rounds = 11;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--lines"))
            lines = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("_Election_Playlist.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk;
        for (int i = 0; i < lines; ++i) {
            chunk += QByteArray::number(i % 9 + 1) + ",2026,GEN,County " +
                     QByteArray::number(i % 311) + ",Candidate A," + QByteArray::number(i) +
                     ",Candidate B," + QByteArray::number(i * 7 % 100000) + "\r\n";
            if (chunk.size() > (1 << 20)) {
                if (file.write(chunk) != chunk.size())
                    return 1;
                chunk.clear();
            }
        }
        if (file.write(chunk) != chunk.size() || !file.flush())
            return 1;
    }
    const qint64 fileSize = QFileInfo(path).size();
    const QString self = QCoreApplication::applicationFilePath();

    std::vector<double> loadMs;
    std::vector<double> wcMs;
    std::vector<double> idleMs;
    long loadPeakKiB = 0;
    long idlePeakKiB = 0;
    // One unmeasured run of each first, so the file and the programs are in the page cache.
    runProcess(QStringLiteral("wc"), {QStringLiteral("-l"), path});
    runProcess(self, {QStringLiteral("--load"), path});
    for (int round = 0; round < rounds; ++round) {
        for (int which = 0; which < 3; ++which) {
            switch ((which + round) % 3) {
            case 0: {
                const Run run = runProcess(self, {QStringLiteral("--load"), path});
                const QList<QByteArray> fields = run.output.trimmed().split(' ');
                if (fields.size() != 2 || fields[0].toLongLong() != lines) {
                    std::fprintf(stderr, "the load found a wrong line count\n");
                    return 2;
                }
                loadMs.push_back(run.ms);
                loadPeakKiB = std::max(loadPeakKiB, fields[1].toLong());
                break;
            }
            case 1:
                wcMs.push_back(runProcess(QStringLiteral("wc"), {QStringLiteral("-l"), path}).ms);
                break;
            case 2: {
                const Run run = runProcess(self, {QStringLiteral("--idle")});
                idleMs.push_back(run.ms);
                idlePeakKiB =
                    std::max(idlePeakKiB, run.output.trimmed().split(' ').last().toLong());
                break;
            }
            }
        }
    }

    const double load = median(loadMs);
    const double wc = median(wcMs);
    const double heldBytes = (loadPeakKiB - idlePeakKiB) * 1024.0;
    std::printf("file: %d lines, %.1f MB; %d rounds, whole processes, medians\n", lines,
                fileSize / 1e6, rounds);
    std::printf("load process: %.1f ms (the same process loading nothing: %.1f ms)\n", load,
                median(idleMs));
    std::printf("wc -l: %.1f ms\n", wc);
    std::printf("ratio load / wc -l: %.2f\n", load / wc);
    std::printf("peak memory of the load above the idle process: %.1f MB = %.2f x file size\n",
                heldBytes / 1e6, heldBytes / fileSize);
    return 0;
}
