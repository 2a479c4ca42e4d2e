// What the run report adds to one play list tick, on bare ticks and against a whole tick (see
// tick_cost.h).
//
//   bench_report [--ticks N] [--rounds R]

#include "playlist/run_report.h"
#include "tick_cost.h"

#include <QApplication>
#include <QTemporaryDir>

#include <vector>

// Measures one runner with and without a RunReport listening to it. The attach and detach
// callbacks passed to TickCost::measure connect and disconnect the report's three slots, so
// nothing else about the runner changes. One report serves every attachment and keeps its state
// between them.
int main(int argc, char *argv[])
{
    // Must precede QApplication, which picks its platform plugin while being constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const TickCost::Options options = TickCost::options(200000);

    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    // Validity is tested first: a failed QTemporaryDir has an empty path, which would make folder
    // "/".
    if (!dir.isValid() || !TickCost::writePlayList(folder)) {
        std::fprintf(stderr, "cannot write the play list\n");
        return 1;
    }

    RunReport report;
    TickCost::QuietHost host;
    PlayListRunner runner(&host, nullptr, folder);
    runner.runPlayList(PlayListRunner::PlayListFileName);
    std::vector<QMetaObject::Connection> connections;
    // As the play session feeds it.
    const auto attach = [&] {
        // Assignment drops the old handles, so attaching twice without a detach would feed the
        // report twice per signal.
        connections = {
            QObject::connect(&runner, &PlayListRunner::lineOutcome, &app,
                             [&report](const LineOutcome &outcome) { report.take(outcome); }),
            QObject::connect(&runner, &PlayListRunner::ticked, &app,
                             [&report](qint64 latenessUs) { report.tickLateness(latenessUs); }),
            QObject::connect(
                &runner, &PlayListRunner::positionChanged, &app,
                [&report](int line, int lines) { report.setPlayPosition(line, lines); }),
        };
    };
    const auto detach = [&] {
        for (const auto &connection : connections)
            QObject::disconnect(connection);
        connections.clear();
    };
    TickCost::measure("report", folder, runner, attach, detach, options);
    return 0;
}
