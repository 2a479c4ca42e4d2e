// Tick accuracy of the play list on the real interval: the real runner and server link send a
// line per tick to a loopback receiver thread that stamps each arrival, while the limit runs
// beside it, started at the same moment, to a receiver of its own: a C++ loop in a process of
// its own (bench_limit_peers ticks) waiting on a timerfd armed with absolute deadlines, as
// close to the schedule as this kernel wakes anything. A shell loop (sleep + write to a
// socket) runs too, as a footnote: its forked sleep costs milliseconds a tick by construction.
// Every schedule is counted from the moment it was started (the first line 1 s later, then one
// per interval), so a late first line counts. Arrivals are the kernel's receive stamps (see
// arrival_stamp.h); the receiving threads' own stamps are reported beside them. No window
// here: bench_gui_ticks has one.
//
//   bench_ticks [--ticks N] [--interval-ms MS]     (defaults: 80 ticks at 3000 ms, four minutes)

#include "eventlog/event_log.h"
#include "line_receiver.h"
#include "link/server_link.h"
#include "link_host.h"
#include "playlist/playlist_runner.h"
#include "schedule_lateness.h"

#include <QCoreApplication>
#include <QProcess>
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

// The ticks' schedule: the first a second after the start, then one an interval.
Figures measure(const std::vector<Clock::time_point> &arrivals, Clock::time_point start,
                int firstMs, int intervalMs, int ticks)
{
    std::vector<double> dueMs;
    dueMs.reserve(size_t(std::max(ticks, 0)));
    for (int k = 0; k < ticks; ++k)
        dueMs.push_back(firstMs + double(k) * intervalMs);
    return ScheduleLateness::measure(arrivals, start, dueMs);
}

void print(const char *name, const Figures &f)
{
    std::printf("%-11s %5zu %10.3f %10.3f %10.3f %10.3f %10.3f\n", name, f.count, f.firstLateMs,
                f.medianLateMs, f.maxLateMs, f.driftMs, f.stepMs);
}

double ratio(double a, double b)
{
    return b != 0 ? a / b : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int ticks = 80;
    int intervalMs = 3000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--ticks"))
            ticks = std::max(2, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--interval-ms"))
            intervalMs = std::max(3, args[i + 1].toInt() / 3 * 3);
    }
    const int firstMs = PlayListRunner::FirstTickMs;

    // The program: runner, link and event log, one line per tick.
    // Every piece is a line: the lines are short, and the interval may be short too.
    LineReceiver programReceiver(false, std::chrono::milliseconds(0));
    LineReceiver shellReceiver(false, std::chrono::milliseconds(0));
    LineReceiver limitReceiver(false, std::chrono::milliseconds(0));
    if (programReceiver.port() == 0 || shellReceiver.port() == 0 || limitReceiver.port() == 0) {
        std::fprintf(stderr, "no free loopback port below 10000\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!writeOneLinePlayList(dir.path()))
        return 1;
    EventLog log;
    log.enable(dir.path(), 15, 0, true);
    ServerLink link(&log);
    LinkHost host(&link);
    PlayListRunner runner(&host, &log, dir.path() + QLatin1Char('/'), nullptr,
                          PlayListTimings{intervalMs / 3});
    link.switchConnection(QStringLiteral("127.0.0.1"), programReceiver.port(), 0, true);

    // The shell loop, the same schedule by sleeping.
    QProcess shell;
    const QString script =
        QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 || exit 1; sleep %2; for i in $(seq %3); "
                       "do printf '1,2026,GEN' >&3; sleep %4; done")
            .arg(shellReceiver.port())
            .arg(firstMs / 1000.0)
            .arg(ticks)
            .arg(intervalMs / 1000.0);

    QProcess limit;
    limit.setProcessChannelMode(QProcess::ForwardedChannels);

    Clock::time_point programStart;
    Clock::time_point shellStart;
    Clock::time_point limitStart;
    int sent = 0;
    bool shellDone = false;
    bool limitDone = false;
    const auto finishIfDone = [&] {
        if (sent >= ticks && shellDone && limitDone)
            app.quit();
    };
    QObject::connect(&runner.timer(), &IntervalTimer::timeout, &app, [&] {
        // Connected after the runner's own handler: this tick's line is out.
        if (++sent == ticks) {
            runner.stopPlayList();
            finishIfDone();
        }
    });
    QObject::connect(&shell, &QProcess::finished, &app, [&] {
        shellDone = true;
        finishIfDone();
    });
    QObject::connect(&limit, &QProcess::finished, &app, [&] {
        limitDone = true;
        finishIfDone();
    });
    QTimer::singleShot(300, &app, [&] {
        if (!link.isConnected()) {
            std::fprintf(stderr, "the program's link did not connect\n");
            app.exit(1);
            return;
        }
        // Side by side: all start now. The limit's deadlines count from the moment given it
        // (the steady clock is CLOCK_MONOTONIC), not from its own start-up.
        limitStart = Clock::now();
        limit.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/bench_limit_peers"),
            {QStringLiteral("ticks"), QString::number(limitReceiver.port()),
             QString::number(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(limitStart.time_since_epoch())
                     .count()),
             QString::number(firstMs), QString::number(intervalMs), QString::number(ticks)});
        shellStart = Clock::now();
        shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
        programStart = Clock::now();
        runner.startPlayList();
    });
    QTimer::singleShot(firstMs + (ticks + 10) * intervalMs * 2 + 10000, &app, [&] {
        std::fprintf(stderr, "timed out (program %d, limit %d, shell loop %d lines)\n", sent,
                     limitReceiver.lines(), shellReceiver.lines());
        app.exit(1);
    });
    const int status = app.exec();
    link.switchConnection(QStringLiteral("127.0.0.1"), programReceiver.port(), 0, false);
    shell.kill();
    shell.waitForFinished(2000);
    limit.kill();
    limit.waitForFinished(2000);
    programReceiver.stop();
    shellReceiver.stop();
    limitReceiver.stop();
    if (status != 0)
        return status;

    const Figures program =
        measure(programReceiver.arrivals(), programStart, firstMs, intervalMs, ticks);
    const Figures loop = measure(shellReceiver.arrivals(), shellStart, firstMs, intervalMs, ticks);
    const Figures best = measure(limitReceiver.arrivals(), limitStart, firstMs, intervalMs, ticks);
    std::printf("%d ticks at %d ms side by side, %u cores; lateness against the schedule from "
                "the start (ms)\n",
                ticks, intervalMs, std::thread::hardware_concurrency());
    std::printf("%-11s %5s %10s %10s %10s %10s %10s\n", "", "lines", "first", "median", "max",
                "drift", "per tick");
    print("program", program);
    print("timerfd", best);
    print("shell loop", loop);
    std::printf("program - timerfd limit: median %+.3f ms, max %+.3f ms, drift %+.3f ms\n",
                program.medianLateMs - best.medianLateMs, program.maxLateMs - best.maxLateMs,
                program.driftMs - best.driftMs);
    std::printf("program / timerfd limit: median %.2f, max %.2f\n",
                ratio(program.medianLateMs, best.medianLateMs),
                ratio(program.maxLateMs, best.maxLateMs));
    // The receiving thread may wait on the writer's processor until the writer blocks, so its
    // own stamp also counts what the program does after the write.
    const Figures wokenProgram =
        measure(programReceiver.wokenArrivals(), programStart, firstMs, intervalMs, ticks);
    const Figures wokenBest =
        measure(limitReceiver.wokenArrivals(), limitStart, firstMs, intervalMs, ticks);
    std::printf("stamped when the receiving thread read the line instead: program median %.3f, "
                "max %.3f; timerfd median %.3f, max %.3f\n",
                wokenProgram.medianLateMs, wokenProgram.maxLateMs, wokenBest.medianLateMs,
                wokenBest.maxLateMs);
    std::printf("(footnote) program / shell loop: median %.3f, max %.3f, drift %.3f\n",
                ratio(program.medianLateMs, loop.medianLateMs),
                ratio(program.maxLateMs, loop.maxLateMs), ratio(program.driftMs, loop.driftMs));
    return 0;
}
