/*
 * Pins the exact wording of the log, status and message box phrases. phraseIsTheStoredText_data
 * gathers the actual texts in two ways, by looking names up in logPhraseTable() and by calling the
 * phrase headers directly with placeholders as arguments, and pairs each with the literal spelled
 * out here. phraseIsTheStoredText then compares one pair per row. tableNamesEachToolPhraseOnce
 * holds the row names of the table against ToolPhrases, so a phrase added to, dropped from or
 * moved in just one of them fails.
 */
#include "app/app_phrases.h"
#include "core/session_phrases.h"
#include "eventlog/event_log_phrases.h"
#include "link/link_phrases.h"
#include "log_phrase_table.h"
#include "playlist/runner_phrases.h"

#include <QTest>

#include <utility>

// The one place the tests spell out the stored phrases: every other test takes them from the
// phrase headers, so a changed byte in a phrase fails here, by the phrase's name.
class TestLogPhrases : public QObject
{
    Q_OBJECT

private slots:
    void phraseIsTheStoredText_data();
    void phraseIsTheStoredText();
    void tableNamesEachToolPhraseOnce();
};

namespace {

// The table that tools match, as the build writes it.
// clang-format off
const std::pair<const char *, const char *> ToolPhrases[] = {
    {"tick_sent", "STATUS - tmr_PlayList_IntervalTimer - DATA SENT: {line}"},
    {"tick_not_connected", "ERROR - tmr_PlayList_IntervalTimer: Brevanto DI Server is NOT Connected"},
    {"tick_error", "ERROR - tmr_PlayList_IntervalTimer: {message}"},
    {"play_started", "STATUS - Play List Started"},
    {"play_stopped", "STATUS - cmd_Play_List_StopClick: Play List Stopped"},
    {"read", "STATUS - skt_TD_TCP_Client_01Read: {data}"},
    {"ack_received", "STATUS - sub_TCP_WAIT_FOR_ACK: Received ACK \"*\""},
    {"connected", "STATUS: skt_TD_TCP_Client_01Connect - Socket Connection: {ip}, IS connected."},
    {"connected_after_failure", "STATUS: skt_TD_TCP_Client_01Connect - Socket Connection: {ip}, IS connected after a failure"},
    {"disconnected", "STATUS - skt_TD_TCP_Client_01Disconnect: Server Disconnected: {ip}"},
    {"link_error", "ERROR - skt_TD_TCP_Client_01Error: Socket Connection: NOT Connected: {ip}"},
    {"command_sent", "STATUS - sub_TD_send_to_server: Command Sent to Server; IP: {ip}; Port: {port}; Sent: {command}"},
    {"command_not_sent", "ERROR - sub_TD_send_to_server: Command NOT Sent to Server as NOT ACTIVE; IP: {ip}; Port: {port}; NOT Sent: {command}"},
    {"command_not_read", "ERROR - sub_TD_send_to_server: Command NOT Sent to Server as NOT READING; IP: {ip}; Port: {port}; NOT Sent: {command}"},
    {"send_failure", "ERROR - sub_TD_send_to_server:  {message}"},
    {"clean_up_found", "STATUS - subClearErrorLog [Found]: {count} Files"},
    {"search_failure", "ERROR - subSearchFiles: {message}"},
    {"search_exception", "ERROR - subSearchFiles [Exception]: {message}"},
    {"server_stopped_reading", "STATUS - sub_TD_send_to_server: the server has not read for {seconds} s"},
    {"write_event_error", "ERROR - WriteEvent: {message}"},
};
// clang-format on

QString toolPhrase(const QString &name)
{
    // The first row with the name wins, so a second row of the same name goes unnoticed here;
    // tableNamesEachToolPhraseOnce is what catches it.
    for (const auto &[rowName, text] : logPhraseTable()) {
        if (rowName == name)
            return text;
    }
    // An unknown name gives a null string, which differs from every text in ToolPhrases, so a
    // missing row fails under its own name instead of stopping the run.
    return QString();
}

} // namespace

// clang-format off
void TestLogPhrases::phraseIsTheStoredText_data()
{
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<QString>("stored");

    // The phrase name doubles as the row's tag, which is what Qt Test prints on a failure. The
    // order of ToolPhrases does not matter to these rows, but it does to
    // tableNamesEachToolPhraseOnce.
    for (const auto &[name, stored] : ToolPhrases)
        QTest::newRow(name) << toolPhrase(QString::fromLatin1(name)) << QString::fromUtf8(stored);

    // The others, their variable parts written as the table writes them.
    const auto row = [](const char *name, const QString &phrase, const char *stored) {
        QTest::newRow(name) << phrase << QString::fromUtf8(stored);
    };
    using namespace RunnerPhrases;
    // Fixed phrases are turned into a QString so that they fit the same parameter as the ones
    // built by a function. This text is the short form; the play_stopped row above carries a
    // longer one, and the two must not be merged.
    row("runner: stopped status", PlayListStoppedStatus.toString(), "STATUS - Play List Stopped");
    row("runner: cannot run box", CannotRunBox.toString(), "Cannot Run the Play List");
    row("runner: not connected status", NotConnectedStatus.toString(), "ERROR - Brevanto DI Server is NOT Connected - ignoring playlist event");
    // Passing the placeholder itself as the argument gives the template back:
    // dataSentStatus(u"{line}") must yield "STATUS - DATA SENT: {line}". That checks the fixed
    // words and the place where the argument lands in one go.
    row("runner: data sent status", dataSentStatus(u"{line}"), "STATUS - DATA SENT: {line}");
    row("runner: waiting status", WaitingForAckStatus.toString(), "STATUS - WAITING FOR ACK");
    row("runner: wait for ack", waitForAck(u"{line}"), "STATUS - tmr_PlayList_IntervalTimer - WAIT FOR ACK: {line}");
    row("runner: ack status", AckReceivedStatus.toString(), "STATUS - RECEIVED ACK \"*\"");
    row("runner: ack timed out", ackTimedOut(u"{seconds}"), "STATUS - tmr_PlayList_IntervalTimer - no ACK \"*\" within {seconds} s: playing on");
    row("runner: follow-up failure", followUpFailure(u"{message}"), "ERROR - sub_PlayList_for_Tarvex: {message}");
    // The break before the path is two carriage returns with no line feed; a phrase using \n would
    // fail.
    row("runner: file missing box", fileMissingBox(u"{path}"), "ERROR - Cannot find the file: \r\r{path}");
    row("runner: file missing", fileMissing(u"{path}"), "ERROR - sub_Play_List_RUN: Cannot find the file: {path}");
    row("runner: file missing status", fileMissingStatus(u"{path}"), "ERROR - Cannot find the file: {path}");
    row("runner: run failure", runFailure(u"{message}"), "ERROR - sub_Play_List_RUN: {message}");
    row("runner: replay started", replayStarted(u"{commands}"), "STATUS - Replay Started: {commands} commands");
    row("runner: replay finished", ReplayFinished.toString(), "STATUS - Replay Finished");
    using namespace LinkPhrases;
    row("link: client connected", clientConnected(u"{operation}", u"{ip}", u"{port}"), "STATUS: {operation} = Client Connected to: {ip}; {port}");
    row("link: operation failed", operationFailed(u"{operation}", u"{message}"), "ERROR - {operation}: {message}");
    // One space follows the colon here, while the send_failure row in ToolPhrases has two. Both
    // spellings are pinned, so tidying either one breaks a row.
    row("link: send failure box", sendFailureBox(u"{message}"), "ERROR - sub_TD_send_to_server: {message}");
    row("link: line transport failure", lineTransportFailure(u"{message}"), "ERROR - sub_TD_INDY_send_to_server: {message}");
    row("link: datagram sent", datagramSent(u"{command}"), "STATUS - sub_TD_INDY_UDP_send_to_server: {command}");
    row("link: datagram failure", datagramFailure(u"{message}"), "ERROR - sub_TD_INDY_UDP_send_to_server: {message}");
    using namespace EventLogPhrases;
    row("event log: lines dropped", linesDropped(u"{count}"), "ERROR - subErrorLog: {count} messages dropped, the event log queue was full");
    row("event log: no writer", noWriter(u"{lines}"), "ERROR - tmrWriteLogTimer: no writer could be started, {lines} event log lines lost");
    row("event log: write lost", writeLost(u"{problem}", u"{lines}"), "ERROR - WriteEvent: {problem}, {lines} event log lines lost");
    row("event log: write kept", writeKept(u"{problem}", u"{lines}"), "ERROR - WriteEvent: {problem}, {lines} event log lines kept for a later write");
    // With several arguments, the distinct placeholders also show up a swap: exchanging first and
    // last would read "between {last} and {first}".
    row("event log: lost between", linesLostBetween(u"{lines}", u"{first}", u"{last}"), "ERROR - WriteEvent: {lines} event log lines lost between {first} and {last}");
    row("clean-up: not deleted", notDeleted(u"{path}"), "ERROR - subSearchFiles: {path} could not be deleted");
    // logsDeleted takes a number, so real counts stand in for a placeholder. 1 selects "Log has"
    // and 0 selects "Logs have", which covers both wordings.
    row("clean-up: one deleted", logsDeleted(1), "1 Event Log has been deleted.");
    row("clean-up: several deleted", logsDeleted(0), "0 Event Logs have been deleted.");
    row("clean-up: not enabled", NotEnabled.toString(), "Event Logs are not enabled.");
    row("session: sample play list", SessionPhrases::samplePlayList(u"{sample}", u"{path}"), "STATUS - A sample play list is {sample}: copy it to {path}");
    row("window: indicator connected", AppPhrases::IndicatorConnected.toString(), "Brevanto DI Server Connected");
    row("window: indicator not connected", AppPhrases::IndicatorNotConnected.toString(), "Brevanto DI Server NOT Connected");
    row("window: no viewer", AppPhrases::noViewer(u"{path}"), "Event Logs: no viewer could be started for {path}");
}
// clang-format on

void TestLogPhrases::phraseIsTheStoredText()
{
    QFETCH(QString, phrase);
    QFETCH(QString, stored);
    // The comparison is exact, down to case, double spaces and control characters.
    QCOMPARE(phrase, stored);
}

// Compares the names as whole lists, position by position. A duplicate in the table makes its list
// longer and a reordered row shifts the names, so either one fails, although the lookup by name in
// toolPhrase would still succeed.
void TestLogPhrases::tableNamesEachToolPhraseOnce()
{
    QStringList names;
    for (const auto &row : logPhraseTable())
        names.append(row.first);
    QStringList pinned;
    for (const auto &row : ToolPhrases)
        pinned.append(QString::fromLatin1(row.first));
    QCOMPARE(names, pinned);
}

QTEST_GUILESS_MAIN(TestLogPhrases)
#include "tst_log_phrases.moc"
