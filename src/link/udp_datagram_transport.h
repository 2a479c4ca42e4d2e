#pragma once

#include "link/udp_datagram_client.h"

#include <QString>

class EventLog;
class ServerLink;

// The datagram transport of a server link (sub_TD_INDY_UDP_send_to_server): sends a command as
// one ASCII datagram to the server address and port of the link's last connect operation and
// logs it. Blocks until the datagram is handed to the system. Used by the tests only: the
// program sends through the link's socket.
class UdpDatagramTransport
{
public:
    UdpDatagramTransport(const ServerLink &link, EventLog *eventLog)
        : m_link(link), m_eventLog(eventLog)
    {
    }

    // Failures (a host that cannot be resolved, a datagram not sent) are logged, never thrown.
    void send(const QString &command);

private:
    const ServerLink &m_link;
    EventLog *m_eventLog;
    UdpDatagramClient m_client;
};
