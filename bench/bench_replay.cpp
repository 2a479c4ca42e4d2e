// Schedule keeping of a replay beside Play's ticks: a recorded run of N lines (gaps of 1 to 5 s,
// 3 s on average) replayed at speed S through the real runner and link, while a second runner
// plays a list at the replay's mean interval, started at the same moment, each to a loopback
// receiver thread that stamps every arrival. Lateness is the arrival against the schedule counted
// from each start (the first line 1 s later, then the recorded offset / S, or one per interval),
// so drift shows as a growing lateness.
//
//   bench_replay [--lines N] [--speed S]     (defaults: 500 lines at speed 20, 75 s)

#include "eventlog/event_log.h"
#include "line_receiver.h"
#include "link/server_link.h"
#include "link_host.h"
#include "playlist/playlist_runner.h"
#include "playlist/replay_schedule.h"
#include "schedule_lateness.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using ScheduleLateness::Clock;
using ScheduleLateness::Figures;
using ScheduleLateness::measure;

void print(const char *name, const Figures &f)
{
    std::printf("%-8s %5zu %10.3f %10.3f %10.3f\n", name, f.count, f.medianLateMs, f.maxLateMs,
                f.driftMs);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int lines = 500;
    double speed = 20;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--lines"))
            lines = std::max(2, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--speed"))
            speed = std::max(0.1, args[i + 1].toDouble());
    }
    const int firstMs = PlayListRunner::FirstTickMs;

    // The recording: gaps of 1 to 5 s in a fixed scatter.
    QByteArray trace;
    QByteArray list;
    qint64 offsetUs = 0;
    for (int k = 0; k < lines; ++k) {
        if (k > 0)
            offsetUs += (1000 + qint64(k) * 7919 % 4001) * 1000;
        trace += "{\"timeUs\":" + QByteArray::number(offsetUs) +
                 ",\"event\":\"sent\",\"line\":" + QByteArray::number(k + 1) + "}\n";
        list += "1,2026,GEN,Statewide,Precincts Reporting," + QByteArray::number(k) + "\r\n";
    }
    RecordedRun run;
    run.addTrace(trace);
    QString error;
    run.resolveLines(TextLines(list), &error);
    ReplaySchedule schedule(std::move(run), speed);
    // Play at the replay's mean gap, in whole milliseconds a third of the 3 s interval.
    const int intervalMs = std::max(3, int(double(offsetUs) / 1000 / (lines - 1) / speed / 3) * 3);

    LineReceiver replayReceiver(false, std::chrono::milliseconds(0));
    LineReceiver playReceiver(false, std::chrono::milliseconds(0));
    if (replayReceiver.port() == 0 || playReceiver.port() == 0) {
        std::fprintf(stderr, "no free loopback port below 10000\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!writeOneLinePlayList(dir.path()))
        return 1;
    EventLog log;
    log.enable(dir.path(), 15, 0, true);
    const QString folder = dir.path() + QLatin1Char('/');
    ServerLink replayLink(&log);
    ServerLink playLink(&log);
    LinkHost replayHost(&replayLink);
    LinkHost playHost(&playLink);
    PlayListRunner replayer(&replayHost, &log, folder);
    PlayListRunner player(&playHost, &log, folder, nullptr, PlayListTimings{intervalMs / 3});
    replayLink.switchConnection(QStringLiteral("127.0.0.1"), replayReceiver.port(), 0, true);
    playLink.switchConnection(QStringLiteral("127.0.0.1"), playReceiver.port(), 0, true);

    Clock::time_point replayStart;
    Clock::time_point playStart;
    int played = 0;
    bool replayDone = false;
    const auto finishIfDone = [&] {
        if (played >= lines && replayDone)
            app.quit();
    };
    QObject::connect(&player.timer(), &IntervalTimer::timeout, &app, [&] {
        if (++played == lines) {
            player.stopPlayList();
            finishIfDone();
        }
    });
    QObject::connect(&replayer, &PlayListRunner::replayFinished, &app, [&] {
        replayDone = true;
        finishIfDone();
    });
    QTimer::singleShot(300, &app, [&] {
        if (!replayLink.isConnected() || !playLink.isConnected()) {
            std::fprintf(stderr, "a link did not connect\n");
            app.exit(1);
            return;
        }
        replayStart = Clock::now();
        replayer.startReplay(&schedule);
        playStart = Clock::now();
        player.startPlayList();
    });
    const qint64 runMs = firstMs + schedule.dueUs(lines - 1) / 1000;
    QTimer::singleShot(int(std::min<qint64>(runMs * 2 + 10000, 1 << 30)), &app, [&] {
        std::fprintf(stderr, "timed out (replay %d, play %d lines)\n", replayReceiver.lines(),
                     playReceiver.lines());
        app.exit(1);
    });
    const int status = app.exec();
    replayLink.switchConnection(QStringLiteral("127.0.0.1"), replayReceiver.port(), 0, false);
    playLink.switchConnection(QStringLiteral("127.0.0.1"), playReceiver.port(), 0, false);
    replayReceiver.stop();
    playReceiver.stop();
    if (status != 0)
        return status;

    std::vector<double> replayDue;
    std::vector<double> playDue;
    for (int k = 0; k < lines; ++k) {
        replayDue.push_back(firstMs + double(schedule.dueUs(k)) / 1000);
        playDue.push_back(firstMs + double(k) * intervalMs);
    }
    std::printf("%d lines side by side, replay at speed %g (mean gap %.1f ms), play every %d ms, "
                "%u cores; lateness against the schedule from the start (ms)\n",
                lines, speed, double(offsetUs) / 1000 / (lines - 1) / speed, intervalMs,
                std::thread::hardware_concurrency());
    std::printf("%-8s %5s %10s %10s %10s\n", "", "lines", "median", "max", "drift");
    print("replay", measure(replayReceiver.arrivals(), replayStart, replayDue));
    print("play", measure(playReceiver.arrivals(), playStart, playDue));
    return 0;
}
