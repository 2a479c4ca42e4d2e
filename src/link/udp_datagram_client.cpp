#include "udp_datagram_client.h"

#include "platform/failure.h"
#include "tcp_line_client.h"

#include <QHostAddress>
#include <QUdpSocket>

UdpDatagramClient::UdpDatagramClient() = default;

UdpDatagramClient::~UdpDatagramClient() = default;

void UdpDatagramClient::send(const QString &text)
{
    const QHostAddress address = resolveIPv4(m_host);
    if (!m_socket) {
        m_socket = std::make_unique<QUdpSocket>();
        // Bind to an IPv4 port of our own so the datagram never goes out over a dual-stack socket.
        if (!m_socket->bind(QHostAddress::AnyIPv4, 0)) {
            const QString message = m_socket->errorString();
            m_socket.reset();
            throw Failure(message);
        }
    }
    const QByteArray datagram = toAscii7(text);
    // writeDatagram hands the bytes to the system before it returns; there is nothing to wait for.
    if (m_socket->writeDatagram(datagram, address, m_port) != datagram.size())
        throw Failure(m_socket->errorString());
}
