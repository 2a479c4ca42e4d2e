// Loads a large play list the way "Play Events" does, in a process of its own, and compares it
// side by side with `wc -l` on the same file: both are whole processes started the same way,
// in turns over a few rounds. Memory is the loading process's peak resident size above that of
// the same process started without loading anything. --baseline runs another build of this
// tool's loading process in the same turns, to compare before and after in one run.
//
//   bench_playlist_load [--lines N] [--rounds R] [--baseline PATH]
//   bench_playlist_load --load FILE   (the loading process: prints its line count and peak)
//   bench_playlist_load --idle        (the same process, loading nothing)

#include "platform/text_lines.h"
#include "platform/whole_file.h"
#include "whole_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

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

// A contender's run, which must succeed for its figures to count.
WholeRun runProcess(const QString &program, const QStringList &arguments)
{
    WholeRun run = runWhole(program, arguments);
    if (!run.ok) {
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
    QString baseline;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--lines"))
            lines = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--baseline"))
            baseline = args[i + 1];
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

    struct Contender
    {
        const char *name;
        QString program;
        QStringList arguments;
        std::vector<double> ms;
        long peakKiB = 0;
        bool loads = false; // prints its line count and peak
    };
    std::vector<Contender> contenders;
    contenders.push_back({"load", self, {QStringLiteral("--load"), path}, {}, 0, true});
    if (!baseline.isEmpty())
        contenders.push_back(
            {"baseline load", baseline, {QStringLiteral("--load"), path}, {}, 0, true});
    contenders.push_back(
        {"wc -l", QStringLiteral("wc"), {QStringLiteral("-l"), path}, {}, 0, false});
    contenders.push_back({"idle", self, {QStringLiteral("--idle")}, {}, 0, true});
    // One unmeasured run of each first, so the file and the programs are in the page cache.
    for (const Contender &contender : contenders)
        runProcess(contender.program, contender.arguments);
    const size_t count = contenders.size();
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < count; ++turn) {
            Contender &contender = contenders[(turn + size_t(round)) % count];
            const WholeRun run = runProcess(contender.program, contender.arguments);
            contender.ms.push_back(run.ms);
            if (!contender.loads)
                continue;
            const QList<QByteArray> fields = run.output.trimmed().split(' ');
            const bool idle = contender.arguments.first() == QLatin1String("--idle");
            if (fields.size() != 2 || fields[0].toLongLong() != (idle ? 0 : lines)) {
                std::fprintf(stderr, "%s found a wrong line count\n", contender.name);
                return 2;
            }
            contender.peakKiB = std::max(contender.peakKiB, fields[1].toLong());
        }
    }

    const Contender &idle = contenders.back();
    const double wc = median(contenders[count - 2].ms);
    std::printf("file: %d lines, %.1f MB; %d rounds, whole processes, medians\n", lines,
                fileSize / 1e6, rounds);
    std::printf("wc -l: %.1f ms\n", wc);
    std::printf("the load process loading nothing: %.1f ms\n", median(idle.ms));
    for (size_t i = 0; i + 2 < count; ++i) {
        const Contender &load = contenders[i];
        const double heldBytes = (load.peakKiB - idle.peakKiB) * 1024.0;
        std::printf("%s: %.1f ms, %.2f x wc -l; peak memory above the idle process %.1f MB = "
                    "%.2f x the file\n",
                    load.name, median(load.ms), median(load.ms) / wc, heldBytes / 1e6,
                    heldBytes / fileSize);
    }
    if (count == 4)
        std::printf("load / baseline load: %.2f\n",
                    median(contenders[0].ms) / median(contenders[1].ms));
    return 0;
}
