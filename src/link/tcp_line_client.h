#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QHostAddress;
class QTcpSocket;

// Text to 7-bit ASCII for the line and datagram transports: every character above 127
// becomes one "?" (a character outside the BMP also gives a single "?").
QByteArray toAscii7(const QString &text);

// The IPv4 address of a host name or dotted address, looked up if needed (blocking).
// Throws Failure when the host is empty, cannot be resolved or has no IPv4 address.
QHostAddress resolveIPv4(const QString &host);

// A blocking line client: connects with a 3000 ms timeout over IPv4 (a host name is
// resolved), keeps the connection open between sends and writes each command as ASCII
// followed by CR LF. Nothing is ever read. Used from the GUI thread, which it blocks, by
// TcpLineTransport.
class TcpLineClient
{
public:
    TcpLineClient();
    ~TcpLineClient();

    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    int connectTimeoutMs() const { return m_connectTimeoutMs; }
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }

    // Also notices a peer that closed the connection since the last call: the client is then
    // no longer connected, so the next send connects anew instead of writing into a dead line.
    bool isConnected() const;
    // Throws Failure when the host is empty or the connection is not made in time.
    void connectToServer();
    void disconnectFromServer();
    // Throws Failure when the write fails.
    void writeLine(const QString &text);

private:
    void dropIfPeerClosed() const;

    QString m_host;
    quint16 m_port = 9090;
    int m_connectTimeoutMs = 3000;
    std::unique_ptr<QTcpSocket> m_socket;
};
