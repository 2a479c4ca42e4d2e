// The replay half of the play list runner: the lines of a schedule at their own due times.

#include "playlist_runner.h"

#include "playlist/replay_schedule.h"
#include "playlist/runner_phrases.h"

#include <QTimer>

namespace {
using Clock = std::chrono::steady_clock;
}

void PlayListRunner::startReplay(LineSchedule *schedule)
{
    dropLoad(); // a list still being read is not played
    m_intervalTimer.setEnabled(false);
    m_lines = TextLines();
    m_position = -1;
    m_active = true;
    m_schedule = schedule;
    m_replayNext = 0;
    m_replayWaiting = false;
    // The first line a second from now, as Play's: time for the link to connect.
    m_replayStart = Clock::now() + std::chrono::milliseconds(FirstTickMs);
    const QString text = RunnerPhrases::replayStarted(QString::number(schedule->size()));
    m_host->writeStatus(text);
    log(text);
    if (schedule->size() == 0)
        finishReplay();
    else
        armReplay(0, false);
}

void PlayListRunner::armReplay(qsizetype index, bool reportLate)
{
    // Each due is counted from the start, never from the tick before: lateness cannot add up.
    const Clock::time_point due =
        m_replayStart + std::chrono::microseconds(m_schedule->dueUs(index));
    const Clock::time_point now = Clock::now();
    if (reportLate && due < now) {
        // The "*" came after this line's due: it goes now, and the tick's own lateness is
        // measured from now, so that the timer's figures stay the timer's.
        Q_EMIT replayLate(int(index + 1),
                          std::chrono::duration_cast<std::chrono::microseconds>(now - due).count());
        m_intervalTimer.armAt(now);
        return;
    }
    m_intervalTimer.armAt(due);
}

void PlayListRunner::replayTick()
{
    // Nothing ticks while this line is on its way, whatever the link's wait lets run meanwhile.
    m_intervalTimer.setEnabled(false);
    const qint64 latenessUs = m_intervalTimer.lastLatenessUs();
    Q_EMIT ticked(latenessUs);
    LineSchedule *const schedule = m_schedule;
    const qsizetype index = m_replayNext++;
    const int lineNumber = schedule->lineNumberAt(index);
    const bool connected = m_host->serverConnected();
    if (!connected) {
        // The line's time is gone: the replay keeps its schedule and plays on from the next.
        m_host->writeStatus(RunnerPhrases::NotConnectedStatus.toString());
        log(RunnerPhrases::TickNotConnected.toString());
        LineOutcome outcome;
        outcome.kind = LineOutcome::Kind::NotConnected;
        outcome.line = lineNumber;
        Q_EMIT lineOutcome(outcome);
    } else {
        const bool waitsForAcknowledgement = m_host->waitForAcknowledgement();
        const QString line = schedule->lineAt(index);
        Q_EMIT positionChanged(lineNumber, int(schedule->size()));
        if (playLine(line, lineNumber, waitsForAcknowledgement))
            m_replayWaiting = true;
    }
    // A Stop or a Play during the send ended the replay.
    if (m_schedule != schedule)
        return;
    if (!connected && index == 0) {
        // Nothing went out yet: the recorded run starts with the connection, the first line
        // tried again a second later, as Play tries its first.
        m_replayNext = 0;
        m_replayStart = Clock::now() + std::chrono::milliseconds(FirstTickMs) -
                        std::chrono::microseconds(schedule->dueUs(0));
        armReplay(0, false);
        return;
    }
    if (m_replayWaiting) {
        armAcknowledgementTimeout(); // with --ack-timeout
        return;                      // the "*" arms the next line
    }
    if (m_replayNext >= schedule->size())
        finishReplay();
    else
        armReplay(m_replayNext, false);
}

void PlayListRunner::resumeReplay()
{
    if (!m_replayWaiting)
        return; // a follow-up's "*", or one nobody waited for
    m_replayWaiting = false;
    if (m_replayNext < m_schedule->size()) {
        armReplay(m_replayNext, true);
        return;
    }
    // After this "*" has been logged and reported.
    LineSchedule *const schedule = m_schedule;
    QTimer::singleShot(0, this, [this, schedule] {
        if (m_schedule == schedule)
            finishReplay();
    });
}

void PlayListRunner::finishReplay()
{
    m_intervalTimer.setEnabled(false);
    m_acknowledgementTimeout.stop();
    m_schedule = nullptr;
    m_active = false;
    const QString text = RunnerPhrases::ReplayFinished.toString();
    m_host->writeStatus(text);
    log(text);
    Q_EMIT replayFinished();
}
