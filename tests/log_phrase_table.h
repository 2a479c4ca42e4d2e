#pragma once

#include "eventlog/event_log_phrases.h"
#include "link/link_phrases.h"
#include "playlist/runner_phrases.h"

#include <QList>
#include <QString>

#include <utility>

// The event-log phrases that tools match (the chaos soak reads them from the file phrase_table
// writes into the build folder), by name, taken from the phrase headers. A variable part is
// written {name}; the soak knows {ip} (up to the next ";"), {port}, {seconds} and {count}
// (digits), and lets any other part run to the end of the line.
inline QList<std::pair<QString, QString>> logPhraseTable()
{
    using namespace LinkPhrases;
    using namespace RunnerPhrases;
    const QString ip = QStringLiteral("{ip}");
    const QString port = QStringLiteral("{port}");
    const QString command = QStringLiteral("{command}");
    const QString message = QStringLiteral("{message}");
    return {
        {QStringLiteral("tick_sent"), tickSent(u"{line}")},
        {QStringLiteral("tick_not_connected"), TickNotConnected.toString()},
        {QStringLiteral("tick_error"), tickFailure(message)},
        {QStringLiteral("play_started"), PlayListStarted.toString()},
        {QStringLiteral("play_stopped"), PlayListStopped.toString()},
        {QStringLiteral("read"), received(u"{data}")},
        {QStringLiteral("ack_received"), AckReceived.toString()},
        {QStringLiteral("connected"), connected(ip)},
        {QStringLiteral("connected_after_failure"), connectedAfterFailure(ip)},
        {QStringLiteral("disconnected"), disconnected(ip)},
        {QStringLiteral("link_error"), linkError(ip)},
        {QStringLiteral("command_sent"), commandSent(ip, port, command)},
        {QStringLiteral("command_not_sent"), commandNotSent(ip, port, command)},
        {QStringLiteral("command_not_read"), commandNotRead(ip, port, command)},
        {QStringLiteral("send_failure"), sendFailure(message)},
        {QStringLiteral("clean_up_found"), EventLogPhrases::cleanUpFound(u"{count}")},
        {QStringLiteral("search_failure"), phraseLine({EventLogPhrases::SearchFilesHead, message})},
        {QStringLiteral("search_exception"), EventLogPhrases::searchException(message)},
        {QStringLiteral("server_stopped_reading"), stoppedReading(u"{seconds}")},
        {QStringLiteral("write_event_error"),
         phraseLine({EventLogPhrases::WriteEventHead, message})},
    };
}
