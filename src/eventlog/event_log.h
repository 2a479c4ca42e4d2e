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

// The event log: stamps messages into an in-memory queue on the GUI thread, hands the queue
// to a writer thread every 5 seconds, and deletes old log files once an hour on a worker
// thread. The GUI thread never waits for the disk: it takes the writers' lock only to draw a
// turn, and the clean-up reports back through queued calls.
//
// Memory: the queue plus the batches handed to writers that have not reported back are held
// to BacklogBytes. Past it backlogged() turns true and backlogStarted() is emitted, and readers
// of untrusted input pause; it turns false again with backlogCleared() only once the count is
// down to BacklogClearBytes, so that a reader resumed at the mark is not paused again by its
// next piece. Other producers can still log above the mark up to HardCapBytes; a message
// beyond that is dropped and counted, and the count is logged once the queue takes lines
// again. A batch that cannot be written is dropped (the file keeps whole lines only) and
// reported once through problemReported() until a batch is written again.
// Failures: the writers and the clean-up report theirs as above or as "ERROR - " lines; an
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
    bool cleanUpRunning() const { return m_cleanUp != nullptr; }

    bool loggingEnabled() const { return m_enabled; }
    QString eventLogFolder() const { return m_folder; }
    int queuedCount() const { return int(m_queueEnds.size()); }
    // Stamped lines not yet handed to a writer, newest first.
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
    void reapFinishedWriters();
    void startWriter();
    void writerFinished(const WriteOutcome &outcome);
    void reportProblem(const QString &statusText);
    qsizetype countedBytes() const;
    // Moves backlogged() across its marks after the count changed, with its signal.
    void updateBacklog();
    bool waitForWorkers();

    QString m_folder;
    bool m_enabled = false;
    int m_keepDays = 0;
    int m_checkEveryHours = 0;
    int m_hoursCounted = 0;
    QStringList m_foundLogs;

    // The queue, oldest line first, in UTF-8 (half of UTF-16's size for the usual ASCII
    // lines, which the writer then passes on as they are): each line ends in CR LF, and
    // m_queueEnds holds where each one ends.
    QByteArray m_queueText;
    std::vector<qsizetype> m_queueEnds;
    qsizetype m_inFlightBytes = 0; // batches with writers that have not reported back
    qsizetype m_droppedLines = 0;
    bool m_backlogged = false;
    bool m_problemShown = false;
    LogStamp m_stamp;

    std::shared_ptr<EventLogLock> m_lock;
    DiskWrites &m_disk;
    std::vector<std::unique_ptr<EventLogWriter>> m_writers;

    // The only folder the clean-up may search: the event folder as last confirmed to exist.
    QString m_cleanUpFolder;
    std::unique_ptr<QThread> m_cleanUp;
    std::shared_ptr<std::atomic<bool>> m_cancelCleanUp;
    int m_cleanUpsPending = 0;

    bool m_shutDown = false;
    QDeadlineTimer m_exitDeadline;

    IntervalTimer m_clearTimer;
    IntervalTimer m_writeTimer;
};
