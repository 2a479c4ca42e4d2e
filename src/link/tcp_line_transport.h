#pragma once

#include "link/tcp_line_client.h"

#include <QString>

class EventLog;
class ServerLink;

// The line transport of a server link (sub_TD_INDY_send_to_server): sends a command as one
// ASCII line with CR LF over a blocking TCP client of its own, to the server address and port of
// the link's last connect operation, and logs it as the link's own send does. Keeps its
// connection between sends and makes a new one when the link's server has changed. Blocks the
// GUI thread up to the client's timeouts. Used by the tests only: the program sends through the
// link's socket.
class TcpLineTransport
{
public:
    TcpLineTransport(const ServerLink &link, EventLog *eventLog)
        : m_link(link), m_eventLog(eventLog)
    {
    }

    // Failures (no connection within 3000 ms, a failed write) are logged, never thrown.
    void send(const QString &command);

private:
    const ServerLink &m_link;
    EventLog *m_eventLog;
    TcpLineClient m_client;
};
