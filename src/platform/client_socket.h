#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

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
// Qt folds a reset and an orderly close into one RemoteHostClosedError, so before Qt reads, the
// descriptor is peeked: no bytes means the server closed, ECONNRESET that it reset.
//
// Codes:
//   ConnectionRefusedError                      -> 10061 (connection refused)
//   server closes a live connection             -> no error event, only disconnected()
//   server resets a live connection             -> 10054 (connection reset), then disconnected()
//   a write that fails inside sendBytes()       -> 10053, then disconnected(), before it returns
//   a receive that fails inside receiveBytes()  -> 10053, then disconnected(), before it returns
//   SocketTimeoutError while connecting         -> 10060 (timed out)
//   NetworkError / HostNotFound while connecting -> 10065 (host unreachable)
//   any other error on a live connection        -> 10053 (connection aborted)
//   any other error while connecting            -> 10060
//   empty address                               -> 10049 (address not available)
// If a handler leaves a non-zero code, the socket closes the connection (as after code 0).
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

    // One write of the bytes, flushed towards the peer at once; returns the count taken, or -1
    // when the socket is not active. An empty array writes nothing.
    qint64 sendBytes(const QByteArray &bytes);
    // The bytes available now, at most MaxReceiveBytes.
    QByteArray receiveBytes();
    // Emits readyRead() again, from the event loop, when bytes are still waiting after a
    // reader left them unread.
    void resumeReading();

    static constexpr qint64 MaxReceiveBytes = qint64(256) * 1024;

Q_SIGNALS:
    void connected();
    void disconnected();
    void errorOccurred(int code); // a Windows Sockets error code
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
    void failLive(int code);
    void closeLive();
    template <typename Handler> void outsideOpen(Handler handler);

    QString m_address;
    int m_port = 0;
    QPointer<QTcpSocket> m_socket;
    bool m_active = false;
    bool m_inOpen = false;
    bool m_inSend = false;
    quint64 m_generation = 0;
    QByteArray m_carried; // taken from the system while looking, not yet received
    QString m_attemptAddress;
    int m_attemptPort = 0;
};
