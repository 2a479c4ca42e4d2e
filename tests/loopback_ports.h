#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QTcpServer>

#include "raw_socket.h"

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
        m_listener = RawSocket::listenOnLoopback(m_port);
        if (m_listener < 0)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~FloodServer()
    {
        m_stop = true;
        if (m_listener >= 0)
            RawSocket::shutdown(m_listener);
        if (const qintptr peer = m_peer.load(); peer >= 0)
            RawSocket::shutdown(peer); // wakes a blocked write
        if (m_thread.joinable())
            m_thread.join();
        if (m_peer >= 0)
            RawSocket::close(m_peer);
        if (m_listener >= 0)
            RawSocket::close(m_listener);
    }
    FloodServer(const FloodServer &) = delete;
    FloodServer &operator=(const FloodServer &) = delete;

    quint16 port() const { return m_port; }
    // Bytes of the flood the system has taken so far.
    qint64 sent() const { return m_sent; }
    void release() { m_released = true; }

private:
    bool waitFor(qintptr socket, bool forWriting)
    {
        for (int waited = 0; waited < 10000 && !m_stop; waited += 50) {
            if (RawSocket::waitFor(socket, forWriting, 50))
                return !m_stop;
        }
        return false;
    }

    void run()
    {
        if (!waitFor(m_listener, false))
            return;
        const qintptr peer = RawSocket::accept(m_listener);
        if (peer < 0)
            return;
        m_peer = peer;
        const QByteArray chunk(64 * 1024, 'x');
        while (m_sent < m_total && waitFor(peer, true)) {
            const qint64 size = std::min<qint64>(chunk.size(), m_total - m_sent);
            const qint64 written = RawSocket::send(peer, chunk.constData(), size);
            if (written <= 0)
                break;
            m_sent += written;
        }
        for (int waited = 0; waited < 30000 && !m_stop && !m_released; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_released && !m_last.isEmpty())
            RawSocket::send(peer, m_last.constData(), m_last.size());
        // The connection stays open until the server goes, so the client sees no close.
    }

    const qint64 m_total;
    const QByteArray m_last;
    qintptr m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qintptr> m_peer{-1};
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace TestSupport
