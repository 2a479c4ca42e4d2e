#pragma once

#include <QByteArray>
#include <QString>

// Small helpers shared by the tests.
namespace TestSupport {

inline QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("BREVANTO_SOURCE_DIR"));
}
inline QString binaryDir()
{
    return QString::fromLocal8Bit(qgetenv("BREVANTO_BINARY_DIR"));
}

// A settings file that points the program at a loopback server and plays every 3 seconds.
inline QByteArray playSettings(quint16 port, bool waitAck)
{
    return "[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=" + QByteArray::number(port) +
           "\r\nEnable=1\r\n[PlayList]\r\nInterval=3\r\nWaitACK=" + (waitAck ? "1" : "0") + "\r\n";
}

} // namespace TestSupport
