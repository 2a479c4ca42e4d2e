#pragma once

#include "eventlog/event_log_phrases.h"

#include <QString>
#include <QStringView>

// The play list runner's event-log lines, status lines and error boxes: each phrase is written
// here once, and the runner, the feeds, the recorded-run reader, the tests and the phrase table
// that tools match (tests/phrase_table.cpp) take it from here. The texts are a stored format:
// byte for byte as the logs have always had them.
namespace RunnerPhrases {

inline constexpr QStringView PlayListStarted = u"STATUS - Play List Started";
inline constexpr QStringView PlayListStoppedStatus = u"STATUS - Play List Stopped";
inline constexpr QStringView PlayListStopped =
    u"STATUS - cmd_Play_List_StopClick: Play List Stopped";
inline constexpr QStringView CannotRunBox = u"Cannot Run the Play List";
inline constexpr QStringView NotConnectedStatus =
    u"ERROR - Brevanto DI Server is NOT Connected - ignoring playlist event";
inline constexpr QStringView TickHead = u"ERROR - tmr_PlayList_IntervalTimer: ";
inline constexpr QStringView TickNotConnected =
    u"ERROR - tmr_PlayList_IntervalTimer: Brevanto DI Server is NOT Connected";
inline constexpr QStringView TickSentHead = u"STATUS - tmr_PlayList_IntervalTimer - DATA SENT: ";
inline constexpr QStringView DataSentStatusHead = u"STATUS - DATA SENT: ";
inline constexpr QStringView WaitingForAckStatus = u"STATUS - WAITING FOR ACK";
inline constexpr QStringView AckReceived = u"STATUS - sub_TCP_WAIT_FOR_ACK: Received ACK \"*\"";
inline constexpr QStringView AckReceivedStatus = u"STATUS - RECEIVED ACK \"*\"";
inline constexpr QStringView FollowUpHead = u"ERROR - sub_PlayList_for_Tarvex: ";
inline constexpr QStringView RunHead = u"ERROR - sub_Play_List_RUN: ";
inline constexpr QStringView ReplayFinished = u"STATUS - Replay Finished";
inline constexpr QStringView AckTimedOutHead =
    u"STATUS - tmr_PlayList_IntervalTimer - no ACK \"*\" within ";

// The file to play is not there: the box's text, the log's line and the status line.
inline QString fileMissingBox(QStringView path)
{
    return phraseLine({u"ERROR - Cannot find the file: \r\r", path});
}

inline QString fileMissing(QStringView path)
{
    return phraseLine({RunHead, u"Cannot find the file: ", path});
}

inline QString fileMissingStatus(QStringView path)
{
    return phraseLine({u"ERROR - Cannot find the file: ", path});
}

inline QString runFailure(QStringView message)
{
    return phraseLine({RunHead, message});
}

inline QString tickFailure(QStringView message)
{
    return phraseLine({TickHead, message});
}

inline QString tickSent(QStringView line)
{
    return phraseLine({TickSentHead, line});
}

inline QString dataSentStatus(QStringView line)
{
    return phraseLine({DataSentStatusHead, line});
}

inline QString waitForAck(QStringView line)
{
    return phraseLine({u"STATUS - tmr_PlayList_IntervalTimer - WAIT FOR ACK: ", line});
}

// The wait for a "*" given up on; seconds as the run report shows them ("2.5").
inline QString ackTimedOut(QStringView seconds)
{
    return phraseLine({AckTimedOutHead, seconds, u" s: playing on"});
}

inline QString followUpFailure(QStringView message)
{
    return phraseLine({FollowUpHead, message});
}

inline QString replayStarted(QStringView commands)
{
    return phraseLine({u"STATUS - Replay Started: ", commands, u" commands"});
}

} // namespace RunnerPhrases
