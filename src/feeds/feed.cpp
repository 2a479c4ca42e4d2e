#include "feed.h"

#include "feed_plan.h"
#include "link/link_phrases.h"
#include "platform/code_page.h"
#include "platform/failure.h"
#include "playlist/follow_up_rule.h"
#include "playlist/playlist_runner.h"
#include "playlist/replay_schedule.h"
#include "playlist/runner_phrases.h"

#include <algorithm>
#include <utility>

Feed::Feed(int number, const FeedPlan &plan, FeedHost *host, QObject *parent)
    : QObject(parent), m_number(number), m_plan(plan), m_host(host), m_socket(this)
{
    m_socket.setAddress(plan.address);
    m_socket.setPort(plan.port);
    connect(&m_socket, &ClientSocket::connected, this,
            [this] { m_host->feedConnectionChanged(m_number, true); });
    connect(&m_socket, &ClientSocket::disconnected, this,
            [this] { m_host->feedConnectionChanged(m_number, false); });
    connect(&m_socket, &ClientSocket::readyRead, this, &Feed::takeData);
}

void Feed::connectToServer()
{
    if (m_socket.isActive() || m_socket.isConnecting())
        return;
    try {
        m_socket.open();
    } catch (const Failure &failure) {
        m_host->feedLog(m_number, QStringLiteral("ERROR - Feed connect: ") + failure.message());
    }
}

void Feed::start(Clock::time_point firstDue)
{
    m_active = true;
    m_position = m_plan.startIndex - 1;
    if (m_plan.schedule) {
        m_position = -1;
        m_replayNext = 0;
        m_replayStart = firstDue;
        armReplay(false); // an empty recording finishes here
        return;
    }
    m_host->feedDueAt(m_number, firstDue);
}

void Feed::stop()
{
    m_active = false;
    m_socket.close();
}

void Feed::emitOutcome(LineOutcome::Kind kind, int line)
{
    LineOutcome outcome;
    outcome.kind = kind;
    outcome.line = line;
    m_host->feedOutcome(m_number, outcome);
}

void Feed::tick(Clock::time_point due, Clock::time_point now)
{
    if (!m_active)
        return;
    m_report.tickLateness(std::chrono::duration_cast<std::chrono::microseconds>(now - due).count());
    if (m_plan.schedule)
        replayTick(now);
    else
        playTick(due, now);
}

void Feed::playTick(Clock::time_point due, Clock::time_point now)
{
    const qint64 latenessUs =
        std::chrono::duration_cast<std::chrono::microseconds>(now - due).count();
    const qint64 intervalMs = m_plan.nextDelayMs();
    const auto interval = std::chrono::milliseconds(intervalMs);
    const qint64 lines = m_plan.lines.size();

    // A late slot skips the ones it came too late for, as the runner's timer does.
    const qint64 missed = PlayListRunner::ticksMissedBy(latenessUs, intervalMs);
    const auto nextDue = due + interval * (missed + 1);

    if (!m_socket.isActive()) {
        m_host->feedLog(m_number, RunnerPhrases::TickNotConnected.toString());
        emitOutcome(LineOutcome::Kind::NotConnected,
                    lines > 0 ? int((m_position + 1) % lines) + 1 : 0);
        if (missed > 0 && lines > 0) {
            LineOutcome outcome;
            outcome.kind = LineOutcome::Kind::Missed;
            outcome.missed = missed;
            m_host->feedOutcome(m_number, outcome);
        }
        connectToServer();
        m_host->feedDueAt(m_number, nextDue);
        return;
    }
    if (lines == 0)
        return;
    if (!m_plan.waitForAcknowledgement && missed > 0) {
        LineOutcome outcome;
        outcome.kind = LineOutcome::Kind::Missed;
        outcome.missed = missed;
        m_host->feedOutcome(m_number, outcome);
    }
    m_position = int((m_position + 1) % lines);
    const bool waiting = sendLine(m_plan.lines.at(m_position), m_position + 1);
    // Waiting, the next slot is set by the "*" (or its timeout); a line that did not go out
    // gets no "*": the slot after it comes on the interval.
    if (!m_plan.waitForAcknowledgement)
        m_host->feedDueAt(m_number, nextDue);
    else if (waiting)
        awaitAcknowledgement();
    else if (m_active)
        m_host->feedDueAt(m_number, Clock::now() + interval);
}

void Feed::replayTick(Clock::time_point now)
{
    const LineSchedule &schedule = *m_plan.schedule;
    const qsizetype index = m_replayNext++;
    const int lineNumber = schedule.lineNumberAt(index);
    if (!m_socket.isActive()) {
        m_host->feedLog(m_number, RunnerPhrases::TickNotConnected.toString());
        emitOutcome(LineOutcome::Kind::NotConnected, lineNumber);
        connectToServer();
        if (index == 0) {
            // Nothing went out yet: the recorded run starts with the connection, the first
            // command tried again a second later.
            m_replayNext = 0;
            m_replayStart = now + std::chrono::milliseconds(PlayListRunner::FirstTickMs) -
                            std::chrono::microseconds(schedule.dueUs(0));
        }
        armReplay(false);
        return;
    }
    m_position = int(index);
    if (sendLine(schedule.lineAt(index), lineNumber))
        awaitAcknowledgement(); // the "*" arms the next command
    else
        armReplay(false);
}

void Feed::armReplay(bool reportLate)
{
    const LineSchedule &schedule = *m_plan.schedule;
    if (m_replayNext >= schedule.size()) {
        finishReplay();
        return;
    }
    // Each due is counted from the feed's start, never from the command before.
    const Clock::time_point due =
        m_replayStart + std::chrono::microseconds(schedule.dueUs(m_replayNext));
    const Clock::time_point now = Clock::now();
    if (reportLate && due < now) {
        // Held back by the "*" of the command before: it goes now and is counted, not squeezed.
        ++m_replayLate;
        m_replayLateMaxUs = std::max<qint64>(
            m_replayLateMaxUs,
            std::chrono::duration_cast<std::chrono::microseconds>(now - due).count());
        m_host->feedDueAt(m_number, now);
        return;
    }
    m_host->feedDueAt(m_number, due);
}

void Feed::finishReplay()
{
    m_active = false;
    m_host->feedFinished(m_number);
}

void Feed::awaitAcknowledgement()
{
    if (m_plan.acknowledgementTimeoutMs <= 0)
        return;
    m_host->feedDueAt(m_number,
                      Clock::now() + std::chrono::milliseconds(m_plan.acknowledgementTimeoutMs),
                      FeedHost::Slot::AcknowledgementTimeout, m_wait);
}

void Feed::playOn()
{
    if (!m_active)
        return;
    if (m_plan.schedule)
        armReplay(true);
    else
        m_host->feedDueAt(m_number, Clock::now() + std::chrono::milliseconds(m_plan.nextDelayMs()));
}

void Feed::acknowledgementTimeoutDue(quint32 wait)
{
    // Answered meanwhile, or a later line's wait: this slot is stale.
    if (!m_active || !m_answerAwaited || !m_waits || wait != m_wait)
        return;
    // The line is given up on: a "*" that still comes is no answer to it.
    m_answerAwaited = false;
    playOn();
    m_host->feedLog(m_number, RunnerPhrases::ackTimedOut(QString::number(
                                  double(m_plan.acknowledgementTimeoutMs) / 1000.0)));
    LineOutcome outcome;
    outcome.kind = LineOutcome::Kind::AcknowledgementTimedOut;
    outcome.line = m_lastSentLine;
    outcome.timeoutMs = m_plan.acknowledgementTimeoutMs;
    m_host->feedOutcome(m_number, outcome);
}

bool Feed::send(const QString &command)
{
    const bool sent =
        m_socket.isActive() &&
        m_socket.sendBytes(Windows1252::encodeForWire(command)) == ClientSocket::SendResult::Taken;
    const QString port = QString::number(m_plan.port);
    if (sent)
        m_host->feedLog(m_number, LinkPhrases::commandSent(m_plan.address, port, command));
    else
        m_host->feedLog(m_number, LinkPhrases::commandNotSent(m_plan.address, port, command));
    return sent;
}

bool Feed::sendLine(const QString &line, int lineNumber)
{
    const bool waits = m_plan.waitForAcknowledgement;
    const bool sent = send(line);
    if (sent) {
        m_sinceLastWrite.start();
        m_lastSentLine = lineNumber;
        m_waits = waits;
        m_answerAwaited = true;
        if (waits)
            ++m_wait;
    }
    LineOutcome outcome;
    outcome.kind = sent ? LineOutcome::Kind::Sent : LineOutcome::Kind::NotSent;
    outcome.line = lineNumber;
    outcome.waitsForAcknowledgement = waits;
    m_host->feedOutcome(m_number, outcome);

    QString followUp;
    try {
        followUp = FollowUpRule::followUp(line, m_followUp200Outstanding);
    } catch (const Failure &failure) {
        m_host->feedLog(m_number, RunnerPhrases::followUpFailure(failure.message()));
    }
    if (!followUp.isEmpty()) {
        LineOutcome next;
        next.kind =
            send(followUp) ? LineOutcome::Kind::FollowUpSent : LineOutcome::Kind::FollowUpNotSent;
        next.line = lineNumber;
        next.followUpCommand = followUp.toInt();
        m_host->feedOutcome(m_number, next);
    }
    return waits && sent;
}

void Feed::takeData()
{
    const QByteArray bytes = m_socket.receiveBytes();
    if (bytes.size() == 1 && bytes.front() == '*')
        acknowledged();
}

void Feed::acknowledged()
{
    LineOutcome outcome;
    outcome.kind = LineOutcome::Kind::Acknowledged;
    outcome.line = m_lastSentLine;
    const bool answered = std::exchange(m_answerAwaited, false);
    if (answered) {
        outcome.latencyUs = m_sinceLastWrite.nsecsElapsed() / 1000;
        outcome.waitsForAcknowledgement = m_waits;
    }
    // The interval (a replay's next due) runs from the "*" that answers a line.
    if (answered && m_waits)
        playOn();
    m_host->feedOutcome(m_number, outcome);
}
