#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

// Loopback ports for the tests.
namespace TestSupport {

// A port on which nothing listens: taken from a server that is closed again. 0 when no port
// could be had.
inline quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// The port field takes 0 to 9999, so servers the program is pointed at through its settings
// listen on a free loopback port below 10000. Returns false when none could be had.
inline bool listenOnSettingsPort(QTcpServer &server)
{
    const int start = 2000 + int(QRandomGenerator::global()->bounded(7000));
    for (int i = 0; i < 7999; ++i) {
        const int port = 2000 + (start - 2000 + i) % 7999;
        if (server.listen(QHostAddress::LocalHost, quint16(port)))
            return true;
    }
    return false;
}

// A loopback server on a thread of its own that floods its first client with `total` bytes as
// fast as the client takes them, then sends `last` once release() is called. Its writes block,
// so a client that stops reading stops the flood: sent() then shows what the system's buffers
// took. Every wait is bounded (10 s without progress ends the flood).
class FloodServer
{
public:
    explicit FloodServer(qint64 total, QByteArray last = QByteArray("*"))
        : m_total(total), m_last(std::move(last))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~FloodServer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (const int peer = m_peer.load(); peer >= 0)
            ::shutdown(peer, SHUT_RDWR); // wakes a blocked write
        if (m_thread.joinable())
            m_thread.join();
        if (m_peer >= 0)
            ::close(m_peer);
        ::close(m_listener);
    }
    FloodServer(const FloodServer &) = delete;
    FloodServer &operator=(const FloodServer &) = delete;

    quint16 port() const { return m_port; }
    // Bytes of the flood the system has taken so far.
    qint64 sent() const { return m_sent; }
    void release() { m_released = true; }

private:
    bool waitFor(int fd, short events)
    {
        for (int waited = 0; waited < 10000 && !m_stop; waited += 50) {
            pollfd entry{fd, events, 0};
            if (::poll(&entry, 1, 50) > 0)
                return !m_stop;
        }
        return false;
    }

    void run()
    {
        if (!waitFor(m_listener, POLLIN))
            return;
        const int peer = ::accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        m_peer = peer;
        const QByteArray chunk(64 * 1024, 'x');
        while (m_sent < m_total && waitFor(peer, POLLOUT)) {
            const auto size = size_t(std::min<qint64>(chunk.size(), m_total - m_sent));
            const ssize_t written = ::send(peer, chunk.constData(), size, MSG_NOSIGNAL);
            if (written <= 0)
                break;
            m_sent += written;
        }
        for (int waited = 0; waited < 30000 && !m_stop && !m_released; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_released && !m_last.isEmpty())
            ::send(peer, m_last.constData(), size_t(m_last.size()), MSG_NOSIGNAL);
        // The connection stays open until the server goes, so the client sees no close.
    }

    const qint64 m_total;
    const QByteArray m_last;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<int> m_peer{-1};
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace TestSupport
