#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>

class QTcpSocket;

// A non-blocking TCP client socket with the events and rules the server link relies on:
//
// 1. Address (dotted-decimal IPv4, no host-name lookup), port and an active state, false at
//    creation. Address and port are changed only while inactive.
// 2. open() on an inactive socket starts a connection attempt and returns at once; the socket
//    is still inactive on return. open() on an active socket does nothing. open() while an
//    attempt is under way keeps that attempt when it goes to the same address and port, else
//    drops it silently and starts a new one.
// 3. connected() arrives later from the event loop when the attempt succeeds; from then on the
//    socket is active.
// 4. disconnected() arrives when an open connection ends: the server closes it, the socket is
//    closed, or a send or receive on it fails. From then on the socket is inactive. A reset by
//    the server comes as errorOccurred() with 10054 first (rule 6).
// 5. close() on an active socket closes the connection and emits disconnected() before it
//    returns. close() during an attempt drops the attempt silently. close() on an idle
//    inactive socket does nothing.
// 6. errorOccurred() reports a failure noticed in the background with a Windows Sockets code.
//    A failed attempt leaves the socket inactive without disconnected(). After an error on a
//    live connection the socket closes the connection itself (disconnected()) if it is still
//    open once the handlers have run.
// 7. An empty address: errorOccurred() then disconnected() arrive before open() returns, and
//    open() succeeds. An address that is not dotted-decimal IPv4, or a port outside 1..65535:
//    disconnected() arrives and open() throws Failure with a message.
// 8. Every signal is emitted on the GUI thread, from the event loop or from inside open()/close().
//
// Reading: the socket keeps no buffer of its own. readyRead() says that bytes (at least one)
// wait in the system's buffer; receiveBytes() takes at most MaxReceiveBytes of them. Bytes not
// taken stay with the system, so a reader that stops taking them holds the server back through
// TCP's flow control instead of buffering without limit; resumeReading() brings readyRead()
// back for them. Between receives the event loop runs, so a flood never starves the timers.
//
// Writing: sendBytes() takes a whole write or nothing. What is taken is handed to the system in
// pieces of WriteChunkBytes, straight from the caller's array (held, not copied), as fast as the
// system takes them but at most a megabyte per turn of the event loop; Qt's own write buffer
// never holds more than one piece. At most
// MaxUnsentBytes wait here for the system; a write that would go over is refused with
// SendResult::Full, except that a socket with nothing waiting takes any one write whole (so the
// bound is MaxUnsentBytes or the longest single write, whichever is larger). A server that stops
// reading therefore costs a bounded amount of memory, and the caller learns of each write it
// refused. An orderly close still hands what waits to the system, for the linger.
//
// How a reset is told apart from an orderly close is the platform's part (socket_peek.h).
//
// Codes (SocketError):
//   ConnectionRefusedError                      -> ConnectionRefused (10061)
//   server closes a live connection             -> no error event, only disconnected()
//   server resets a live connection             -> ConnectionReset (10054), then disconnected()
//   a write that fails inside sendBytes()       -> ConnectionAborted (10053), then disconnected(),
//                                                  before it returns
//   a receive that fails inside receiveBytes()  -> ConnectionAborted, then disconnected(), before
//                                                  it returns
//   SocketTimeoutError while connecting         -> TimedOut (10060)
//   NetworkError / HostNotFound while connecting -> HostUnreachable (10065)
//   any other error on a live connection        -> ConnectionAborted
//   any other error while connecting            -> TimedOut
//   empty address                               -> AddressNotAvailable (10049)
// If a handler leaves a non-zero code, the socket closes the connection (as after code 0).

// The Windows Sockets error numbers the error event carries on every platform; the server link
// decides by them.
enum class SocketError : int {
    AddressNotAvailable = 10049, // WSAEADDRNOTAVAIL
    ConnectionAborted = 10053,   // WSAECONNABORTED
    ConnectionReset = 10054,     // WSAECONNRESET
    TimedOut = 10060,            // WSAETIMEDOUT
    ConnectionRefused = 10061,   // WSAECONNREFUSED
    HostUnreachable = 10065,     // WSAEHOSTUNREACH
};

class ClientSocket : public QObject
{
    Q_OBJECT
public:
    explicit ClientSocket(QObject *parent = nullptr);
    // Closes an open connection without emitting disconnected().
    ~ClientSocket() override;

    QString address() const { return m_address; }
    void setAddress(const QString &address);
    int port() const { return m_port; }
    void setPort(int port);

    bool isActive() const;
    bool isConnecting() const;

    void open();
    void close();

    enum class SendResult {
        Taken,     // all of it: handed to the system or waiting for it (an empty array too)
        NotActive, // nothing: no connection
        Full,      // nothing: too much waits already for a server that does not read
    };
    // One write of the bytes, handed towards the peer at once as far as the system takes them.
    SendResult sendBytes(const QByteArray &bytes);
    // Bytes taken by sendBytes() and not yet handed to the system.
    qint64 unsentBytes() const;
    // How long the unsent bytes have waited without the system taking any of them; -1 when
    // nothing waits.
    qint64 msSinceWriteProgress() const;
    // The bytes available now, at most MaxReceiveBytes.
    QByteArray receiveBytes();
    // Emits readyRead() again, from the event loop, when bytes are still waiting after a
    // reader left them unread.
    void resumeReading();

    static constexpr qint64 MaxReceiveBytes = qint64(256) * 1024;
    // Thousands of real feed lines (each under a kilobyte), so a server that is only slow never
    // meets it, yet little enough that a server that never reads leaves memory flat.
    static constexpr qint64 MaxUnsentBytes = qint64(4) * 1024 * 1024;
    static constexpr qint64 WriteChunkBytes = qint64(64) * 1024;

Q_SIGNALS:
    void connected();
    void disconnected();
    void errorOccurred(SocketError code);
    void readyRead();

private:
    void startAttempt(quint32 ipv4);
    // Lets go of the socket: no more events from it, the link inactive. Returns it, or null.
    QTcpSocket *detachSocket();
    void dropSocket();
    void handleConnected();
    void handleSocketError(int qtError);
    void handleSocketDisconnected();
    void handleReadable();
    // After a failure on a live connection: the error event, then the close unless a handler
    // closed already.
    void failLive(SocketError code);
    // Hands waiting bytes to the system while it takes them without Qt buffering more than a
    // piece.
    void writeWaiting();
    void dropWaiting();
    // At an orderly close: what still waits goes to Qt's buffer, for the linger.
    void handWaitingToQt(QTcpSocket *socket);
    void closeLive();
    template <typename Handler> void outsideOpen(Handler handler);

    QString m_address;
    int m_port = 0;
    QPointer<QTcpSocket> m_socket;
    bool m_active = false;
    bool m_inOpen = false;
    bool m_inSend = false;
    bool m_writing = false;
    bool m_nextTurnScheduled = false;
    std::deque<QByteArray> m_waiting; // taken by sendBytes(), not yet given to Qt
    qint64 m_waitingOffset = 0;       // of m_waiting.front(), already given to Qt
    qint64 m_waitingBytes = 0;
    QElapsedTimer m_lastWriteProgress;
    quint64 m_generation = 0;
    QByteArray m_carried; // taken from the system while looking, not yet received
    QString m_attemptAddress;
    int m_attemptPort = 0;
};
