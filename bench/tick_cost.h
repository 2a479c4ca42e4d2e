// What something attached to the play list runner adds to one tick, for the benchmarks that ask
// it of one attachment each. The added cost is measured on bare ticks (no status pane, no event
// log), where it is not lost in noise: one runner with and without the attachment, in ABBA
// rounds, so both see the same code and data. It is then set against a whole tick as the
// program runs it - status lines into the status pane, lines into the event log - less the
// socket write.
#pragma once

#include "app/status_pane.h"
#include "eventlog/event_log.h"
#include "playlist/playlist_runner.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace TickCost {

class QuietHost : public PlayListHost
{
public:
    StatusPane *pane = nullptr;
    bool serverConnected() override { return true; }
    bool sendToServer(const QString &) override { return true; }
    int playListIntervalSeconds() override { return 3; }
    bool waitForAcknowledgement() override { return false; }
    void writeStatus(const QString &text) override
    {
        if (pane)
            pane->addLine(text);
    }
};

inline double nsPerTick(PlayListRunner &runner, EventLog *log, int ticks)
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

struct Options
{
    int ticks;
    int rounds = 21;
};

// `--ticks N` and `--rounds R` from the command line.
inline Options options(int defaultTicks)
{
    Options result{defaultTicks};
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--ticks"))
            result.ticks = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            result.rounds = args[i + 1].toInt();
    }
    return result;
}

// Three lines of results in the play list file in folder (which ends in a separator).
inline bool writePlayList(const QString &folder)
{
    QFile list(folder + PlayListRunner::PlayListFileName);
    return list.open(QIODevice::WriteOnly) &&
           list.write("7,2026,GEN,Governor,\"Harbor County\",Alvarez,48211,Brennan,45903\r\n"
                      "3,2026,GEN,Senate,District 12,Okafor,12044,Lindqvist,11876\r\n"
                      "8,2026,GEN,Governor,Statewide,Alvarez,1204433,Brennan,1187342\r\n") > 0 &&
           list.flush();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the rounds on runner (loaded from folder's play list, its host a QuietHost), calling
// attach before and detach after each round with the attachment, and prints the three figures
// with what as the attachment's name.
inline void measure(const char *what, const QString &folder, PlayListRunner &runner,
                    const std::function<void()> &attach, const std::function<void()> &detach,
                    Options options)
{
    std::vector<double> without;
    std::vector<double> with;
    nsPerTick(runner, nullptr, options.ticks); // warm up
    for (int round = 0; round < 2 * options.rounds; ++round) {
        const bool attached = (round % 4 == 1 || round % 4 == 2); // ABBA order
        if (attached)
            attach();
        (attached ? with : without).push_back(nsPerTick(runner, nullptr, options.ticks));
        if (attached)
            detach();
    }
    const double bare = median(without);
    const double added = median(with) - bare;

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
    const double tick = median(whole);

    std::printf("bare tick: %.0f ns without the %s, %.0f ns with it: %.0f ns added\n", bare, what,
                bare + added, added);
    std::printf("whole tick (status pane, event log): %.0f ns\n", tick);
    std::printf("the %s adds %.3f %% to a whole tick\n", what, 100.0 * added / tick);
}

} // namespace TickCost
