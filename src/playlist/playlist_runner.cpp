#include "playlist_runner.h"

#include "eventlog/event_log.h"
#include "link/logged_data.h"
#include "platform/error_reporter.h"
#include "platform/failure.h"
#include "platform/text_lines.h"
#include "platform/whole_file.h"
#include "playlist/follow_up_rule.h"
#include "playlist/line_length_limit.h"
#include "playlist/runner_phrases.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <utility>

PlayListRunner::PlayListRunner(PlayListHost *host, EventLog *eventLog,
                               const QString &applicationFolder, QObject *parent,
                               PlayListTimings timings, ErrorReporter *errors)
    : QObject(parent), m_host(host), m_eventLog(eventLog), m_applicationFolder(applicationFolder),
      m_msPerIntervalUnit(timings.msPerIntervalSecond),
      m_errors(ErrorReporter::orStandardError(errors)), m_intervalTimer(FirstTickMs),
      m_receiver(std::make_shared<Receiver>())
{
    m_receiver->runner = this;
    connect(&m_intervalTimer, &IntervalTimer::timeout, this, &PlayListRunner::tick);
    m_acknowledgementTimeout.setSingleShot(true);
    // A coarse timer may end up to 5 % early: "within S s" would not hold.
    m_acknowledgementTimeout.setTimerType(Qt::PreciseTimer);
    connect(&m_acknowledgementTimeout, &QTimer::timeout, this,
            &PlayListRunner::acknowledgementTimedOut);
}

void PlayListRunner::log(const QString &text)
{
    if (m_eventLog)
        m_eventLog->addEvent(text);
}

void PlayListRunner::startPlayList()
{
    startFrom(runPlayList(PlayListFileName), std::nullopt);
}

PlayListRunner::StartOutcome PlayListRunner::playFromLine(int index)
{
    return startFrom(runPlayList(PlayListFileName), index);
}

PlayListRunner::StartOutcome PlayListRunner::startFrom(bool loaded, std::optional<int> index)
{
    if (!loaded) {
        m_errors->showErrorBox(RunnerPhrases::CannotRunBox.toString());
        return StartOutcome::NotLoaded;
    }
    // Play itself starts an empty list too: its ticks report the missing line.
    if (index && (*index < 0 || *index >= m_lines.size()))
        return refuseStart(StartOutcome::OutOfRange);
    startAt(index.value_or(0));
    return StartOutcome::Started;
}

void PlayListRunner::startInBackground(std::optional<int> index)
{
    // The list played last is let go on the loader too: freeing a large one takes milliseconds.
    TextLines last = m_lines;
    stopForLoad();
    const quint64 generation = m_loadGeneration;
    const QString path = m_applicationFolder + PlayListFileName;
    m_loading = true;
    const bool posted =
        m_loader.start() && m_loader.post([path, index, generation, reading = m_reading,
                                           receiver = m_receiver, last]() mutable {
            last = TextLines();
            std::shared_ptr<ListRead> read = readList(path, reading);
            const std::lock_guard<std::mutex> locker(receiver->mutex);
            if (receiver->runner) {
                // Qt drops the call should the runner go before it runs.
                QMetaObject::invokeMethod(
                    receiver->runner,
                    [runner = receiver->runner, generation, index, path, read] {
                        runner->takeBackgroundRead(generation, index, path, read);
                    },
                    Qt::QueuedConnection);
            }
        });
    if (!posted) // no thread for it: read here rather than not at all
        takeBackgroundRead(generation, index, path, readList(path, m_reading));
}

void PlayListRunner::takeBackgroundRead(quint64 generation, std::optional<int> index,
                                        const QString &path, const std::shared_ptr<ListRead> &read)
{
    if (generation != m_loadGeneration || !m_loading)
        return; // stopped, started again or replaying since
    m_loading = false;
    Q_EMIT listReadIn();
    const StartOutcome outcome = startFrom(takeList(path, *read), index);
    Q_EMIT startSettled(outcome);
}

PlayListRunner::~PlayListRunner()
{
    const std::lock_guard<std::mutex> locker(m_receiver->mutex);
    m_receiver->runner = nullptr;
}

PlayListRunner::ChosenLineStart PlayListRunner::playFromChosenLine(int index, const QString &text)
{
    ChosenLineStart start;
    if (!runPlayList(PlayListFileName)) {
        m_errors->showErrorBox(RunnerPhrases::CannotRunBox.toString());
        return start;
    }
    // Outwards from where the line was: the nearest copy of the text is the line that moved.
    const qsizetype size = m_lines.size();
    const qsizetype from = std::clamp<qsizetype>(index, 0, size);
    for (qsizetype distance = 0; distance <= std::max(from, size - from); ++distance) {
        const qsizetype after = from + distance;
        const qsizetype before = from - distance;
        const bool atAfter = after < size && m_lines.at(after) == text;
        const bool atBefore = distance > 0 && before >= 0 && m_lines.at(before) == text;
        if (atAfter && atBefore) {
            start.line = int(before);
            start.otherLine = int(after);
            start.outcome = refuseStart(StartOutcome::TextAmbiguous);
            return start;
        }
        if (atAfter || atBefore) {
            start.line = int(atAfter ? after : before);
            startAt(start.line);
            start.outcome = StartOutcome::Started;
            return start;
        }
    }
    start.outcome = refuseStart(StartOutcome::TextNotFound);
    return start;
}

PlayListRunner::StartOutcome PlayListRunner::refuseStart(StartOutcome outcome)
{
    // Stopped, as the load left it; the caller says why (the status pane and the event log
    // get nothing Play would not write).
    m_active = false;
    m_acknowledgementTimeout.stop();
    m_intervalTimer.setEnabled(false);
    return outcome;
}

void PlayListRunner::startAt(int index)
{
    // The tick moves on by one before it takes the line.
    m_position = index - 1;
    const QString text = RunnerPhrases::PlayListStarted.toString();
    m_host->writeStatus(text);
    log(text);
}

void PlayListRunner::stopPlayList()
{
    dropLoad(); // a list still being read is not played once it is in
    m_schedule = nullptr;
    m_acknowledgementTimeout.stop();
    m_intervalTimer.setEnabled(false);
    m_active = false;
    m_host->writeStatus(RunnerPhrases::PlayListStoppedStatus.toString());
    log(RunnerPhrases::PlayListStopped.toString());
}

bool PlayListRunner::runPlayList(const QString &fileName)
{
    stopForLoad();
    const QString path = m_applicationFolder + fileName;
    return takeList(path, *readList(path, m_reading));
}

void PlayListRunner::dropLoad()
{
    ++m_loadGeneration;
    m_loading = false;
}

void PlayListRunner::stopForLoad()
{
    m_pressedAt = std::chrono::steady_clock::now();
    dropLoad();
    m_lines = TextLines();
    m_active = false;
    m_schedule = nullptr;
    m_acknowledgementTimeout.stop();
    m_intervalTimer.setEnabled(false);
}

std::shared_ptr<PlayListRunner::ListRead> PlayListRunner::readList(const QString &path,
                                                                   const WholeFileReading &reading)
{
    auto read = std::make_shared<ListRead>();
    try {
        // Only a regular file is read: a FIFO or a device in its place must not block the load.
        WholeFile file;
        read->lines = TextLines::readFile(path, file, reading);
        read->status = file.status;
        read->errorString = file.errorString;
        if (file.status == WholeFile::Status::Read)
            read->failure = LineLengthLimit::refusal(read->lines);
    } catch (const Failure &failure) {
        read->status = WholeFile::Status::Read;
        read->failure = failure.message();
    } catch (const std::bad_alloc &) {
        // A list too large for the memory left is refused as any unreadable file is.
        read->status = WholeFile::Status::Read;
        read->failure = QStringLiteral("Out of memory");
    }
    if (read->failure)
        read->lines = TextLines();
    return read;
}

bool PlayListRunner::takeList(const QString &path, const ListRead &read)
{
    try {
        if (read.status == WholeFile::Status::Missing || read.status == WholeFile::Status::Folder) {
            m_errors->showErrorBox(RunnerPhrases::fileMissingBox(path));
            log(RunnerPhrases::fileMissing(path));
            m_host->writeStatus(RunnerPhrases::fileMissingStatus(path));
            return false;
        }
        if (read.status != WholeFile::Status::Read)
            throw Failure(QStringLiteral("Cannot open file \"") + path + QStringLiteral("\". ") +
                          (read.status == WholeFile::Status::NotRegular
                               ? QStringLiteral("Not a regular file")
                               : read.errorString));
        if (read.failure)
            throw Failure(*read.failure);
        m_lines = read.lines;
        m_active = true;
        m_position = -1;
        m_intervalTimer.setInterval(FirstTickMs);
        // A second after the press, not after the read: the read's time (a large list's, or
        // the hand-over from the loader) does not push the schedule back. A read that took
        // longer gets its full second from now.
        const auto firstDue = m_pressedAt + std::chrono::milliseconds(FirstTickMs);
        if (firstDue > std::chrono::steady_clock::now())
            m_intervalTimer.armAt(firstDue);
        else
            m_intervalTimer.setEnabled(true);
        Q_EMIT playListLoaded();
        return true;
    } catch (const Failure &failure) {
        const QString text = RunnerPhrases::runFailure(failure.message());
        log(text);
        m_host->writeStatus(text);
        return false;
    }
}

qint64 PlayListRunner::ticksMissedBy(qint64 latenessUs, qint64 intervalMs)
{
    return intervalMs <= 0 || latenessUs < intervalMs * 1000 ? 0 : latenessUs / (intervalMs * 1000);
}

void PlayListRunner::reportMissedTicks(qint64 latenessUs, qint64 intervalMs)
{
    // A stalled event loop (a frozen window, a slow disk) is the usual cause.
    const qint64 missed = ticksMissedBy(latenessUs, intervalMs);
    if (missed == 0 || m_lines.isEmpty())
        return;
    LineOutcome outcome;
    outcome.kind = LineOutcome::Kind::Missed;
    outcome.missed = missed;
    Q_EMIT lineOutcome(outcome);
}

void PlayListRunner::send(const QString &command, int line, bool waitsForAcknowledgement)
{
    const bool sent = m_host->sendToServer(command);
    if (sent) {
        // The latency runs from here: the link has just written the line.
        m_sinceLastWrite.start();
        m_lastSentLine = line;
        m_lastSentWaits = waitsForAcknowledgement;
        m_answerAwaited = true;
        m_followUpAwaited = 0;
    }
    LineOutcome outcome;
    outcome.kind = sent ? LineOutcome::Kind::Sent : LineOutcome::Kind::NotSent;
    outcome.line = line;
    outcome.waitsForAcknowledgement = waitsForAcknowledgement;
    Q_EMIT lineOutcome(outcome);
}

void PlayListRunner::sendFollowUp(const QString &followUp, int line)
{
    LineOutcome outcome;
    const bool sent = m_host->sendToServer(followUp);
    outcome.kind = sent ? LineOutcome::Kind::FollowUpSent : LineOutcome::Kind::FollowUpNotSent;
    outcome.line = line;
    outcome.followUpCommand = followUp.toInt();
    if (sent) {
        m_sinceFollowUpWrite.start();
        m_followUpAwaited = outcome.followUpCommand;
    }
    Q_EMIT lineOutcome(outcome);
}

void PlayListRunner::tick()
{
    if (m_schedule) {
        replayTick();
        return;
    }
    const qint64 latenessUs = m_intervalTimer.lastLatenessUs();
    Q_EMIT ticked(latenessUs);
    try {
        if (!m_host->serverConnected()) {
            m_host->writeStatus(RunnerPhrases::NotConnectedStatus.toString());
            log(RunnerPhrases::TickNotConnected.toString());
            const auto lines = m_lines.size();
            LineOutcome outcome;
            outcome.kind = LineOutcome::Kind::NotConnected;
            outcome.line = lines > 0 ? int((m_position + 1) % lines) + 1 : 0;
            Q_EMIT lineOutcome(outcome);
            // The tries skipped would have come at the interval the timer runs at.
            reportMissedTicks(latenessUs, m_intervalTimer.interval());
            return;
        }
        const bool waitsForAcknowledgement = m_host->waitForAcknowledgement();
        const int intervalMs = m_host->playListIntervalSeconds() * m_msPerIntervalUnit;
        // In acknowledgement mode one line is due per "*", however late its tick; in timed mode
        // the lines after this one would have followed at the configured interval.
        if (!waitsForAcknowledgement)
            reportMissedTicks(latenessUs, intervalMs);
        if (waitsForAcknowledgement)
            m_intervalTimer.setEnabled(false);
        m_intervalTimer.setInterval(intervalMs);

        ++m_position;
        if (m_position > m_lines.size() - 1)
            m_position = 0;
        if (m_position >= m_lines.size())
            throw Failure(QStringLiteral("List index out of bounds (%1)").arg(m_position));
        // A copy: a nested Start during the send may reload the list.
        const QString line = m_lines.at(m_position);
        const int lineNumber = m_position + 1;
        Q_EMIT positionChanged(lineNumber, int(m_lines.size()));

        playLine(line, lineNumber, waitsForAcknowledgement);
    } catch (const Failure &failure) {
        const QString text = RunnerPhrases::tickFailure(failure.message());
        log(text);
        m_host->writeStatus(text);
    }
    armAcknowledgementTimeout();
}

void PlayListRunner::armAcknowledgementTimeout()
{
    // Whatever left the timer off while the list is active (acknowledgement mode, an empty
    // list's failure in it) waits for a "*"; one that came during the send has enabled it again.
    if (m_acknowledgementTimeoutMs <= 0 || !m_active || m_intervalTimer.enabled())
        return;
    m_acknowledgementTimeout.start(std::chrono::milliseconds(m_acknowledgementTimeoutMs));
}

void PlayListRunner::acknowledgementTimedOut()
{
    if (!m_active || m_intervalTimer.enabled())
        return;
    // The line is given up on: a "*" that still comes is no answer to it.
    m_answerAwaited = false;
    // Played on as a "*" would: the next line one interval from now (a replay's at its due).
    if (m_schedule)
        resumeReplay();
    else
        m_intervalTimer.setEnabled(true);
    const QString text =
        RunnerPhrases::ackTimedOut(QString::number(double(m_acknowledgementTimeoutMs) / 1000.0));
    m_host->writeStatus(text);
    log(text);
    LineOutcome outcome;
    outcome.kind = LineOutcome::Kind::AcknowledgementTimedOut;
    outcome.line = m_schedule ? m_lastSentLine : m_lines.isEmpty() ? 0 : m_position + 1;
    outcome.timeoutMs = m_acknowledgementTimeoutMs;
    Q_EMIT lineOutcome(outcome);
}

void PlayListRunner::takeAcknowledgement(const QString &)
{
    LineOutcome outcome;
    outcome.kind = LineOutcome::Kind::Acknowledged;
    outcome.line = m_lastSentLine;
    // The first "*" after a line is its answer; the follow-up's "*" that may come next is not.
    if (std::exchange(m_answerAwaited, false)) {
        outcome.latencyUs = m_sinceLastWrite.nsecsElapsed() / 1000;
        outcome.waitsForAcknowledgement = m_lastSentWaits;
    } else if (const int followUp = std::exchange(m_followUpAwaited, 0)) {
        // The next "*" after the line's own answers the follow-up written after it.
        outcome.followUpCommand = followUp;
        outcome.followUpLatencyUs = m_sinceFollowUpWrite.nsecsElapsed() / 1000;
    }
    // The countdown starts first: the interval runs from the "*", not from the end of the
    // logging and the status line, which nothing else here depends on.
    if (m_schedule) {
        resumeReplay();
        m_acknowledgementTimeout.stop();
    } else if (m_active) {
        m_intervalTimer.setEnabled(true);
        m_acknowledgementTimeout.stop();
    }
    log(RunnerPhrases::AckReceived.toString());
    m_host->writeStatus(RunnerPhrases::AckReceivedStatus.toString());
    Q_EMIT lineOutcome(outcome);
    Q_EMIT acknowledgementTaken();
}

bool PlayListRunner::playLine(const QString &line, int lineNumber, bool waitsForAcknowledgement)
{
    m_host->writeStatus(RunnerPhrases::dataSentStatus(line));
    log(RunnerPhrases::tickSent(LoggedData::ofCommand(line)));
    send(line, lineNumber, waitsForAcknowledgement);

    const QString followUp = followUpFor(line);
    if (!followUp.isEmpty()) {
        sendFollowUp(followUp, lineNumber);
        m_host->writeStatus(RunnerPhrases::dataSentStatus(followUp));
    }

    // Asked again: the sends ran the event loop, and the setting may have changed meanwhile.
    if (!m_host->waitForAcknowledgement())
        return false;
    m_host->writeStatus(RunnerPhrases::WaitingForAckStatus.toString());
    log(RunnerPhrases::waitForAck(line));
    return true;
}

QString PlayListRunner::followUpFor(const QString &command)
{
    try {
        return FollowUpRule::followUp(command, m_followUp200Outstanding);
    } catch (const Failure &failure) {
        log(RunnerPhrases::followUpFailure(failure.message()));
        return QString();
    }
}
