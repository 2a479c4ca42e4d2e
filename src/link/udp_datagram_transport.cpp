/*
 * Copies the link's address and port into the client before each send and logs the outcome as one
 * event.
 */
#include "udp_datagram_transport.h"

#include "eventlog/event_log.h"
#include "link/link_phrases.h"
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
        text = LinkPhrases::datagramSent(LoggedData::ofCommand(command));
    } catch (const Failure &failure) {
        text = LinkPhrases::datagramFailure(failure.message());
    }
    // Without an event log the datagram is still sent; only the entry is skipped.
    if (m_eventLog)
        m_eventLog->addEvent(text);
}
