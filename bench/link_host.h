#pragma once

#include "link/server_link.h"
#include "playlist/playlist_runner.h"

// A runner's host that sends through a real link, with the settings the Properties dialog
// gives by default: timed mode, 3 s.
class LinkHost : public PlayListHost
{
public:
    explicit LinkHost(ServerLink *link) : m_link(link) {}
    bool serverConnected() override { return m_link->isConnected(); }
    bool sendToServer(const QString &command) override
    {
        bool sent = false;
        const QMetaObject::Connection outcome =
            QObject::connect(m_link, &ServerLink::commandSent, [&sent] { sent = true; });
        m_link->sendToServer(command);
        QObject::disconnect(outcome);
        return sent;
    }
    int playListIntervalSeconds() override { return 3; }
    bool waitForAcknowledgement() override { return false; }
    void writeStatus(const QString &) override {}

private:
    ServerLink *m_link;
};
