#pragma once

#include <QRandomGenerator>
#include <QTcpServer>

// Loopback ports for the tests.
namespace TestSupport {

// A port on which nothing listens: taken from a server that is closed again. 0 when no port
// could be had.
inline quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// The port field takes 0 to 9999, so servers the program is pointed at through its settings
// listen on a free loopback port below 10000. Returns false when none could be had.
inline bool listenOnSettingsPort(QTcpServer &server)
{
    const int start = 2000 + int(QRandomGenerator::global()->bounded(7000));
    for (int i = 0; i < 7999; ++i) {
        const int port = 2000 + (start - 2000 + i) % 7999;
        if (server.listen(QHostAddress::LocalHost, quint16(port)))
            return true;
    }
    return false;
}

} // namespace TestSupport
