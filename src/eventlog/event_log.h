#pragma once

#include "event_log_writer.h"
#include "log_stamp.h"
#include "platform/interval_timer.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

// The event log: stamps messages into fixed-size blocks on the GUI thread and hands each block
// to a writer thread as soon as it is full; every 5 seconds the partial block follows, so the
// file gets the same lines in the same order as if the whole 5 s had gone at once. Old log
// files are deleted once an hour on a worker thread. The GUI thread never waits for the disk:
// it takes the writers' lock only to draw a turn, and the clean-up reports back through queued
// calls.
//
// Memory: the block being filled plus the blocks handed to the writer and not yet written are
// counted by their text. Past BacklogBytes backlogged() turns true and backlogStarted() is
// emitted, and readers of untrusted input pause; it turns false again with backlogCleared()
// only once the writer's reports bring the count down to BacklogClearBytes, so that a reader
// resumed at the mark is not paused again by its next piece. Other producers can still log
// above the mark up to HardCapBytes, counted with what the writer has finished at that moment
// (a burst within one event-loop turn is not held back by reports still on their way); a
// message beyond that is dropped and counted, and the count is logged once the queue takes
// lines again. Held at any time: at most HardCapBytes of text, plus one block's line index.
// A batch that cannot be written is kept by the writer, up to HeldBytes, and written
// at a later flush; what has to be given up is counted (lostLines()) and leaves one line in
// the file once writing works again. A failure is reported once through problemReported()
// until a batch is written again.
// Threads: one writer and one clean-up worker, long-lived, started when logging is first
// enabled; running out of descriptors costs them a failed open, never a new thread.
// Failures: the writer and the clean-up report theirs as above or as "ERROR - " lines; an
// exception from the clean-up's scan is trapped on its worker and logged; none reaches a slot.
class EventLog : public QObject
{
    Q_OBJECT
public:
    static constexpr int WriteIntervalMs = 5000;
    static constexpr int ClearIntervalMs = 3600000;
    // What start-up asks of the clean-up: files older than this many days go, checked this
    // many hours apart.
    static constexpr int KeptDays = 15;
    static constexpr int CleanUpEveryHours = 1;
    static constexpr int ExitWaitMs = 5000;
    static constexpr qsizetype BacklogBytes = qsizetype(32) << 20;
    static constexpr qsizetype BacklogClearBytes = BacklogBytes / 2;
    static constexpr qsizetype HardCapBytes = 2 * BacklogBytes;
    // Kept by the writer while writes fail; under the low mark, so the backlog can clear.
    static constexpr qsizetype HeldBytes = BacklogBytes / 4;
    // Text of one block: a full one goes to the writer at once. A longer line gets a block of
    // its own size.
    static constexpr qsizetype BlockBytes = EventLogWriter::BlockBytes;

    explicit EventLog(QObject *parent = nullptr);
    // Writes through disk, which must outlive the event log; tests pass in a failing one.
    explicit EventLog(DiskWrites &disk, QObject *parent = nullptr);
    // Runs shutdown() unless it ran already; together they wait at most one bound.
    ~EventLog() override;

    void addEvent(const QString &text);
    bool enable(const QString &requestedFolder, int keepDays, int checkEveryHours, bool enableLogs);
    // The clean-up on demand. It runs on a worker thread; its result text arrives with
    // clearEventLogsFinished() ("Event Logs are not enabled." at once while logging is off).
    void clearOldLogs();

    // Orderly exit: hands what is queued to a last writer and waits for every writer and the
    // clean-up, at most timeoutMs counted from the first call. Returns true when all finished.
    bool shutdown(int timeoutMs = ExitWaitMs);

    // Hands what is queued to a writer now, as the write timer does every 5 s.
    void flush();
    // One hour counted towards the next clean-up, as the clean-up timer does.
    void onClearTimer();

    bool backlogged() const { return m_backlogged; }
    bool cleanUpRunning() const { return m_cleanUpRunning; }

    // Lines given up for good after failed writes, or that no writer thread could take.
    qint64 lostLines() const;
    // Lines the writer keeps for its next try; what is still kept once shutdown() has returned
    // never reaches the file either.
    qint64 heldLines() const { return m_writer->heldLines(); }

    bool loggingEnabled() const { return m_enabled; }
    QString eventLogFolder() const { return m_folder; }
    int queuedCount() const { return int(m_queueEnds.size()); }
    // Messages dropped at the hard cap so far.
    qint64 droppedLines() const { return m_droppedTotal; }
    // Stamped lines not yet handed to a writer (those of the block being filled), newest first.
    QStringList queuedLines() const;
    const QStringList &foundLogs() const { return m_foundLogs; }
    IntervalTimer &writeTimer() { return m_writeTimer; }
    IntervalTimer &clearTimer() { return m_clearTimer; }

    static QString logFileName(const QDate &date);

Q_SIGNALS:
    void backlogStarted();
    void backlogCleared();
    void problemReported(const QString &statusText);
    void clearEventLogsFinished(const QString &resultText);

private:
    void clearLogsOlderThan(const QString &requestedFolder, int keepDays);
    void cleanUpEnded(const QStringList &found, bool failed, const QString &exceptionText);
    void cleanUpFinished(const QStringList &found, bool failed, const QString &exceptionText);
    bool startWorkers();
    // aheadOfTick: a full block handed over before the write timer's tick; it goes to the file
    // of the day on which that tick falls, as it would had it waited for the tick.
    void startWriter(bool aheadOfTick = false);
    void writerFinished(const WriterReport &report);
    void reportProblem(const QString &statusText);
    // What the backlog counts: the block being filled and what the writer has not reported.
    qsizetype countedBytes() const;
    // What the hard cap counts: the block being filled and what the writer has not finished.
    qsizetype heldBytes() const;
    // Moves backlogged() across its marks after the count changed, with its signal.
    void updateBacklog();
    bool waitForWorkers();

    QString m_folder;
    bool m_enabled = false;
    int m_keepDays = 0;
    int m_checkEveryHours = 0;
    int m_hoursCounted = 0;
    QStringList m_foundLogs;

    // The block being filled, oldest line first, in UTF-8 (half of UTF-16's size for the
    // usual ASCII lines, which the writer then passes on as they are): each line ends in
    // CR LF, and m_queueEnds (its room reserved once for a full block) holds where each ends.
    QByteArray m_queueText;
    std::vector<qsizetype> m_queueEnds;
    qint64 m_queueFirstMs = 0; // stamps of the oldest and the newest queued line
    qint64 m_queueLastMs = 0;
    qsizetype m_inFlightBytes = 0; // batches the writer has not reported as released
    qsizetype m_droppedLines = 0;
    qint64 m_droppedTotal = 0;
    qint64 m_unhandedLines = 0; // lost because no writer thread could take them
    bool m_writerOwes = false;  // the writer keeps lines: flush even with an empty queue
    bool m_backlogged = false;
    bool m_problemShown = false;
    bool m_lossShown = false;
    LogStamp m_stamp;

    std::shared_ptr<EventLogLock> m_lock;
    std::unique_ptr<EventLogWriter> m_writer;

    // The only folder the clean-up may search: the event folder as last confirmed to exist.
    QString m_cleanUpFolder;
    WorkerThread m_cleanUpWorker;
    bool m_cleanUpRunning = false;
    std::shared_ptr<std::atomic<bool>> m_cancelCleanUp;
    int m_cleanUpsPending = 0;

    bool m_shutDown = false;
    QDeadlineTimer m_exitDeadline;

    IntervalTimer m_clearTimer;
    IntervalTimer m_writeTimer;
};
