#pragma once

#include "eventlog/eventlog_object.h"

#include <QStringList>
#include <QTemporaryDir>

// An enabled event log in a temporary folder whose queued messages a test can read.
class LogCapture
{
public:
    LogCapture() { log.subEnableEventLogs(dir.path(), 15, 0, true); }

    // Messages queued since the last take(), oldest first, without their timestamps.
    QStringList take()
    {
        QStringList messages;
        const QStringList &lines = log.queuedLines();
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            messages.append(it->mid(StampLength));
        log.tmrWriteLogTimer(); // hand them to a writer, which empties the queue
        return messages;
    }

    static constexpr int StampLength = 27; // "yyyy/MM/dd - hh:mm:ss:zzz: "
    QTemporaryDir dir;
    TfrmEventLog_Object log;
};
