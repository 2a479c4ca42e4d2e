#include "udp_datagram_transport.h"

#include "eventlog/event_log.h"
#include "link/logged_data.h"
#include "link/server_link.h"
#include "platform/failure.h"

void UdpDatagramTransport::send(const QString &command)
{
    QString text;
    try {
        m_client.setHost(m_link.serverAddress());
        m_client.setPort(quint16(m_link.serverPort()));
        m_client.send(command);
        text = QStringLiteral("STATUS - sub_TD_INDY_UDP_send_to_server: ") +
               LoggedData::ofCommand(command);
    } catch (const Failure &failure) {
        text = QStringLiteral("ERROR - sub_TD_INDY_UDP_send_to_server: ") + failure.message();
    }
    if (m_eventLog)
        m_eventLog->addEvent(text);
}
