#include "event_log.h"

#include "eventlog/event_log_phrases.h"
#include "eventlog/log_search.h"
#include "platform/code_page.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Appends text as UTF-8 at out, which has room for 3 bytes per UTF-16 unit; returns the end.
// Almost every message is ASCII, copied as it is; a lone surrogate becomes U+FFFD.
char *appendUtf8(char *out, QStringView text)
{
    const char16_t *in = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && in[i] < 0x80)
        *out++ = char(in[i++]);
    if (i == size)
        return out;
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    return encoder.appendToBuffer(out, text.mid(i));
}

constexpr qsizetype SeparatorChars = 2; // ": " between stamp and message
constexpr qsizetype LineEndChars = 2;   // CR LF

} // namespace

EventLog::EventLog(QObject *parent) : EventLog(DiskWrites::system(), parent) {}

EventLog::EventLog(DiskWrites &disk, QObject *parent)
    : QObject(parent), m_lock(std::make_shared<EventLogLock>()),
      m_writer(std::make_unique<EventLogWriter>(m_lock, HeldBytes, disk)),
      m_clearTimer(ClearIntervalMs), m_writeTimer(WriteIntervalMs)
{
    connect(&m_writeTimer, &IntervalTimer::timeout, this, &EventLog::flush);
    connect(&m_clearTimer, &IntervalTimer::timeout, this, &EventLog::onClearTimer);
    m_lock->receiver = this;
    m_lock->report = [this](const WriterReport &report) { writerFinished(report); };
    // Room for the ends of a full block of the shortest lines: filling never reallocates.
    m_queueEnds.reserve(
        size_t(BlockBytes / (LogStamp::Length + SeparatorChars + LineEndChars) + 1));
}

EventLog::~EventLog()
{
    // After an explicit shutdown() only what is left of its bound is waited for.
    if (!m_shutDown)
        m_exitDeadline = QDeadlineTimer(ExitWaitMs);
    waitForWorkers();
    {
        const std::lock_guard<std::mutex> locker(m_lock->mutex);
        m_lock->receiver = nullptr;
        m_lock->report = nullptr;
    }
    // A worker still stuck after the bound is left to finish on its own: it keeps its own
    // share of what it uses and reports to nobody.
    m_writer->stop(m_exitDeadline);
    m_cleanUpWorker.stop(m_exitDeadline);
}

qint64 EventLog::lostLines() const
{
    return m_writer->lostLines() + m_unhandedLines;
}

bool EventLog::startWorkers()
{
    const bool writer = m_writer->start();
    const bool cleanUp = m_cleanUpWorker.start();
    return writer && cleanUp;
}

void EventLog::addEvent(const QString &text)
{
    if (!m_enabled)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto append = [this, now](const QString &message) {
        const qsizetype lineMost =
            LogStamp::Length + SeparatorChars + 3 * message.size() + LineEndChars;
        if (m_queueText.size() + lineMost > m_queueText.capacity()) {
            // A full block goes to the writer now, and a fresh one is started: nothing queued
            // is ever copied to grow the queue.
            if (!m_queueEnds.empty())
                startWriter(true);
            if (lineMost <= BlockBytes)
                m_queueText = m_writer->takeSpareBlock();
            m_queueText.reserve(std::max(BlockBytes, lineMost));
        }
        const qsizetype start = m_queueText.size();
        m_queueText.resize(start + lineMost);
        char *const begin = m_queueText.data();
        char *out = begin + start;
        m_stamp.write(now, out);
        out += LogStamp::Length;
        *out++ = ':';
        *out++ = ' ';
        out = appendUtf8(out, message);
        *out++ = '\r';
        *out++ = '\n';
        const qsizetype end = out - begin;
        m_queueText.resize(end);
        if (m_queueEnds.empty())
            m_queueFirstMs = now;
        m_queueLastMs = now;
        m_queueEnds.push_back(end);
    };

    // Counted at its largest UTF-8 size, so the cap holds before the line is encoded.
    const qsizetype most = LogStamp::Length + SeparatorChars + 3 * text.size() + LineEndChars;
    if (heldBytes() + most > HardCapBytes) {
        ++m_droppedLines;
        ++m_droppedTotal;
        return;
    }
    if (m_droppedLines > 0) {
        append(EventLogPhrases::linesDropped(QString::number(m_droppedLines)));
        m_droppedLines = 0;
    }
    append(text);
    if (!m_backlogged)
        updateBacklog();
}

qsizetype EventLog::countedBytes() const
{
    return m_queueText.size() + m_inFlightBytes;
}

qsizetype EventLog::heldBytes() const
{
    return m_queueText.size() + m_writer->inFlightBytes();
}

void EventLog::updateBacklog()
{
    const qsizetype counted = countedBytes();
    if (!m_backlogged && counted > BacklogBytes) {
        m_backlogged = true;
        Q_EMIT backlogStarted();
    } else if (m_backlogged && counted <= BacklogClearBytes) {
        m_backlogged = false;
        Q_EMIT backlogCleared();
    }
}

QStringList EventLog::queuedLines() const
{
    QStringList lines;
    lines.reserve(qsizetype(m_queueEnds.size()));
    qsizetype start = 0;
    for (const qsizetype end : m_queueEnds) {
        lines.prepend(decodeUtf8Text(m_queueText.constData() + start, end - start - LineEndChars));
        start = end;
    }
    return lines;
}

bool EventLog::enable(const QString &requestedFolder, int keepDays, int checkEveryHours,
                      bool enableLogs)
{
    m_keepDays = keepDays;
    m_checkEveryHours = checkEveryHours;
    if (!enableLogs) {
        m_clearTimer.setEnabled(false);
        m_writeTimer.setEnabled(false);
        m_enabled = false;
        return false;
    }

    QString folder = requestedFolder;
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()))
        folder.chop(1);
    const QFileInfo info(folder);
    bool enable = !folder.isEmpty() && info.isDir();
    if (!enable && !folder.isEmpty())
        enable = QDir().mkdir(folder); // one level only: the parent must exist

    m_enabled = enable;
    m_folder = folder + QLatin1Char('/');
    m_writeTimer.setEnabled(enable);
    if (enable) {
        // Created once, here, so that no later flush or clean-up needs a new thread; one that
        // cannot start now is tried again at the next flush or clean-up.
        startWorkers();
        // The clean-up only ever searches a folder confirmed here (and never the root of the
        // file system, which it judges at each run).
        m_cleanUpFolder = m_folder;
        if (checkEveryHours > 0)
            m_clearTimer.setEnabled(true);
    } else {
        // Whatever an earlier call armed, no clean-up may run on a folder that is not there.
        m_cleanUpFolder.clear();
        m_clearTimer.setEnabled(false);
    }
    return enable;
}

QString EventLog::logFileName(const QDate &date)
{
    return QStringLiteral("EventLog") + date.toString(QStringLiteral("yyyy_MM_dd")) +
           QStringLiteral(".txt");
}

void EventLog::flush()
{
    if (m_queueEnds.empty() && !m_writerOwes)
        return;
    m_writeTimer.setEnabled(false);
    startWriter();
    m_writeTimer.setEnabled(true);
}

void EventLog::startWriter(bool aheadOfTick)
{
    // A file is named after the day of the flush that writes its lines: a block handed over
    // early is named after the day of the tick that would otherwise have taken it.
    QDate date = QDate::currentDate();
    if (aheadOfTick && m_writeTimer.enabled()) {
        const qint64 untilTickMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_writeTimer.nextTickDue() -
                                                                  std::chrono::steady_clock::now())
                .count();
        if (untilTickMs > 0)
            date = QDateTime::currentDateTime().addMSecs(untilTickMs).date();
    }
    LogBatch batch;
    batch.path = m_folder + logFileName(date);
    batch.lines = qsizetype(m_queueEnds.size());
    batch.counted = m_queueText.size();
    batch.firstMs = m_queueFirstMs;
    batch.lastMs = m_queueLastMs;
    // The queue itself goes to the writer; the GUI thread keeps nothing of it to copy.
    batch.text = std::exchange(m_queueText, QByteArray());
    m_queueEnds.clear();
    const qsizetype lines = batch.lines;
    const qsizetype counted = batch.counted;
    if ((m_writer->isRunning() || m_writer->start()) && m_writer->write(std::move(batch))) {
        m_inFlightBytes += counted;
        return;
    }
    m_unhandedLines += lines;
    reportProblem(EventLogPhrases::noWriter(QString::number(lines)));
    updateBacklog();
}

void EventLog::writerFinished(const WriterReport &report)
{
    m_inFlightBytes -= report.released;
    m_writerOwes = report.owesWrite;
    if (report.problem.isEmpty()) {
        if (report.wrote) {
            m_problemShown = false;
            m_lossShown = false;
        }
    } else if (report.lostLines > 0 && !m_lossShown) {
        // The first loss of a spell is worth a line of its own, after the first failure's.
        m_lossShown = true;
        m_problemShown = false;
        reportProblem(
            EventLogPhrases::writeLost(report.problem, QString::number(report.lostLines)));
    } else {
        reportProblem(
            EventLogPhrases::writeKept(report.problem, QString::number(report.heldLines)));
    }
    updateBacklog();
}

void EventLog::reportProblem(const QString &statusText)
{
    // Once per spell of failures: a disk that stays full does not flood the status pane.
    if (m_problemShown)
        return;
    m_problemShown = true;
    Q_EMIT problemReported(statusText);
}

bool EventLog::shutdown(int timeoutMs)
{
    m_shutDown = true;
    m_exitDeadline = QDeadlineTimer(timeoutMs);
    return waitForWorkers();
}

bool EventLog::waitForWorkers()
{
    m_writeTimer.setEnabled(false);
    m_clearTimer.setEnabled(false);
    m_cleanUpsPending = 0;
    if (m_cancelCleanUp)
        m_cancelCleanUp->store(true);
    if ((!m_queueEnds.empty() || m_writerOwes) && !m_folder.isEmpty())
        startWriter();
    bool allFinished = m_writer->waitIdle(m_exitDeadline);
    allFinished = m_cleanUpWorker.waitIdle(m_exitDeadline) && allFinished;
    return allFinished;
}

// --- retention ---------------------------------------------------------------------------

void EventLog::onClearTimer()
{
    ++m_hoursCounted;
    if (m_hoursCounted >= m_checkEveryHours) {
        m_hoursCounted = 0;
        clearLogsOlderThan(m_folder, m_keepDays);
    }
}

void EventLog::clearLogsOlderThan(const QString &requestedFolder, int keepDays)
{
    if (m_cleanUpRunning) {
        // One clean-up at a time; this one follows when the running one is done.
        ++m_cleanUpsPending;
        return;
    }
    if (m_cleanUpFolder.isEmpty() || requestedFolder != m_cleanUpFolder) {
        Q_EMIT clearEventLogsFinished(QString());
        return;
    }
    m_foundLogs.clear();
    // A folder that is, or leads to, the root of a file system ("/", a drive's "C:/") is never
    // searched, however a link in its path points now: the clean-up finds nothing there and says
    // so as ever.
    const QString canonical = QFileInfo(requestedFolder).canonicalFilePath();
    if (!canonical.isEmpty() && QDir(canonical).isRoot()) {
        cleanUpFinished(QStringList(), false, QString());
        return;
    }
    const QDateTime cutOff = LogSearch::cutOffFor(QDateTime::currentDateTime(), keepDays);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancelCleanUp = cancel;

    // The folder scan and the deletions run on a worker; their messages come back to the GUI
    // thread in the order they arise and are logged there, so other lines may come between
    // the first of them and the summary line.
    const bool posted =
        (m_cleanUpWorker.isRunning() || m_cleanUpWorker.start()) &&
        m_cleanUpWorker.post(
            [this, lock = m_lock, cancel, root = LogSearch::nativePath(requestedFolder), cutOff] {
                QStringList found;
                bool failed = false;
                QString failure;
                try {
                    // Each folder's old logs are removed relative to the folder as the
                    // search opened it, right after they were found there; a cancel (the exit
                    // is waiting) leaves what was not deleted yet.
                    LogSearch::removeOldLogFiles(
                        root, cutOff,
                        [&](const fs::path &path) { found.append(LogSearch::displayPath(path)); },
                        [&](const fs::path &path) {
                            lock->post(
                                [this, message = EventLogPhrases::notDeleted(
                                           LogSearch::displayPath(path))] { addEvent(message); });
                        },
                        cancel.get());
                } catch (const std::exception &e) {
                    failed = true;
                    failure = QString::fromLocal8Bit(e.what());
                }
                // The names travel with the post; nothing large is left for the worker to free.
                lock->post([this, found = std::move(found), failed, failure] {
                    cleanUpEnded(found, failed, failure);
                });
            });
    if (!posted) {
        cleanUpFinished(QStringList(), true, QStringLiteral("the clean-up could not be started"));
        return;
    }
    m_cleanUpRunning = true;
}

void EventLog::cleanUpEnded(const QStringList &found, bool failed, const QString &exceptionText)
{
    // The worker's last act was to post this call. Learning the end through the worker's own
    // post (under the event log's lock) keeps the hand-over visible to thread checkers, which
    // cannot see Qt's internal locks.
    m_cleanUpRunning = false;
    cleanUpFinished(found, failed, exceptionText);
    if (m_cleanUpsPending > 0) {
        --m_cleanUpsPending;
        clearLogsOlderThan(m_folder, m_keepDays);
    }
}

void EventLog::cleanUpFinished(const QStringList &found, bool failed, const QString &exceptionText)
{
    m_foundLogs = found;
    if (failed) {
        addEvent(EventLogPhrases::searchException(exceptionText));
        Q_EMIT clearEventLogsFinished(QString());
        return;
    }
    const qsizetype count = m_foundLogs.size();
    addEvent(EventLogPhrases::cleanUpFound(QString::number(count)));
    Q_EMIT clearEventLogsFinished(EventLogPhrases::logsDeleted(count));
}

void EventLog::clearOldLogs()
{
    if (!m_enabled) {
        Q_EMIT clearEventLogsFinished(EventLogPhrases::NotEnabled.toString());
        return;
    }
    clearLogsOlderThan(m_folder, m_keepDays);
}
