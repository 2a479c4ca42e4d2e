// What one long play list line costs the GUI thread on its way out: the send call itself, the
// longest stall of the event loop while the bytes flow to a reading loopback server, the time
// until the server has them all, and the process's peak memory.
//
// With --stall the server accepts and never reads: lines of N MB go out every 50 ms for
// 40 rounds, and the figures are the lines sent and not sent, and the peak memory.
//
//   bench_long_send [--mb N] [--stall]   (default 200, or 20 with --stall)

#include "eventlog/event_log.h"
#include "link/server_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A blocking reader on a thread of its own: accepts one connection and counts what arrives.
class Reader
{
public:
    explicit Reader(bool reads)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        m_thread = std::thread([this, reads] {
            const int peer = ::accept(m_listener, nullptr, nullptr);
            if (!reads) {
                m_peer = peer;
                return;
            }
            std::vector<char> buffer(1 << 20);
            for (ssize_t got = 1; peer >= 0 && got > 0;) {
                got = ::recv(peer, buffer.data(), buffer.size(), 0);
                if (got > 0)
                    received += got;
            }
            if (peer >= 0)
                ::close(peer);
        });
    }
    ~Reader()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.detach(); // the process ends right after
        ::close(m_listener);
        if (m_peer >= 0)
            ::close(m_peer);
    }

    quint16 port = 0;
    std::atomic<qint64> received{0};

private:
    int m_listener = -1;
    int m_peer = -1;
    std::thread m_thread;
};

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool stall = arguments.contains(QStringLiteral("--stall"));
    qint64 megabytes = stall ? 20 : 200;
    const qsizetype mbAt = arguments.indexOf(QStringLiteral("--mb"));
    if (mbAt > 0 && mbAt + 1 < arguments.size())
        megabytes = arguments.at(mbAt + 1).toLongLong();

    Reader reader(!stall);
    EventLog log;
    ServerLink link(&log);
    link.switchConnection(QStringLiteral("127.0.0.1"), reader.port, 0, true);
    QElapsedTimer connecting;
    connecting.start();
    while (!link.isConnected() && connecting.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!link.isConnected()) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }

    const QString line(qsizetype(megabytes) * 1000 * 1000, u'x');
    const long rssBeforeMb = peakRssMb();

    if (stall) {
        int sent = 0;
        int notSent = 0;
        QObject::connect(&link, &ServerLink::commandSent, &app, [&] { ++sent; });
        QObject::connect(&link, &ServerLink::commandNotSent, &app, [&] { ++notSent; });
        qint64 mostUnsent = 0;
        for (int round = 0; round < 40; ++round) {
            link.sendToServer(line);
            mostUnsent = std::max(mostUnsent, link.unsentBytes());
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 50)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        std::printf("never-reading server, 40 lines of %lld MB: %d sent, %d not sent, most "
                    "unsent %lld bytes, peak RSS %ld MB (%ld MB before the first send)\n",
                    static_cast<long long>(megabytes), sent, notSent,
                    static_cast<long long>(mostUnsent), peakRssMb(), rssBeforeMb);
        return 0;
    }

    // A 10 ms timer: its longest gap less 10 ms is the longest stall of the event loop.
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, &app,
                     [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });

    QElapsedTimer clock;
    clock.start();
    link.sendToServer(line);
    const qint64 sendMs = clock.elapsed();
    sinceTick.start();
    ticker.start();
    const qint64 expected = line.size();
    while (reader.received < expected && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const qint64 deliveredMs = clock.elapsed();

    std::printf("%lld MB line: send call %lld ms, delivered after %lld ms, longest event-loop "
                "stall %lld ms, peak RSS %ld MB (%ld MB before the send), unsent now %lld\n",
                static_cast<long long>(megabytes), static_cast<long long>(sendMs),
                static_cast<long long>(deliveredMs),
                static_cast<long long>(std::max<qint64>(0, longestGapMs - 10)), peakRssMb(),
                rssBeforeMb, static_cast<long long>(link.unsentBytes()));
    return reader.received == expected ? 0 : 1;
}
