/*
 * Messages are stamped into an in-memory list, newest first. A flush turns the whole list into one
 * text and gives it to a new writer thread, which stays in m_writers until it has finished.
 * Flushing and retention are driven by two timers that subEnableEventLogs switches on or off, and
 * both use the folder it stored. Retention reports through the same queue, so its lines reach the
 * disk with a later flush. Shutdown stops the timers, flushes once more and waits.
 */
#include "eventlog_object.h"

#include "eventlog/logsearch.h"
#include "platform/stringlist.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

TfrmEventLog_Object::TfrmEventLog_Object(QObject *parent)
    : QObject(parent), CS_EventLog(std::make_shared<EventLogLock>()),
      tmrClearEventLog(ClearIntervalMs), tmrWriteLog(WriteIntervalMs)
{
    connect(&tmrWriteLog, &IntervalTimer::timeout, this, &TfrmEventLog_Object::tmrWriteLogTimer);
    connect(&tmrClearEventLog, &IntervalTimer::timeout, this,
            &TfrmEventLog_Object::tmrClearEventLogTimer);
}

TfrmEventLog_Object::~TfrmEventLog_Object()
{
    // Finished writers are reaped in here, so the loop below meets only those that outlasted the
    // wait.
    shutdown(5000);
    // A writer that is still stuck after the bound must not be destroyed while it runs; it
    // keeps its own share of the lock.
    for (auto &writer : m_writers) {
        if (!writer->isFinished())
            (void)writer.release();
    }
}

void TfrmEventLog_Object::subErrorLog(const QString &strError)
{
    // While logging is off a message is dropped, not queued for later.
    if (!g_blnEventLoggingEnabled)
        return;
    // The stamp is local time, taken when the message is queued and not when it is written.
    g_lstEvents.prepend(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd - hh:mm:ss:zzz")) +
        QStringLiteral(": ") + strError);
}

bool TfrmEventLog_Object::subEnableEventLogs(const QString &strEventLogFolder, int intKeepDays,
                                             int intCheckEveryHours, bool blnEnableEventLogs)
{
    g_intKeepDays = intKeepDays;
    g_intCheckEveryHours = intCheckEveryHours;
    // Switching off leaves the folder and the queued lines alone, so shutdown can still write
    // them.
    if (!blnEnableEventLogs) {
        tmrClearEventLog.setEnabled(false);
        tmrWriteLog.setEnabled(false);
        g_blnEventLoggingEnabled = false;
        return false;
    }

    QString folder = strEventLogFolder;
    // One trailing separator is cut before the folder is tested and one is added back below, so
    // "logs" and "logs/" both end up stored as "logs/".
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()))
        folder.chop(1);
    const QFileInfo info(folder);
    bool enable = info.isDir();
    if (!enable && !folder.isEmpty())
        enable = QDir().mkdir(folder); // one level only: the parent must exist

    g_blnEventLoggingEnabled = enable;
    g_strEventLogFolder = folder + QLatin1Char('/');
    tmrWriteLog.setEnabled(enable);
    // With 0 hours the count test in tmrClearEventLogTimer would pass at every tick, so the timer
    // is not switched on for it.
    if (enable && intCheckEveryHours > 0)
        tmrClearEventLog.setEnabled(true);
    return enable;
}

QString TfrmEventLog_Object::logFileName(const QDate &date)
{
    return QStringLiteral("EventLog") + date.toString(QStringLiteral("yyyy_MM_dd")) +
           QStringLiteral(".txt");
}

void TfrmEventLog_Object::tmrWriteLogTimer()
{
    if (g_lstEvents.isEmpty())
        return;
    tmrWriteLog.setEnabled(false);
    reapFinishedWriters();
    startWriter();
    tmrWriteLog.setEnabled(true);
}

void TfrmEventLog_Object::startWriter()
{
    // The day of the flush picks the file: a line stamped 23:59:58 and flushed at 00:00:03 goes
    // into the new day's file.
    auto writer = std::make_unique<TEventLog>(
        CS_EventLog, g_strEventLogFolder + logFileName(QDate::currentDate()),
        StringList::toCommaText(g_lstEvents));
    g_lstEvents.clear();
    writer->start();
    m_writers.push_back(std::move(writer));
}

void TfrmEventLog_Object::reapFinishedWriters()
{
    // Erasing destroys the writer object, hence the test: a running one must stay in the list.
    m_writers.erase(std::remove_if(m_writers.begin(), m_writers.end(),
                                   [](const auto &writer) { return writer->isFinished(); }),
                    m_writers.end());
}

bool TfrmEventLog_Object::shutdown(int timeoutMs)
{
    tmrWriteLog.setEnabled(false);
    tmrClearEventLog.setEnabled(false);
    // The folder is empty until logging has been set up with it switched on.
    if (!g_lstEvents.isEmpty() && !g_strEventLogFolder.isEmpty())
        startWriter();
    // One deadline covers all writers together: if the first takes 3000 of 5000 ms, 2000 remain
    // for the rest.
    QDeadlineTimer deadline(timeoutMs);
    bool allFinished = true;
    // wait() stands before && so that it is still called for the remaining writers after one has
    // timed out.
    for (const auto &writer : m_writers)
        allFinished = writer->wait(deadline) && allFinished;
    reapFinishedWriters();
    return allFinished;
}

// --- retention ---------------------------------------------------------------------------

void TfrmEventLog_Object::tmrClearEventLogTimer()
{
    ++g_intCheckHourCount;
    // The timer ticks hourly, so a setting of 24 cleans up at the 24th tick and counts from 0
    // again.
    if (g_intCheckHourCount >= g_intCheckEveryHours) {
        g_intCheckHourCount = 0;
        subClearErrorLogs(g_strEventLogFolder, g_intKeepDays);
    }
}

void TfrmEventLog_Object::JvSearchFiles1FindFile(const QString &path)
{
    g_lstEventLogs.append(path);
}

QString TfrmEventLog_Object::subClearErrorLogs(const QString &strEventLogFolder,
                                               int intEventLogs_KeepDays)
{
    QString result;
    g_lstEventLogs.clear();
    try {
        // Keeping 30 days on 31 March puts the cut-off at 1 March, same time of day.
        const QDateTime cutOff = QDateTime::currentDateTime().addDays(-intEventLogs_KeepDays);
        // The search adds the trailing delimiter itself and refuses an empty folder.
        LogSearch::findOldLogs(strEventLogFolder, cutOff,
                               [this](const QString &path) { JvSearchFiles1FindFile(path); });

        for (const QString &path : std::as_const(g_lstEventLogs)) {
            // A file that has vanished since the search is passed over without an error line.
            if (!QFileInfo::exists(path))
                continue;
            if (!QFile::remove(path))
                subErrorLog(QStringLiteral("ERROR - subSearchFiles: ") + path +
                            QStringLiteral(" could not be deleted"));
        }
        const qsizetype found = g_lstEventLogs.size();
        subErrorLog(QStringLiteral("STATUS - subClearErrorLog [Found]: ") + QString::number(found) +
                    QStringLiteral(" Files"));
        result = QString::number(found) + (found == 1
                                               ? QStringLiteral(" Event Log has been deleted.")
                                               : QStringLiteral(" Event Logs have been deleted."));
    } catch (const std::exception &e) {
        subErrorLog(QStringLiteral("ERROR - subSearchFiles [Exception]: ") +
                    QString::fromUtf8(e.what()));
        // An empty result tells the caller that the clean-up broke off; files removed before the
        // exception stay removed.
        result.clear();
    }
    return result;
}

QString TfrmEventLog_Object::subClearEventLogs()
{
    if (!g_blnEventLoggingEnabled)
        return QStringLiteral("Event Logs are not enabled.");
    // A clean-up on request leaves the hour count as it is, so the scheduled one still comes at
    // its usual tick.
    return subClearErrorLogs(g_strEventLogFolder, g_intKeepDays);
}
