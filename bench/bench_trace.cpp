// What the trace adds to one play list tick on the GUI thread, on bare ticks and against a
// whole tick (see tick_cost.h). The writer thread writes a real file meanwhile; the queue is
// made large enough that nothing is dropped, so every event pays its full cost.
//
//   bench_trace [--ticks N] [--rounds R]

#include "playlist/trace_writer.h"
#include "tick_cost.h"

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const TickCost::Options options = TickCost::options(20000);

    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    if (!dir.isValid() || !TickCost::writePlayList(folder)) {
        std::fprintf(stderr, "cannot write the play list\n");
        return 1;
    }

    TickCost::QuietHost host;
    PlayListRunner runner(&host, nullptr, folder);
    runner.runPlayList(PlayListRunner::PlayListFileName);
    std::unique_ptr<TraceWriter> trace;
    qint64 dropped = 0;
    bool failed = false;
    const auto attach = [&] {
        trace = std::make_unique<TraceWriter>();
        trace->setQueueLimit(4 * options.ticks); // two events a tick: never full
        if (!trace->open(dir.filePath(QStringLiteral("trace.jsonl"))))
            failed = true;
        // As the play session feeds it; the connection goes with the trace.
        TraceWriter *writer = trace.get();
        QObject::connect(&runner, &PlayListRunner::lineOutcome, writer,
                         [writer](const LineOutcome &outcome) { writer->record(outcome); });
    };
    const auto detach = [&] {
        failed = !trace->finish() || failed;
        dropped += trace->droppedEvents();
        trace.reset();
    };
    TickCost::measure("trace", folder, runner, attach, detach, options);
    std::printf("events dropped: %lld; trace written: %s\n", static_cast<long long>(dropped),
                failed ? "FAILED" : "yes");
    return failed ? 1 : 0;
}
