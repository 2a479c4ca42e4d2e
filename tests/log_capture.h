#pragma once

#include "eventlog/event_log.h"

#include <QByteArray>
#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

// An enabled event log in a temporary folder whose queued messages a test can read.
class LogCapture
{
public:
    LogCapture() { log.enable(dir.path(), 15, 0, true); }

    // Messages queued since the last take(), oldest first, without their timestamps.
    QStringList take()
    {
        QStringList messages;
        const QStringList &lines = log.queuedLines();
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            messages.append(it->mid(StampLength));
        log.flush(); // hand them to a writer, which empties the queue
        return messages;
    }

    // Runs the clean-up on demand and waits for its result text (empty when it timed out).
    static QString clearEventLogs(EventLog &eventLog)
    {
        QSignalSpy finished(&eventLog, &EventLog::clearEventLogsFinished);
        eventLog.clearOldLogs();
        if (finished.isEmpty() && !finished.wait(60000))
            return QString();
        return finished.first().first().toString();
    }
    QString clearEventLogs() { return clearEventLogs(log); }

    // Waits for a clean-up the hourly check started; true once it is done.
    bool waitForCleanUp(int timeoutMs = 60000)
    {
        QSignalSpy finished(&log, &EventLog::clearEventLogsFinished);
        return !log.cleanUpRunning() || finished.wait(timeoutMs);
    }

    // The messages of an event-log file's content: each line is "yyyy/MM/dd - hh:mm:ss:zzz: "
    // + message + CR LF; empty lines are skipped.
    static QList<QByteArray> messagesOf(const QByteArray &content)
    {
        QList<QByteArray> result;
        for (const QByteArray &line : content.split('\n')) {
            if (line.isEmpty())
                continue;
            result.append(line.mid(StampLength).chopped(line.endsWith('\r') ? 1 : 0));
        }
        return result;
    }

    static constexpr int StampLength = 27; // "yyyy/MM/dd - hh:mm:ss:zzz: "
    QTemporaryDir dir;
    EventLog log;
};
