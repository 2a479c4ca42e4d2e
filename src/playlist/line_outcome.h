#pragma once

#include <QtGlobal>

// What became of one play list line on the wire, as the play list runner reports it: the only
// account of a line that the run report, the Play List window's table and the trace keep.
// Every line handed to the link ends in Sent or NotSent, every follow-up in FollowUpSent or
// FollowUpNotSent; each "*" taken is one Acknowledged; a tick that found the link down is one
// NotConnected, a late tick's skipped lines one Missed. With an acknowledgement timeout set, a
// wait for "*" that ran out is one AcknowledgementTimedOut.
struct LineOutcome
{
    enum class Kind {
        Sent,            // the link wrote the line ("Command Sent")
        NotSent,         // the link could not ("NOT Sent")
        FollowUpSent,    // the "200" or "201" after the line
        FollowUpNotSent, // the same, not written
        Acknowledged,    // a "*" from the server
        NotConnected,    // a tick found the link down: line is the one due, tried again later
        Missed,          // a late tick skipped missed lines due by the schedule
        AcknowledgementTimedOut, // no "*" within the timeout: the list plays on
    };

    Kind kind = Kind::Sent;
    // The play list line, counted from 1; 0 for none (Missed, or a "*" before any line went
    // out). For Acknowledged, the line sent last.
    int line = 0;
    // Sent, NotSent: this send waits for a "*". Acknowledged with a latency: the line
    // answered had waited for it.
    bool waitsForAcknowledgement = false;
    // FollowUpSent, FollowUpNotSent: the follow-up command, 200 or 201. Acknowledged: the
    // follow-up this "*" answers (the first "*" since the follow-up's write that came after
    // the line's own answer); 0 when it answers no follow-up.
    int followUpCommand = 0;
    // Acknowledged with a followUpCommand: from the follow-up's write to this "*".
    qint64 followUpLatencyUs = -1;
    // Acknowledged: from the write of the line sent last to this "*", when this is the first
    // "*" since that write; -1 otherwise (a follow-up's "*", an answer nobody waited for).
    qint64 latencyUs = -1;
    // Missed: how many lines.
    qint64 missed = 0;
    // AcknowledgementTimedOut: the timeout that ran out, in milliseconds; line is the line
    // the stalled tick played (0 for an empty list).
    qint64 timeoutMs = 0;
};
