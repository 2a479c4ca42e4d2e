// Loads a large play list the way "Play Events" does and compares the time with `wc -l` on
// the same file, side by side over a few rounds; reports the memory the loaded list holds.
//
//   bench_playlist_load [--lines N] [--rounds R]

#include "platform/stringlist.h"
#include "platform/wholefile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int lines = 1000000;
    int rounds = 7;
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
                file.write(chunk);
                chunk.clear();
            }
        }
        file.write(chunk);
    }
    const qint64 fileSize = QFileInfo(path).size();

    std::vector<double> loadMs;
    std::vector<double> wcMs;
    long heldKiB = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            const bool loadFirst = round % 2 == 0;
            if ((which == 0) == loadFirst) {
                const long before = residentKiB();
                QElapsedTimer clock;
                clock.start();
                QFile file(path);
                file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
                const TextLines list(readWholeFile(file));
                const double ms = clock.nsecsElapsed() / 1e6;
                loadMs.push_back(ms);
                heldKiB = std::max(heldKiB, residentKiB() - before);
                if (list.size() != lines)
                    return 2;
            } else {
                QElapsedTimer clock;
                clock.start();
                QProcess wc;
                wc.setStandardOutputFile(QProcess::nullDevice());
                wc.start(QStringLiteral("wc"), {QStringLiteral("-l"), path});
                wc.waitForFinished();
                wcMs.push_back(clock.nsecsElapsed() / 1e6);
            }
        }
    }

    const double load = median(loadMs);
    const double wc = median(wcMs);
    std::printf("file: %d lines, %.1f MB\n", lines, fileSize / 1e6);
    std::printf("load (read + find lines): median %.1f ms\n", load);
    std::printf("wc -l (process start included): median %.1f ms\n", wc);
    std::printf("ratio load / wc -l: %.2f\n", load / wc);
    std::printf("memory held by the loaded list: %.1f MB = %.2f x file size\n", heldKiB / 1024.0,
                heldKiB * 1024.0 / fileSize);
    return 0;
}
