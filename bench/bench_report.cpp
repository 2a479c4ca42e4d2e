// What the run report adds to one play list tick, on bare ticks and against a whole tick (see
// tick_cost.h).
//
//   bench_report [--ticks N] [--rounds R]

#include "playlist/run_report.h"
#include "playlist/run_report_wiring.h"
#include "tick_cost.h"

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const TickCost::Options options = TickCost::options(200000);

    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    if (!dir.isValid() || !TickCost::writePlayList(folder)) {
        std::fprintf(stderr, "cannot write the play list\n");
        return 1;
    }

    RunReport report;
    TickCost::QuietHost host;
    PlayListRunner runner(&host, nullptr, folder);
    runner.runPlayList(PlayListRunner::PlayListFileName);
    std::vector<QMetaObject::Connection> connections;
    const auto attach = [&] {
        host.onSend = [&report](const QString &) { report.commandSent(); };
        connections = connectRunnerToReport(runner, report, &app);
    };
    const auto detach = [&] {
        host.onSend = nullptr;
        for (const auto &connection : connections)
            QObject::disconnect(connection);
        connections.clear();
    };
    TickCost::measure("report", folder, runner, attach, detach, options);
    return 0;
}
