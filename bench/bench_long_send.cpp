// What one long play list line costs the GUI thread on its way out: the send call itself, the
// longest stall of the event loop while the bytes flow to a reading loopback server, the time
// until the server has them all, and the process's peak memory.
//
//   bench_long_send [--mb N]   (default 200)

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
    Reader()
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
        m_thread = std::thread([this] {
            const int peer = ::accept(m_listener, nullptr, nullptr);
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
    }

    quint16 port = 0;
    std::atomic<qint64> received{0};

private:
    int m_listener = -1;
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
    qint64 megabytes = 200;
    if (argc == 3 && QByteArray(argv[1]) == "--mb")
        megabytes = QByteArray(argv[2]).toLongLong();

    Reader reader;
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
