#include "tcp_line_transport.h"

#include "eventlog/event_log.h"
#include "link/logged_data.h"
#include "link/server_link.h"
#include "platform/failure.h"

void TcpLineTransport::send(const QString &command)
{
    QString text;
    try {
        const QString address = m_link.serverAddress();
        const int port = m_link.serverPort();
        if (m_client.host() != address || int(m_client.port()) != port)
            m_client.disconnectFromServer();
        if (!m_client.isConnected()) {
            m_client.setHost(address);
            m_client.setPort(quint16(port));
            m_client.connectToServer();
        }
        m_client.writeLine(command);
        text = QStringLiteral("STATUS - sub_TD_send_to_server: Command Sent to Server; IP: ") +
               m_client.host() + QStringLiteral("; Port: ") + QString::number(m_client.port()) +
               QStringLiteral("; Sent: ") + LoggedData::ofCommand(command);
    } catch (const Failure &failure) {
        text = QStringLiteral("ERROR - sub_TD_INDY_send_to_server: ") + failure.message();
    }
    if (m_eventLog)
        m_eventLog->addEvent(text);
}
