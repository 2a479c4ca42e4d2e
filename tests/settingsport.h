#pragma once

#include <QRandomGenerator>
#include <QTcpServer>

namespace TestSupport {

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
