// How long Play holds the GUI thread on a large play list: the runner starts a list of N lines
// once as Play did before (the read and the line index inside the press, startPlayList()) and
// once as Play does now (read on the loader thread, startInBackground()), in alternating rounds
// in this one process. A 1 ms heartbeat timer on the GUI thread measures the longest gap
// between its wake-ups from the press until the runner is playing (the event loop's longest
// stall), beside how long the press call itself takes and how long until the list plays.
//
//   bench_play_stall [--lines N] [--rounds R]

#include "platform/whole_file.h"
#include "playlist/playlist_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Nothing connected: the runner reads and starts, and its first tick (a second later) is
// never reached.
class IdleHost : public PlayListHost
{
public:
    bool serverConnected() override { return false; }
    bool sendToServer(const QString &) override { return false; }
    int playListIntervalSeconds() override { return 3; }
    bool waitForAcknowledgement() override { return false; }
    void writeStatus(const QString &) override {}
};

struct Press
{
    double callMs = 0;       // inside the press
    double playingMs = 0;    // press → playing
    double longestGapMs = 0; // the heartbeat's longest gap from the press until playing
};

Press press(QCoreApplication &app, PlayListRunner &runner, bool background)
{
    Press result;
    QElapsedTimer clock;
    qint64 lastBeatNs = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        result.longestGapMs = std::max(result.longestGapMs, double(now - lastBeatNs) / 1e6);
        lastBeatNs = now;
        if (runner.active()) {
            result.playingMs = double(now) / 1e6;
            app.quit();
        }
    });
    QTimer::singleShot(20, &app, [&] {
        // The heartbeat settles first; the gaps count from the press.
        clock.start();
        lastBeatNs = 0;
        heartbeat.start();
        if (background)
            runner.startInBackground();
        else
            runner.startPlayList();
        result.callMs = double(clock.nsecsElapsed()) / 1e6;
    });
    app.exec();
    runner.stopPlayList();
    return result;
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

void report(const char *name, const std::vector<Press> &presses)
{
    std::vector<double> call, playing, gap;
    for (const Press &p : presses) {
        call.push_back(p.callMs);
        playing.push_back(p.playingMs);
        gap.push_back(p.longestGapMs);
    }
    std::printf("%-22s longest stall min / median / max %7.2f / %7.2f / %7.2f ms; press call "
                "median %7.2f ms; playing after median %7.2f ms\n",
                name, quantile(gap, 0), quantile(gap, 0.5), quantile(gap, 1), quantile(call, 0.5),
                quantile(playing, 0.5));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 lines = 10000000;
    int rounds = 15;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--lines"))
            lines = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
    }

    QTemporaryDir dir;
    {
        QFile list(dir.filePath(PlayListRunner::PlayListFileName));
        if (!dir.isValid() || !list.open(QIODevice::WriteOnly))
            return 2;
        QByteArray block;
        for (qint64 i = 1; i <= lines; ++i) {
            block += (i % 2 ? "7,2026,GEN,Governor,\"Harbor County\",Alvarez,48211,"
                            : "8,2026,GEN,Senate,District 12,Okafor,12044,") +
                     QByteArray::number(i) + "\r\n";
            if (block.size() > (1 << 20) || i == lines) {
                if (list.write(block) != block.size())
                    return 2;
                block.clear();
            }
        }
    }

    IdleHost host;
    PlayListRunner runner(&host, nullptr, dir.path() + QLatin1Char('/'));
    std::vector<Press> before, now;
    for (int round = 0; round < rounds; ++round) {
        // Alternating, the first side taking turns too.
        const bool backgroundFirst = round % 2 != 0;
        for (const bool background : {backgroundFirst, !backgroundFirst}) {
            const Press p = press(app, runner, background);
            (background ? now : before).push_back(p);
        }
    }
    std::printf(
        "%lld lines (%lld bytes), %d rounds a side\n", static_cast<long long>(lines),
        static_cast<long long>(QFile(dir.filePath(PlayListRunner::PlayListFileName)).size()),
        rounds);
    report("read inside the press", before);
    report("read on the loader", now);
    return runner.playList().size() == lines ? 0 : 1;
}
