// What the trace adds to one play list tick on the GUI thread: the same runner with and
// without a trace attached, in ABBA rounds, on bare ticks (no status pane, no event log) where
// the cost is not lost in noise. It is then set against a whole tick as the program runs it -
// status lines into the status pane, lines into the event log - less the socket write. The
// writer thread writes a real file meanwhile; the queue is made large enough that nothing is
// dropped, so every event pays its full cost.
//
//   bench_trace [--ticks N] [--rounds R]

#include "app/status_pane.h"
#include "eventlog/event_log.h"
#include "link/server_link.h"
#include "playlist/playlist_runner.h"
#include "playlist/trace_writer.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

class QuietHost : public PlayListHost
{
public:
    ServerLink *link = nullptr;
    StatusPane *pane = nullptr;
    bool serverConnected() override { return true; }
    void sendToServer(const QString &command) override
    {
        if (link)
            Q_EMIT link->commandSent(command); // what the link says after a send
    }
    int playListIntervalSeconds() override { return 3; }
    bool waitForAcknowledgement() override { return false; }
    void writeStatus(const QString &text) override
    {
        if (pane)
            pane->addLine(text);
    }
};

double nsPerTick(PlayListRunner &runner, EventLog *log, int ticks)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i) {
        runner.tick();
        if (log && i % 1000 == 999)
            log->flush(); // the flush, as its timer would do now and then
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() /
           ticks;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int ticks = 20000;
    int rounds = 21;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--ticks"))
            ticks = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
    }

    QTemporaryDir dir;
    {
        QFile list(dir.filePath(PlayListRunner::PlayListFileName));
        if (!list.open(QIODevice::WriteOnly) ||
            list.write("7,2026,GEN,Governor,\"Harbor County\",Alvarez,48211,Brennan,45903\r\n"
                       "3,2026,GEN,Senate,District 12,Okafor,12044,Lindqvist,11876\r\n"
                       "8,2026,GEN,Governor,Statewide,Alvarez,1204433,Brennan,1187342\r\n") < 0) {
            std::fprintf(stderr, "cannot write the play list\n");
            return 1;
        }
    }
    const QString folder = dir.path() + QLatin1Char('/');

    // One runner, the trace attached in every other round, so both see the same code and data.
    QuietHost host;
    ServerLink link(nullptr);
    PlayListRunner runner(&host, nullptr, folder);
    runner.runPlayList(PlayListRunner::PlayListFileName);
    host.link = &link;
    std::unique_ptr<TraceWriter> trace;
    qint64 dropped = 0;
    bool failed = false;
    const auto attach = [&] {
        trace = std::make_unique<TraceWriter>();
        trace->setQueueLimit(4 * ticks); // at most two events a tick: never full
        if (!trace->open(dir.filePath(QStringLiteral("trace.jsonl"))))
            failed = true;
        connectRunnerToTrace(runner, link, *trace);
    };
    const auto detach = [&] {
        if (!trace)
            return;
        failed = !trace->finish() || failed;
        dropped += trace->droppedEvents();
        trace.reset();
    };

    std::vector<double> without;
    std::vector<double> with;
    nsPerTick(runner, nullptr, ticks); // warm up
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool attached = (round % 4 == 1 || round % 4 == 2); // ABBA order
        if (attached)
            attach();
        (attached ? with : without).push_back(nsPerTick(runner, nullptr, ticks));
        detach();
    }
    std::sort(without.begin(), without.end());
    std::sort(with.begin(), with.end());
    const double a = without[without.size() / 2];
    const double b = with[with.size() / 2];

    // A whole tick as in the program.
    QuietHost fullHost;
    StatusPane pane;
    fullHost.pane = &pane;
    EventLog log;
    log.enable(folder, 15, 0, true);
    PlayListRunner full(&fullHost, &log, folder);
    full.runPlayList(PlayListRunner::PlayListFileName);
    constexpr int WholeRounds = 5;
    std::vector<double> whole;
    whole.reserve(WholeRounds);
    for (int round = 0; round < WholeRounds; ++round)
        whole.push_back(nsPerTick(full, &log, 2000));
    std::sort(whole.begin(), whole.end());
    const double tick = whole[whole.size() / 2];

    std::printf("bare tick: %.0f ns without the trace, %.0f ns with it: %.0f ns added\n", a, b,
                b - a);
    std::printf("whole tick (status pane, event log): %.0f ns\n", tick);
    std::printf("the trace adds %.3f %% to a whole tick\n", 100.0 * (b - a) / tick);
    std::printf("events dropped: %lld; trace written: %s\n", static_cast<long long>(dropped),
                failed ? "FAILED" : "yes");
    return failed ? 1 : 0;
}
