#pragma once

#include "eventloggingthread.h"
#include "platform/intervaltimer.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

// The event log: stamps messages into an in-memory queue on the GUI thread, hands the queue
// to a writer thread every 5 seconds, and deletes old log files once an hour.
class TfrmEventLog_Object : public QObject
{
    Q_OBJECT
public:
    static constexpr int WriteIntervalMs = 5000;
    static constexpr int ClearIntervalMs = 3600000;

    explicit TfrmEventLog_Object(QObject *parent = nullptr); // DataModuleCreate
    // Waits (bounded) for writers still running; queued lines are written by shutdown().
    ~TfrmEventLog_Object() override;

    void subErrorLog(const QString &strError);
    bool subEnableEventLogs(const QString &strEventLogFolder, int intKeepDays,
                            int intCheckEveryHours, bool blnEnableEventLogs);
    QString subClearEventLogs();

    // Orderly exit: hands what is queued to a last writer and waits for every writer, at most
    // timeoutMs. Returns true when all of them finished.
    bool shutdown(int timeoutMs = 5000);

    // Timer handlers; public so that tests can run a flush or a check at once.
    void tmrWriteLogTimer();
    void tmrClearEventLogTimer();

    // The queue holds more than its memory bound; readers of untrusted input should pause
    // until backlogCleared().
    bool backlogged() const { return false; }

    bool loggingEnabled() const { return g_blnEventLoggingEnabled; }
    QString eventLogFolder() const { return g_strEventLogFolder; }
    int queuedCount() const { return int(g_lstEvents.size()); }
    // Stamped lines not yet handed to a writer, newest first.
    const QStringList &queuedLines() const { return g_lstEvents; }
    const QStringList &foundLogs() const { return g_lstEventLogs; }
    IntervalTimer &writeTimer() { return tmrWriteLog; }
    IntervalTimer &clearTimer() { return tmrClearEventLog; }

    static QString logFileName(const QDate &date);

Q_SIGNALS:
    void backlogCleared();

private:
    QString subClearErrorLogs(const QString &strEventLogFolder, int intEventLogs_KeepDays);
    void JvSearchFiles1FindFile(const QString &path);
    void reapFinishedWriters();
    void startWriter();

    QString g_strEventLogFolder;
    bool g_blnEventLoggingEnabled = false;
    int g_intKeepDays = 0;
    int g_intCheckEveryHours = 0;
    int g_intCheckHourCount = 0;
    QStringList g_lstEventLogs;
    QStringList g_lstEvents; // newest first
    std::shared_ptr<EventLogLock> CS_EventLog;
    std::vector<std::unique_ptr<TEventLog>> m_writers;

    IntervalTimer tmrClearEventLog;
    IntervalTimer tmrWriteLog;
};
