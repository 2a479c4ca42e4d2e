#include "tcp_line_client.h"

#include "platform/failure.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

namespace {

// Bound on handing one line to the system; a loopback or LAN peer takes microseconds.
constexpr int WriteTimeoutMs = 3000;
// Bound on draining unread input when looking for the peer's close.
constexpr int MaxDrainRounds = 64;

} // namespace

QByteArray toAscii7(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 128) {
            out.append(char(c.unicode()));
            continue;
        }
        // A surrogate pair is one character and gives one "?".
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        out.append('?');
    }
    return out;
}

QHostAddress resolveIPv4(const QString &host)
{
    if (host.isEmpty())
        throw Failure(QStringLiteral("No host given"));
    QHostAddress literal;
    if (literal.setAddress(host)) {
        if (literal.protocol() != QAbstractSocket::IPv4Protocol)
            throw Failure(QStringLiteral("%1 is not an IPv4 address").arg(host));
        return literal;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError)
        throw Failure(QStringLiteral("Cannot resolve %1: %2").arg(host, info.errorString()));
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    throw Failure(QStringLiteral("No IPv4 address for %1").arg(host));
}

TcpLineClient::TcpLineClient() = default;

TcpLineClient::~TcpLineClient()
{
    disconnectFromServer();
}

bool TcpLineClient::isConnected() const
{
    dropIfPeerClosed();
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

// Nothing runs an event loop for this socket, so a close by the peer stays unseen until the
// socket is polled. Reading (and discarding: nothing is ever read) lets Qt see the end of the
// stream or a reset and drop to UnconnectedState.
void TcpLineClient::dropIfPeerClosed() const
{
    if (!m_socket)
        return;
    for (int round = 0; round < MaxDrainRounds; ++round) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (!m_socket->waitForReadyRead(0))
            return;
        m_socket->readAll();
    }
}

void TcpLineClient::connectToServer()
{
    disconnectFromServer();
    const QHostAddress address = resolveIPv4(m_host);

    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(address, m_port);
    if (!socket->waitForConnected(m_connectTimeoutMs)) {
        if (socket->error() == QAbstractSocket::SocketTimeoutError)
            throw Failure(QStringLiteral("Connection to %1:%2 timed out after %3 ms")
                              .arg(m_host)
                              .arg(m_port)
                              .arg(m_connectTimeoutMs));
        throw Failure(socket->errorString());
    }
    m_socket = std::move(socket);
}

void TcpLineClient::disconnectFromServer()
{
    if (!m_socket)
        return;
    m_socket->abort();
    m_socket.reset();
}

void TcpLineClient::writeLine(const QString &text)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        throw Failure(QStringLiteral("Not connected to %1:%2").arg(m_host).arg(m_port));

    const QByteArray line = toAscii7(text) + "\r\n";
    if (m_socket->write(line) != line.size())
        throw Failure(m_socket->errorString());

    // Return only once the whole line is with the system, so it is on the wire.
    const QDeadlineTimer deadline(WriteTimeoutMs);
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(int(deadline.remainingTime()))) {
            if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
                throw Failure(QStringLiteral("Write to %1:%2 timed out after %3 ms")
                                  .arg(m_host)
                                  .arg(m_port)
                                  .arg(WriteTimeoutMs));
            throw Failure(m_socket->errorString());
        }
    }
}
