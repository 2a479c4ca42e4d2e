#include "client_socket.h"

#include "failure.h"
#include "socket_peek.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

// A socket that was closed gracefully gets this long to hand over its last bytes.
constexpr int LingerMs = 5000;

// Bytes handed to the system in one go before the event loop runs again.
constexpr qint64 MaxBytesPerTurn = qint64(1024) * 1024;

// Strictly four dot-separated decimal numbers 0..255; no host names, no short forms.
std::optional<quint32> parseIpv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        int number = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            number = number * 10 + (c.unicode() - '0');
        }
        if (number > 255)
            return std::nullopt;
        value = (value << 8) | quint32(number);
    }
    return value;
}

SocketError attemptErrorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return SocketError::ConnectionRefused;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::HostNotFoundError:
        return SocketError::HostUnreachable;
    default:
        return SocketError::TimedOut;
    }
}

} // namespace

ClientSocket::ClientSocket(QObject *parent) : QObject(parent) {}

ClientSocket::~ClientSocket()
{
    // The sockets are children and go with this object; detached first, they report nothing.
    if (QTcpSocket *socket = m_socket) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->disconnectFromHost();
    }
}

void ClientSocket::setAddress(const QString &address)
{
    if (!m_active)
        m_address = address;
}

void ClientSocket::setPort(int port)
{
    if (!m_active)
        m_port = port;
}

bool ClientSocket::isActive() const
{
    return m_active;
}

bool ClientSocket::isConnecting() const
{
    return !m_active && m_socket;
}

void ClientSocket::open()
{
    if (m_active)
        return;
    if (m_socket && m_attemptAddress == m_address && m_attemptPort == m_port)
        return;
    dropSocket();

    if (m_address.isEmpty()) {
        Q_EMIT errorOccurred(SocketError::AddressNotAvailable);
        Q_EMIT disconnected();
        return;
    }
    const std::optional<quint32> ipv4 = parseIpv4(m_address);
    if (!ipv4) {
        Q_EMIT disconnected();
        throw Failure(QStringLiteral("Invalid address: %1").arg(m_address));
    }
    if (m_port < 1 || m_port > 65535) {
        Q_EMIT disconnected();
        throw Failure(QStringLiteral("Invalid port: %1").arg(m_port));
    }
    startAttempt(*ipv4);
}

// Qt may report the outcome of a loopback attempt from inside connectToHost(); the caller of
// open() is promised that it returns first, so such reports wait for the event loop. A report
// that waited is dropped if its socket has been replaced or closed since.
template <typename Handler> void ClientSocket::outsideOpen(Handler handler)
{
    if (!m_inOpen) {
        handler();
        return;
    }
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, handler] {
        if (generation == m_generation && m_socket)
            handler();
    });
}

void ClientSocket::startAttempt(quint32 ipv4)
{
    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    m_attemptAddress = m_address;
    m_attemptPort = m_port;
    ++m_generation;

    connect(socket, &QTcpSocket::connected, this,
            [this] { outsideOpen([this] { handleConnected(); }); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        outsideOpen([this, error] { handleSocketError(error); });
    });
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { outsideOpen([this] { handleSocketDisconnected(); }); });
    connect(socket, &QTcpSocket::readyRead, this, &ClientSocket::handleReadable);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        m_lastWriteProgress.start();
        writeWaiting();
    });

    m_inOpen = true;
    const auto opening = qScopeGuard([this] { m_inOpen = false; });
    // Unbuffered: the bytes stay in the system's buffer until receiveBytes() takes them.
    socket->connectToHost(QHostAddress(ipv4), quint16(m_port),
                          QIODevice::ReadWrite | QIODevice::Unbuffered);
}

QTcpSocket *ClientSocket::detachSocket()
{
    ++m_generation;
    m_active = false;
    m_carried.clear();
    dropWaiting();
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    if (socket)
        QObject::disconnect(socket, nullptr, this, nullptr);
    return socket;
}

void ClientSocket::dropSocket()
{
    if (QTcpSocket *socket = detachSocket()) {
        socket->abort();
        socket->deleteLater();
    }
}

void ClientSocket::handleConnected()
{
    m_active = true;
    Q_EMIT connected();
}

void ClientSocket::handleSocketError(int qtError)
{
    const auto error = QAbstractSocket::SocketError(qtError);
    if (!m_active) {
        // A failed attempt ends quietly inactive; the error event is the only report.
        dropSocket();
        Q_EMIT errorOccurred(attemptErrorCode(error));
        return;
    }
    // Qt cannot tell a reset from an orderly close; both end in its disconnected(), which
    // becomes ours. Inside sendBytes() the same error means the write failed: that is reported
    // as an aborted connection.
    if (error == QAbstractSocket::RemoteHostClosedError && !m_inSend)
        return;
    failLive(SocketError::ConnectionAborted);
}

void ClientSocket::failLive(SocketError code)
{
    Q_EMIT errorOccurred(code);
    if (m_active)
        closeLive();
}

void ClientSocket::handleReadable()
{
    if (!m_active || !m_socket)
        return;
    switch (peekPendingInput(m_socket->socketDescriptor())) {
    case PendingInput::Bytes:
        Q_EMIT readyRead();
        return;
    case PendingInput::Nothing: {
        // A wake-up without bytes. Only a read lets Qt watch the descriptor again; a byte that
        // arrived just now is kept for the next receive.
        char byte = 0;
        if (m_socket->read(&byte, 1) == 1) {
            m_carried.append(byte);
            Q_EMIT readyRead();
        }
        return;
    }
    case PendingInput::Closed:
        dropSocket();
        Q_EMIT disconnected();
        return;
    case PendingInput::Reset:
        failLive(SocketError::ConnectionReset);
        return;
    case PendingInput::Failed:
        failLive(SocketError::ConnectionAborted);
        return;
    }
}

void ClientSocket::resumeReading()
{
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation)
            handleReadable();
    });
}

void ClientSocket::handleSocketDisconnected()
{
    // Qt reports disconnected() only for a connection that was up; a failed attempt comes
    // through the error handler.
    if (!m_active)
        return;
    dropSocket();
    Q_EMIT disconnected();
}

void ClientSocket::close()
{
    if (m_active) {
        if (m_socket)
            handWaitingToQt(m_socket);
        closeLive();
    } else {
        dropSocket();
    }
}

void ClientSocket::closeLive()
{
    if (QTcpSocket *socket = detachSocket()) {
        // Let the socket hand over what it still buffers, then let it go.
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
        } else {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Named so that a test can read the linger from the socket left behind.
            auto *linger = new QTimer(socket);
            linger->setObjectName(QStringLiteral("linger"));
            linger->setSingleShot(true);
            connect(linger, &QTimer::timeout, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
            linger->start(LingerMs);
        }
    }
    Q_EMIT disconnected();
}

ClientSocket::SendResult ClientSocket::sendBytes(const QByteArray &bytes)
{
    if (!m_active || !m_socket)
        return SendResult::NotActive;
    if (bytes.isEmpty())
        return SendResult::Taken;
    const qint64 unsent = unsentBytes();
    if (unsent > 0 && unsent + bytes.size() > MaxUnsentBytes)
        return SendResult::Full;
    if (unsent == 0)
        m_lastWriteProgress.start();
    m_waiting.push_back(bytes);
    m_waitingBytes += bytes.size();
    // A failing write is reported through errorOccurred() and disconnected() before this
    // returns; the socket is detached by then.
    m_inSend = true;
    const auto sending = qScopeGuard([this] { m_inSend = false; });
    writeWaiting();
    return SendResult::Taken;
}

qint64 ClientSocket::unsentBytes() const
{
    return m_waitingBytes + (m_socket ? m_socket->bytesToWrite() : 0);
}

qint64 ClientSocket::msSinceWriteProgress() const
{
    return unsentBytes() > 0 ? m_lastWriteProgress.elapsed() : -1;
}

void ClientSocket::writeWaiting()
{
    // Qt's bytesWritten() may come from inside a write; the loop below goes on by itself.
    if (m_writing)
        return;
    m_writing = true;
    const auto writing = qScopeGuard([this] { m_writing = false; });
    // An unbuffered write goes straight to the system while Qt buffers nothing; what the system
    // does not take of a piece, Qt buffers and writes when the system is ready (bytesWritten()).
    // A reader as fast as the writer would keep this loop going for a whole giant write: after
    // MaxBytesPerTurn the event loop gets its turn first.
    qint64 handed = 0;
    while (m_socket && m_active && !m_waiting.empty() && m_socket->bytesToWrite() == 0) {
        if (handed >= MaxBytesPerTurn) {
            if (!std::exchange(m_nextTurnScheduled, true)) {
                const quint64 generation = m_generation;
                QTimer::singleShot(0, this, [this, generation] {
                    m_nextTurnScheduled = false;
                    if (generation == m_generation)
                        writeWaiting();
                });
            }
            return;
        }
        const QPointer<QTcpSocket> socket = m_socket;
        const QByteArray &front = m_waiting.front();
        const qint64 piece = std::min(WriteChunkBytes, front.size() - m_waitingOffset);
        const qint64 written = socket->write(front.constData() + m_waitingOffset, piece);
        if (!socket || socket != m_socket)
            return;
        if (written < 0) {
            // An unbuffered write that fails only sets Qt's error; the report is ours.
            failLive(SocketError::ConnectionAborted);
            return;
        }
        if (socket->bytesToWrite() < written)
            m_lastWriteProgress.start(); // the system took some of the piece
        handed += written;
        m_waitingOffset += written;
        m_waitingBytes -= written;
        if (m_waitingOffset == front.size()) {
            m_waiting.pop_front();
            m_waitingOffset = 0;
        }
    }
}

void ClientSocket::dropWaiting()
{
    m_waiting.clear();
    m_waitingOffset = 0;
    m_waitingBytes = 0;
}

void ClientSocket::handWaitingToQt(QTcpSocket *socket)
{
    // Qt's buffer copies them, once; the linger bounds how long they are kept.
    if (m_waitingBytes > 0) {
        for (const QByteArray &bytes : m_waiting) {
            socket->write(bytes.constData() + m_waitingOffset, bytes.size() - m_waitingOffset);
            m_waitingOffset = 0;
        }
    }
    dropWaiting();
}

QByteArray ClientSocket::receiveBytes()
{
    if (!m_active || !m_socket)
        return {};
    const qint64 carried = m_carried.size();
    const qint64 wanted = qBound<qint64>(1, m_socket->bytesAvailable(), MaxReceiveBytes - carried);
    QByteArray bytes = std::exchange(m_carried, {});
    bytes.resize(carried + wanted);
    // Also a read that finds nothing matters: it lets Qt watch the descriptor again.
    const qint64 received = m_socket->read(bytes.data() + carried, wanted);
    if (received < 0 || m_socket->state() != QAbstractSocket::ConnectedState) {
        failLive(SocketError::ConnectionAborted);
        return {};
    }
    bytes.truncate(carried + received);
    return bytes;
}
