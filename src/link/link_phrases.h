#pragma once

#include "eventlog/event_log_phrases.h"

#include <QString>
#include <QStringView>

// The server link's event-log lines and the alternate transports': each phrase is written here
// once, and the link, the feeds, the tests and the phrase table that tools match
// (tests/phrase_table.cpp) take it from here. The texts are a stored format: byte for byte as
// the logs have always had them. The variable parts come in as text (a port as its digits).
namespace LinkPhrases {

inline constexpr QStringView SendHead = u"sub_TD_send_to_server: ";
inline constexpr QStringView CommandSentHead =
    u"STATUS - sub_TD_send_to_server: Command Sent to Server";
// Both reasons' lines begin so.
inline constexpr QStringView CommandNotSentHead =
    u"ERROR - sub_TD_send_to_server: Command NOT Sent to Server";
inline constexpr QStringView StoppedReadingHead =
    u"STATUS - sub_TD_send_to_server: the server has not read for ";
inline constexpr QStringView ConnectHead =
    u"STATUS: skt_TD_TCP_Client_01Connect - Socket Connection: ";
inline constexpr QStringView ReadHead = u"STATUS - skt_TD_TCP_Client_01Read: ";
inline constexpr QStringView DisconnectHead =
    u"STATUS - skt_TD_TCP_Client_01Disconnect: Server Disconnected: ";
inline constexpr QStringView LinkErrorHead =
    u"ERROR - skt_TD_TCP_Client_01Error: Socket Connection: NOT Connected: ";

// The switch's connect, named by the operation that asked for it.
inline QString clientConnected(QStringView operation, QStringView ip, QStringView port)
{
    return phraseLine({u"STATUS: ", operation, u" = Client Connected to: ", ip, u"; ", port});
}

inline QString operationFailed(QStringView operation, QStringView message)
{
    return phraseLine({u"ERROR - ", operation, u": ", message});
}

inline QString connected(QStringView ip)
{
    return phraseLine({ConnectHead, ip, u", IS connected."});
}

inline QString connectedAfterFailure(QStringView ip)
{
    return phraseLine({ConnectHead, ip, u", IS connected after a failure"});
}

inline QString disconnected(QStringView ip)
{
    return phraseLine({DisconnectHead, ip});
}

inline QString linkError(QStringView ip)
{
    return phraseLine({LinkErrorHead, ip});
}

inline QString received(QStringView data)
{
    return phraseLine({ReadHead, data});
}

inline QString commandSent(QStringView ip, QStringView port, QStringView command)
{
    return phraseLine({CommandSentHead, u"; IP: ", ip, u"; Port: ", port, u"; Sent: ", command});
}

// No connection to send on.
inline QString commandNotSent(QStringView ip, QStringView port, QStringView command)
{
    return phraseLine({CommandNotSentHead, u" as NOT ACTIVE; IP: ", ip, u"; Port: ", port,
                       u"; NOT Sent: ", command});
}

// A server that does not read what it has.
inline QString commandNotRead(QStringView ip, QStringView port, QStringView command)
{
    return phraseLine({CommandNotSentHead, u" as NOT READING; IP: ", ip, u"; Port: ", port,
                       u"; NOT Sent: ", command});
}

// The send's failure: the log's line has two spaces after the colon, the error box's one.
inline QString sendFailure(QStringView message)
{
    return phraseLine({u"ERROR - ", SendHead, u" ", message});
}

inline QString sendFailureBox(QStringView message)
{
    return phraseLine({u"ERROR - ", SendHead, message});
}

inline QString stoppedReading(QStringView seconds)
{
    return phraseLine({StoppedReadingHead, seconds, u" s"});
}

inline QString lineTransportFailure(QStringView message)
{
    return phraseLine({u"ERROR - sub_TD_INDY_send_to_server: ", message});
}

inline QString datagramSent(QStringView command)
{
    return phraseLine({u"STATUS - sub_TD_INDY_UDP_send_to_server: ", command});
}

inline QString datagramFailure(QStringView message)
{
    return phraseLine({u"ERROR - sub_TD_INDY_UDP_send_to_server: ", message});
}

} // namespace LinkPhrases
