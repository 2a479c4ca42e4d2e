// CPU cost of a send's wait for a socket that never comes up: the wait processes events
// until its 3000 ms timer fires, and must not spin.
//
//   bench_wait_cpu [--rounds R]

#include "eventlog/event_log.h"
#include "link/server_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>

#include <cstdio>
#include <ctime>

namespace {
double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int rounds = 3;
    if (argc == 3 && QByteArray(argv[1]) == "--rounds")
        rounds = QByteArray(argv[2]).toInt();

    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort(); // closed again: connecting is refused
    }
    EventLog log;
    ServerLink link(&log);
    // Switched on once so that the socket takes the address, then off: no watchdog.
    link.switchConnection(QStringLiteral("127.0.0.1"), port, 0, true);
    link.switchConnection(QStringLiteral("127.0.0.1"), port, 0, false);

    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer wall;
        const double cpuBefore = processCpuMs();
        wall.start();
        link.sendToServer(QStringLiteral("7,1,2"));
        const double wallMs = wall.nsecsElapsed() / 1e6;
        const double cpuMs = processCpuMs() - cpuBefore;
        std::printf("wait %.0f ms wall, %.2f ms CPU = %.3f %% of one core\n", wallMs, cpuMs,
                    100.0 * cpuMs / wallMs);
    }
    return 0;
}
