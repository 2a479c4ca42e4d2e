// Loads a large play list the way "Play Events" does, in a process of its own, and compares it
// side by side with `wc -l` and `cat` (to /dev/null) on the same file: all are whole processes
// started the same way through the measuring harness (bench_limit_peers measure), in turns
// over the rounds, each reported by wall time, CPU time and peak resident size. The loading
// process is also run loading nothing, which gives its own start-up apart. --baseline runs another
// build of this tool's loading process in the same turns, to compare before and after in one run.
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
    std::printf("%lld\n", static_cast<long long>(lines));
    return 0;
}

// A contender's run, which must succeed for its figures to count.
MeasuredRun runProcess(const QString &program, const QStringList &arguments)
{
    MeasuredRun run = runMeasured(program, arguments);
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
    int rounds = 15;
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
        std::vector<double> ms, cpuMs, peakMiB;
        bool loads = false; // prints its line count
    };
    std::vector<Contender> contenders;
    contenders.push_back({"load", self, {QStringLiteral("--load"), path}, {}, {}, {}, true});
    if (!baseline.isEmpty())
        contenders.push_back(
            {"baseline load", baseline, {QStringLiteral("--load"), path}, {}, {}, {}, true});
    contenders.push_back(
        {"wc -l", QStringLiteral("wc"), {QStringLiteral("-l"), path}, {}, {}, {}, false});
    contenders.push_back(
        {"cat",
         QStringLiteral("sh"),
         {QStringLiteral("-c"), QStringLiteral("exec cat \"$0\" > /dev/null"), path},
         {},
         {},
         {},
         false});
    contenders.push_back({"idle", self, {QStringLiteral("--idle")}, {}, {}, {}, true});
    // One unmeasured run of each first, so the file and the programs are in the page cache.
    for (const Contender &contender : contenders)
        runProcess(contender.program, contender.arguments);
    const size_t count = contenders.size();
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < count; ++turn) {
            Contender &contender = contenders[(turn + size_t(round)) % count];
            const MeasuredRun run = runProcess(contender.program, contender.arguments);
            contender.ms.push_back(run.wallMs);
            contender.cpuMs.push_back(run.cpuMs);
            contender.peakMiB.push_back(run.peakKiB / 1024.0);
            if (!contender.loads)
                continue;
            const QList<QByteArray> fields = run.output.trimmed().split(' ');
            const bool idle = contender.arguments.first() == QLatin1String("--idle");
            if (fields.size() != 1 || fields[0].toLongLong() != (idle ? 0 : lines)) {
                std::fprintf(stderr, "%s found a wrong line count\n", contender.name);
                return 2;
            }
        }
    }

    std::printf("file: %d lines, %.1f MB; %d rounds, whole processes; min / median / max\n", lines,
                fileSize / 1e6, rounds);
    for (const Contender &c : contenders)
        std::printf("%-14s wall %s ms, CPU %s ms, peak RSS %s MiB\n", c.name,
                    spread(c.ms, "%.1f").constData(), spread(c.cpuMs, "%.1f").constData(),
                    spread(c.peakMiB, "%.1f").constData());
    // Ratios within each round, so that the load beside it is the same for both.
    const Contender &wc = contenders[count - 3];
    const Contender &cat = contenders[count - 2];
    for (size_t i = 0; i + 3 < count; ++i) {
        const Contender &load = contenders[i];
        std::vector<double> wallWc, cpuWc, wallCat, cpuCat;
        for (size_t r = 0; r < load.ms.size(); ++r) {
            wallWc.push_back(load.ms[r] / wc.ms[r]);
            cpuWc.push_back(load.cpuMs[r] / wc.cpuMs[r]);
            wallCat.push_back(load.ms[r] / cat.ms[r]);
            cpuCat.push_back(load.cpuMs[r] / cat.cpuMs[r]);
        }
        std::printf("%s / wc -l: wall %s, CPU %s; / cat: wall %s, CPU %s; peak RSS %.1f x the "
                    "file\n",
                    load.name, spread(wallWc).constData(), spread(cpuWc).constData(),
                    spread(wallCat).constData(), spread(cpuCat).constData(),
                    median(load.peakMiB) * 1048576.0 / fileSize);
    }
    if (count == 5)
        std::printf("load / baseline load: %.2f\n",
                    median(contenders[0].ms) / median(contenders[1].ms));
    return 0;
}
