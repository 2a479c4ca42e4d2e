#pragma once

#include "platform/disk_writes.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

// What one writer did with its batch.
struct WriteOutcome
{
    bool written = false;
    qsizetype lines = 0;   // lines of the batch
    qsizetype counted = 0; // memory the event log counted for the batch
    QString problem;       // why the batch was lost, when it was
};

// The event log's lock, shared by every writer and the event log. It hands out turns, so that
// writers append one after another in the order of their flushes. The mutex guards only this
// bookkeeping and is never held during I/O: a writer holds its turn, not the mutex, while it
// appends, so the GUI thread never waits for the disk when it draws a turn.
struct EventLogLock
{
    std::mutex mutex;
    std::condition_variable turnChanged;
    quint64 nextTicket = 0;      // next flush's turn
    quint64 serving = 0;         // turn that may append now
    std::set<quint64> passed;    // turns of writers that never started, skipped when due
    QObject *receiver = nullptr; // gets each writer's outcome (queued); null once it is gone
    std::function<void(const WriteOutcome &)> report; // runs on the receiver's thread

    // Ends the turn `ticket` (its writer is done or never started); mutex held.
    void finishTurn(quint64 ticket);
    // Runs call on the receiver's thread, unless the receiver is gone; mutex not held.
    void post(std::function<void()> call);
};

// A short-lived writer: appends one batch to one event-log file in its turn, at lowered
// priority, and ends. It owns its path and batch and shares only the lock.
class EventLogWriter : public QThread
{
public:
    // text: the batch in UTF-8, oldest line first, each line ending in CR LF.
    // counted: the memory the event log counts for it until the writer reports back.
    // disk: through which the bytes are written; it must outlive the writer.
    EventLogWriter(std::shared_ptr<EventLogLock> lock, QString path, QByteArray text,
                   qsizetype lines, qsizetype counted = 0, DiskWrites &disk = DiskWrites::system());
    ~EventLogWriter() override;
    EventLogWriter(const EventLogWriter &) = delete;
    EventLogWriter &operator=(const EventLogWriter &) = delete;

    // Starts the thread. When the thread cannot be created the writer passes on its turn, so
    // later writers are not held up, and its batch is lost; returns false then.
    bool startOrPass();

    // Appends UTF-8 text (whole lines, each ending in CR LF) to a file in the 8-bit code page.
    // Creates the file, never its folder; opens only a regular file and never through a
    // symbolic link. The file only ever holds whole lines: a write that cannot finish is cut
    // back to where this batch began. Fills in written and problem of the outcome.
    static void writeEvent(const QString &path, const QByteArray &content, WriteOutcome &outcome,
                           DiskWrites &disk = DiskWrites::system());

protected:
    void run() override;

private:
    QString m_path;
    QByteArray m_content;
    std::shared_ptr<EventLogLock> m_lock;
    DiskWrites &m_disk;
    quint64 m_ticket;
    WriteOutcome m_outcome;
    std::atomic<bool> m_done{false};
};
