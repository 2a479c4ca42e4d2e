#pragma once

#include "playlist/playlist_runner.h"

#include <QStringList>

// Stands in for the main window: a connected flag, a record of sends and status lines, and
// the two live settings.
class FakePlayListHost : public PlayListHost
{
public:
    bool connected = true;
    int interval = 3;
    bool waitAck = false;
    QStringList sent;
    QStringList status;

    bool serverConnected() override { return connected; }
    void sendToServer(const QString &command) override { sent.append(command); }
    int playListIntervalSeconds() override { return interval; }
    bool waitForAcknowledgement() override { return waitAck; }
    void writeStatus(const QString &text) override { status.append(text); }
};
