#pragma once

#include <QString>
#include <memory>

class QUdpSocket;

// Sends one datagram per command: the text as 7-bit ASCII (see toAscii7), nothing added.
// A host name is resolved. Blocks the calling thread until the bytes are handed over. Used by
// UdpDatagramTransport.
class UdpDatagramClient
{
public:
    UdpDatagramClient();
    ~UdpDatagramClient();

    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }

    // Throws Failure when the host cannot be resolved or the datagram is not sent.
    void send(const QString &text);

private:
    QString m_host;
    quint16 m_port = 0;
    std::unique_ptr<QUdpSocket> m_socket;
};
