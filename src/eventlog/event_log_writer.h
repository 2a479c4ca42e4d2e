#pragma once

#include "platform/disk_writes.h"
#include "platform/worker_thread.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// What one append of one batch did.
struct WriteOutcome
{
    bool written = false;
    QString problem; // why the append failed, when it did
};

// One batch of event-log lines on its way to a file.
struct LogBatch
{
    QString path;    // full path of the day's file of the flush
    QByteArray text; // UTF-8, oldest line first, each line ending in CR LF
    qsizetype lines = 0;
    qsizetype counted = 0; // memory the event log counts for it until the writer releases it
    qint64 firstMs = 0;    // stamps of its first and last lines (ms since the epoch, UTC)
    qint64 lastMs = 0;
};

// What the writer did in one go (one batch handed over, with what it had kept before), for the
// event log's accounting and its status line.
struct WriterReport
{
    qsizetype released = 0;  // memory of batches written or given up: no longer held
    qsizetype heldLines = 0; // lines kept for a later try after this go
    qsizetype lostLines = 0; // lines given up in this go
    bool owesWrite = false;  // something is kept: the next flush tries again even when idle
    bool wrote = false;      // an append succeeded
    QString problem;         // why an append failed, when one did
};

// Shared by the event log and its workers: the way back to the GUI thread. The mutex guards
// only the receiver, so that it cannot go away while a worker posts to it.
struct EventLogLock
{
    std::mutex mutex;
    QObject *receiver = nullptr; // gets the workers' calls (queued); null once it is gone
    std::function<void(const WriterReport &)> report; // runs on the receiver's thread

    // Runs call on the receiver's thread, unless the receiver is gone; mutex not held.
    void post(std::function<void()> call);
};

// The event log's one writer: a long-lived thread at lowered priority that appends batches to
// their files in the order they were handed over. A batch that cannot be appended (disk full,
// read-only, no descriptor left) is kept, up to heldLimit bytes, and goes first at the next
// try; the event folder, when it is gone, is made again (one level). Past the limit batches are
// given up, and once writing works again one line says how many and from when to when:
// "ERROR - WriteEvent: N event log lines lost between T1 and T2". Nothing is written out of
// order: while older lines are kept or a loss is unreported, newer ones wait behind them.
class EventLogWriter
{
public:
    // The size of the event log's blocks, the only ones kept for reuse.
    static constexpr qsizetype BlockBytes = qsizetype(64) * 1024;

    // disk: through which the bytes are written; it must outlive the writer.
    EventLogWriter(std::shared_ptr<EventLogLock> lock, qsizetype heldLimit,
                   DiskWrites &disk = DiskWrites::system());
    ~EventLogWriter();
    EventLogWriter(const EventLogWriter &) = delete;
    EventLogWriter &operator=(const EventLogWriter &) = delete;

    // Starts the thread unless it runs; false when the system refuses a new thread.
    bool start();
    bool isRunning() const { return m_thread.isRunning(); }
    // Hands a batch over (one without lines only retries what is kept); false, the batch not
    // taken, when the thread is not running.
    bool write(LogBatch batch);
    bool waitIdle(QDeadlineTimer deadline) { return m_thread.waitIdle(deadline); }
    bool stop(QDeadlineTimer deadline) { return m_thread.stop(deadline); }

    // Lines given up so far, and lines kept now for a later try; any thread.
    qint64 lostLines() const;
    qint64 heldLines() const;
    // Memory of the batches handed over and not yet written or given up; any thread. It falls
    // as the writer finishes each batch, without waiting for its report to reach the GUI thread.
    qsizetype inFlightBytes() const;
    // A block the writer is done with, emptied, its memory already touched, or an empty array
    // when there is none: reusing it spares a fresh block's page faults on the GUI thread.
    QByteArray takeSpareBlock();

    // Appends UTF-8 text (whole lines, each ending in CR LF) to a file in the 8-bit code page.
    // Creates the file, never its folder; opens only a regular file and never through a
    // symbolic link. The file only ever holds whole lines: a write that cannot finish is cut
    // back to where this batch began, and a last line left torn by a crash is ended first.
    static void writeEvent(const QString &path, const QByteArray &content, WriteOutcome &outcome,
                           DiskWrites &disk = DiskWrites::system());

private:
    struct Shared;
    static void process(Shared &shared, LogBatch &batch, WriterReport &report);

    std::shared_ptr<EventLogLock> m_lock;
    std::shared_ptr<Shared> m_shared;
    WorkerThread m_thread;
};
