/*
 * Sends a command over the kept connection, reconnecting when needed, and turns success or a
 * Failure into one event log entry.
 */
#include "tcp_line_transport.h"

#include "eventlog/event_log.h"
#include "link/link_phrases.h"
#include "link/logged_data.h"
#include "link/server_link.h"
#include "platform/failure.h"

void TcpLineTransport::send(const QString &command)
{
    QString text;
    try {
        const QString address = m_link.serverAddress();
        const int port = m_link.serverPort();
        // The old connection goes before the client gets its new host and port: isConnected()
        // looks only at the socket and would accept the former peer.
        if (m_client.host() != address || int(m_client.port()) != port)
            m_client.disconnectFromServer();
        if (!m_client.isConnected()) {
            m_client.setHost(address);
            m_client.setPort(quint16(port));
            m_client.connectToServer();
        }
        m_client.writeLine(command);
        text = LinkPhrases::commandSent(m_client.host(), QString::number(m_client.port()),
                                        LoggedData::ofCommand(command));
    } catch (const Failure &failure) {
        text = LinkPhrases::lineTransportFailure(failure.message());
    }
    if (m_eventLog)
        m_eventLog->addEvent(text);
}
