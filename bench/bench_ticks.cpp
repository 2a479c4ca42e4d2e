// Tick accuracy of the play list: the real runner and server link send a line per tick to a
// loopback receiver thread that stamps each arrival; a shell loop (sleep + write to a socket)
// does the same schedule side by side. Reports |arrival - schedule| and the drift.
//
//   bench_ticks [--ticks N] [--interval-ms MS]

#include "eventlog/eventlog_object.h"
#include "link/tcp_data.h"
#include "playlist/playlist_runner.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Accepts one connection on 127.0.0.1 and stamps every piece that arrives until it closes.
class Receiver
{
public:
    Receiver()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(m_listener, 1);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~Receiver()
    {
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }
    int port() const { return m_port; }
    const std::vector<Clock::time_point> &arrivals()
    {
        m_thread.join();
        return m_arrivals;
    }

private:
    void run()
    {
        const int peer = accept(m_listener, nullptr, nullptr);
        char buffer[4096];
        while (recv(peer, buffer, sizeof buffer, 0) > 0)
            m_arrivals.push_back(Clock::now());
        close(peer);
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::vector<Clock::time_point> m_arrivals;
};

struct Figures
{
    double medianMs; // |arrival - schedule|, the schedule counted from the first arrival
    double maxMs;
    double driftMs; // of the last arrival
    double stepMs;  // median |gap between two arrivals - interval|
};

Figures measure(const std::vector<Clock::time_point> &arrivals, double intervalMs)
{
    std::vector<double> deviations;
    for (size_t k = 0; k < arrivals.size(); ++k) {
        const double actual =
            std::chrono::duration<double, std::milli>(arrivals[k] - arrivals[0]).count();
        deviations.push_back(actual - double(k) * intervalMs);
    }
    const double drift = deviations.empty() ? 0 : deviations.back();
    for (double &d : deviations)
        d = std::fabs(d);
    std::vector<double> sorted = deviations;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> steps;
    for (size_t k = 1; k < arrivals.size(); ++k)
        steps.push_back(std::fabs(
            std::chrono::duration<double, std::milli>(arrivals[k] - arrivals[k - 1]).count() -
            intervalMs));
    std::sort(steps.begin(), steps.end());
    return {sorted[sorted.size() / 2], sorted.back(), drift, steps[steps.size() / 2]};
}

// Sends through the real link; settings as the Properties dialog would give them.
class LinkHost : public PlayListHost
{
public:
    explicit LinkHost(TfrmTCP_Data *link) : m_link(link) {}
    bool serverConnected() override { return m_link->sub_TD_GET_Server_State(); }
    void sendToServer(const QString &command) override { m_link->sub_TD_send_to_server(command); }
    int playListIntervalSeconds() override { return 3; }
    bool waitForAcknowledgement() override { return false; }
    void writeStatus(const QString &) override {}

private:
    TfrmTCP_Data *m_link;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int ticks = 250;
    int intervalMs = 60;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--ticks"))
            ticks = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--interval-ms"))
            intervalMs = args[i + 1].toInt() / 3 * 3;
    }

    // The program: runner, link and event log, one line per tick.
    Receiver programReceiver;
    QTemporaryDir dir;
    {
        QFile list(dir.filePath(PlayListRunner::c_str_Play_List_Name));
        list.open(QIODevice::WriteOnly);
        list.write("1,2026,GEN,Statewide,Precincts Reporting,0412,1287\r\n");
    }
    TfrmEventLog_Object log;
    log.subEnableEventLogs(dir.path(), 15, 0, true);
    TfrmTCP_Data link(&log);
    LinkHost host(&link);
    PlayListRunner runner(&host, &log, dir.path() + QLatin1Char('/'));
    runner.setMillisecondsPerIntervalUnit(intervalMs / 3);
    link.sub_TD_Connect_to_BREVANTO_DI_SERVER(QStringLiteral("127.0.0.1"), programReceiver.port(),
                                              0, true);
    int sent = 0;
    QObject::connect(&runner.timer(), &IntervalTimer::timeout, &app, [&] {
        if (++sent > ticks) {
            runner.cmd_Play_List_StopClick();
            link.sub_TD_Connect_to_BREVANTO_DI_SERVER(QStringLiteral("127.0.0.1"),
                                                      programReceiver.port(), 0, false);
            app.quit();
        }
    });
    QTimer::singleShot(200, &app, [&] { runner.cmd_Play_List_StartClick(); });
    app.exec();
    const Figures program = measure(programReceiver.arrivals(), intervalMs);

    // The shell loop, same schedule.
    Receiver shellReceiver;
    QProcess shell;
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1; for i in $(seq %2); do printf "
                                "'1,2026,GEN' >&3; sleep %3; done")
                     .arg(shellReceiver.port())
                     .arg(ticks)
                     .arg(intervalMs / 1000.0)});
    shell.waitForFinished(ticks * intervalMs * 2 + 10000);
    const Figures loop = measure(shellReceiver.arrivals(), intervalMs);

    std::printf("%d ticks at %d ms\n", ticks, intervalMs);
    std::printf("program:    median |dev| %.3f ms, max %.3f ms, drift %.3f ms, per tick %.3f ms\n",
                program.medianMs, program.maxMs, program.driftMs, program.stepMs);
    std::printf("shell loop: median |dev| %.3f ms, max %.3f ms, drift %.3f ms, per tick %.3f ms\n",
                loop.medianMs, loop.maxMs, loop.driftMs, loop.stepMs);
    std::printf("ratio of medians (program / shell loop): %.3f\n",
                program.medianMs / loop.medianMs);
    return 0;
}
