#pragma once

#include "link/server_link.h"
#include "playlist/playlist_runner.h"

#include <QDir>
#include <QFile>

#include <cstdio>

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

// Writes the runner benches' play list, one short results line, into folder; says why on
// stderr and returns false when it cannot.
inline bool writeOneLinePlayList(const QString &folder)
{
    QFile file(QDir(folder).filePath(PlayListRunner::PlayListFileName));
    if (file.open(QIODevice::WriteOnly) &&
        file.write("1,2026,GEN,Statewide,Precincts Reporting,0412,1287\r\n") >= 0 && file.flush())
        return true;
    std::fprintf(stderr, "cannot write the play list: %s\n", qPrintable(file.errorString()));
    return false;
}
