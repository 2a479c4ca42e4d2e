#pragma once

#include "playlist/line_outcome.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A per-line trace for automation: one JSON object per event and per line of the file (JSON
// Lines), with a monotonic time in microseconds since the trace was opened and the play list
// line (counted from 1). The first record, "opened" at timeUs 0, gives the wall-clock time of
// that moment, so that any timeUs converts to it. Events are queued on the GUI thread in O(1) and
// written by a background thread at least every second and at finish(), so a slow disk never holds
// up a tick. The queue holds at most queueLimit() events (24 bytes each: 1.5 MiB by default; with
// the batch being written and its text, about 9 MiB at most); events beyond it are dropped and
// their number written as a "dropped" event. A failed write is reported once on stderr, and
// nothing more is written after it. A pipe or FIFO whose reader stops reading holds finish()
// up for at most finishWaitMs(); what it did not take then counts as a failed write.
// The play session feeds it the runner's line outcomes and the link's connection changes.
class TraceWriter : public QObject
{
    Q_OBJECT
public:
    static constexpr int FlushIntervalMs = 1000;
    static constexpr int DefaultQueueLimit = 65536; // events of 24 bytes: 1.5 MiB
    static constexpr int DefaultFinishWaitMs = 5000;

    // The layout of the records; raised when a field changes its meaning, never for one added.
    static constexpr int FormatVersion = 1;

    enum class Event : quint8 {
        Sent,            // a play list line: the link reports "Command Sent"
        NotSent,         // a play list line: the link reports "NOT Sent"
        FollowUpSent,    // the "200" or "201" after a line: "Command Sent"
        FollowUpNotSent, // the same: "NOT Sent"
        Acknowledged,    // a lone "*" from the server
        NotConnected,    // a tick found the link down: the line due was not sent
        Missed,          // a late tick skipped count lines due
        Connected,
        Disconnected,
        AcknowledgementTimedOut, // no "*" within the timeout (value, in ms): played on
    };

    explicit TraceWriter(QObject *parent = nullptr);
    ~TraceWriter() override;

    // Creates (truncates) the trace file and starts the writer; false with errorString when it
    // cannot (nothing is reported on stderr then: the caller says so).
    bool open(const QString &fileName, QString *errorString = nullptr);
    // Writes what is queued and stops the writer. False when any write failed.
    bool finish();
    // A write has failed (reported once on stderr).
    bool failed() const;

    // Queues one event stamped now. line 0 is no line; value is the follow-up command (200 or
    // 201), the acknowledgement latency in microseconds (-1: none), the missed count or the
    // acknowledgement timeout in milliseconds; command is, for Acknowledged, the follow-up the
    // "*" answers (0: the line's own). feed is the feed's number in a multi-feed run (written
    // as "feed"); 0 takes the default.
    void record(Event event, int line = 0, qint64 value = -1, int command = 0, int feed = 0);
    // The same for what became of a line: one event each.
    void record(const LineOutcome &outcome, int feed = 0);
    // The feed number of records given none: 0 (no "feed" field, as single-feed runs write)
    // or, in a multi-feed run, 1 for the play session's own feed. Thread-safe, as record() is.
    void setDefaultFeed(int feed) { m_defaultFeed = feed; }

    qint64 droppedEvents() const { return m_droppedTotal.load(); }
    int queueLimit() const { return m_queueLimit; }
    // For tests: a small queue overflows soon.
    void setQueueLimit(int events) { m_queueLimit = events; }
    int finishWaitMs() const { return m_finishWaitMs; }
    // For tests: a stalled reader is given up on soon.
    void setFinishWaitMs(int ms) { m_finishWaitMs = ms; }
    QString fileName() const { return m_fileName; }

private:
    struct Entry
    {
        qint64 timeUs;
        qint64 value;
        qint32 line;
        quint16 feed;   // up to 65535 feeds; 0 writes no "feed" field
        quint8 command; // Acknowledged: the follow-up answered, 200 or 201 (0: the line)
        Event event;
    };
    static_assert(sizeof(Entry) == 24, "the memory bound above counts 24 bytes an event");

    void run();
    bool writeAll(const QByteArray &bytes);
    bool waitUntilWritable();
    void fail(const QString &reason);

    QString m_fileName;
    int m_fd = -1;
    int m_queueLimit = DefaultQueueLimit;
    int m_finishWaitMs = DefaultFinishWaitMs;
    QElapsedTimer m_clock;
    QDateTime m_openedAt; // the wall clock when m_clock started
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_queue;         // guarded by m_mutex
    qint64 m_dropped = 0;               // guarded by m_mutex: since the last write
    qint64 m_firstDroppedUs = 0;        // guarded by m_mutex
    bool m_stopping = false;            // guarded by m_mutex
    std::atomic<qint64> m_stopAtUs{-1}; // when finish() was called, on m_clock
    std::atomic<bool> m_failed{false};
    std::atomic<qint64> m_droppedTotal{0};
    std::atomic<int> m_defaultFeed{0};
};
