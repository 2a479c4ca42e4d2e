// What the Play List window costs a tick on a long list: the play session plays a 100,000-line
// list on its own timer to a loopback sink, once with the window hidden and once with it open
// (shown, painting, following the current line), in alternating rounds. Reports the ticks' lateness
// and the process's CPU time per tick for each, and how long the window takes to take in the list.
//
//   bench_playlist_window [--lines N] [--ticks N] [--interval-ms MS] [--rounds R]
//                         [--filter TEXT]

#include "app/playlist_model.h"
#include "app/playlist_window.h"
#include "app/status_pane.h"
#include "core/play_session.h"
#include "eventlog/event_log.h"
#include "settings/live_settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Takes whatever the session sends and answers nothing: timed mode.
class Sink : public QTcpServer
{
public:
    Sink()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = nextPendingConnection())
                connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->readAll(); });
        });
    }
};

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Round
{
    std::vector<double> latenessMs;
    double cpuMsPerTick = 0;
};

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

// Plays ticks lines from line 1 and returns what the ticks measured. The CPU time counts
// from the first tick to the last, paints in between included.
Round play(QApplication &app, PlaySession &session, int ticks)
{
    Round round;
    int seen = 0;
    double cpuAtFirst = 0;
    const auto connection =
        QObject::connect(&session.runner(), &PlayListRunner::ticked, &app, [&](qint64 latenessUs) {
            if (seen == 0)
                cpuAtFirst = cpuMs();
            else
                round.latenessMs.push_back(double(latenessUs) / 1000.0);
            if (++seen > ticks) {
                round.cpuMsPerTick = (cpuMs() - cpuAtFirst) / ticks;
                session.stopPlayList();
                app.quit();
            }
        });
    session.startPlayList();
    app.exec();
    QObject::disconnect(connection);
    return round;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int lines = 100000;
    int ticks = 100;
    int intervalMs = 60;
    int rounds = 4;
    QString filter;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--lines"))
            lines = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--ticks"))
            ticks = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--interval-ms"))
            intervalMs = args[i + 1].toInt() / 3 * 3;
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--filter"))
            filter = args[i + 1];
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(PlayListRunner::PlayListFileName);
    {
        QFile list(path);
        if (!list.open(QIODevice::WriteOnly))
            return 2;
        QByteArray bytes;
        for (int i = 1; i <= lines; ++i)
            bytes += (i % 2 ? "7,2026,GEN,Governor,\"Harbor County\",Alvarez,48211,Line "
                            : "8,2026,GEN,Senate,District 12,Okafor,12044,Line ") +
                     QByteArray::number(i) + "\r\n";
        if (list.write(bytes) != bytes.size())
            return 2;
    }

    // Connected, timed mode; status lines into a pane as the main window writes them. The
    // event log stays off.
    Sink sink;
    if (!sink.listen(QHostAddress::LocalHost, 0))
        return 2;
    EventLog log;
    LiveSettings settings;
    settings.setAddress(QStringLiteral("127.0.0.1"));
    settings.setPort(sink.serverPort());
    settings.setIntervalSeconds(3);
    settings.setWaitForAcknowledgement(false);
    settings.setConnectionOn(true);
    RunTimings timings;
    timings.playList.msPerIntervalSecond = intervalMs / 3;
    PlaySession session(dir.path(), &log, &settings, timings);
    StatusPane pane;
    QObject::connect(&session, &PlaySession::statusLine, &pane,
                     [&pane](const QString &text) { pane.addLine(text); });
    settings.applyConnection();
    while (!session.serverConnected())
        app.processEvents(QEventLoop::WaitForMoreEvents);

    // The window, built once and shown or hidden by round.
    QElapsedTimer clock;
    clock.start();
    PlayListWindow window(session);
    window.show();
    // The list comes in from the window's background read; then one paint.
    while (!window.fileRead())
        app.processEvents(QEventLoop::WaitForMoreEvents);
    app.processEvents();
    const double takeInMs = double(clock.nsecsElapsed()) / 1e6;
    if (!filter.isEmpty()) {
        window.findChild<QLineEdit *>(QStringLiteral("filterEdit"))->setText(filter);
        QTimer::singleShot(PlayListWindow::FilterDelayMs * 2, &app, &QApplication::quit);
        app.exec();
    }

    std::vector<double> closedLateness, openLateness, closedCpu, openCpu;
    for (int r = 0; r < rounds; ++r) {
        // ABBA, so that a drift in the machine's load falls on both alike.
        const bool open = (r % 4 == 1 || r % 4 == 2);
        if (open)
            window.show();
        else
            window.hide();
        const Round round = play(app, session, ticks);
        auto &lateness = open ? openLateness : closedLateness;
        lateness.insert(lateness.end(), round.latenessMs.begin(), round.latenessMs.end());
        (open ? openCpu : closedCpu).push_back(round.cpuMsPerTick);
    }

    std::printf("%d lines, %d ticks at %d ms, %d rounds%s\n", lines, ticks, intervalMs, rounds,
                filter.isEmpty() ? "" : qPrintable(QStringLiteral(", filter \"%1\"").arg(filter)));
    std::printf("window takes in the list and shows it: %.1f ms\n", takeInMs);
    std::printf("tick lateness, window closed: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                quantile(closedLateness, 0.5), quantile(closedLateness, 0.99),
                quantile(closedLateness, 1.0));
    std::printf("tick lateness, window open:   median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                quantile(openLateness, 0.5), quantile(openLateness, 0.99),
                quantile(openLateness, 1.0));
    const double cpuClosed = quantile(closedCpu, 0.5);
    const double cpuOpen = quantile(openCpu, 0.5);
    std::printf("CPU per tick (median of rounds): closed %.3f ms, open %.3f ms, ratio %.2f\n",
                cpuClosed, cpuOpen, cpuClosed > 0 ? cpuOpen / cpuClosed : 0.0);
    return 0;
}
