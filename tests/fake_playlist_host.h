#pragma once

#include "playlist/playlist_runner.h"

#include <QStringList>

// Stands in for the play session: a connected flag, a record of sends and status lines, the
// two live settings, and sends that all go out or all fail.
class FakePlayListHost : public PlayListHost
{
public:
    bool connected = true;
    int interval = 3;
    bool waitAck = false;
    bool sendsFail = false;
    QStringList sent;
    QStringList status;

    bool serverConnected() override { return connected; }
    bool sendToServer(const QString &command) override
    {
        sent.append(command);
        return !sendsFail;
    }
    int playListIntervalSeconds() override { return interval; }
    bool waitForAcknowledgement() override { return waitAck; }
    void writeStatus(const QString &text) override { status.append(text); }
};
