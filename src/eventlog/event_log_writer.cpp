#include "event_log_writer.h"

#include "eventlog/event_log_phrases.h"
#include "eventlog/log_stamp.h"
#include "platform/append_file.h"
#include "platform/code_page.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <QFile>

#include <cstring>
#include <deque>
#include <vector>

namespace {

// Text is encoded and written a piece at a time, so a large batch never needs a second copy
// of itself in memory.
constexpr qsizetype ChunkBytes = qsizetype(256) * 1024;

bool isAscii(const char *bytes, qsizetype size)
{
    unsigned char any = 0;
    for (qsizetype i = 0; i < size; ++i)
        any |= static_cast<unsigned char>(bytes[i]);
    return any < 0x80;
}

// What a file of size bytes needs before a new line: nothing when it is empty or ends in CR LF
// (or cannot be read), "\n" after a lone CR, CR LF otherwise.
const char *endingForTornLine(const AppendFile &file, qint64 size)
{
    if (size == 0)
        return "";
    char tail[2] = {};
    const qint64 have = std::min<qint64>(2, size);
    if (!file.readAt(size - have, tail, have))
        return "";
    const char last = tail[have - 1];
    if (last == '\r')
        return "\n";
    if (have == 2 && tail[0] == '\r' && last == '\n')
        return "";
    return "\r\n";
}

} // namespace

struct EventLogWriter::Shared
{
    DiskWrites *disk = nullptr;
    qsizetype heldLimit = 0;
    // Only the writer thread touches these.
    std::deque<LogBatch> held; // oldest first
    qsizetype heldBytes = 0;
    qsizetype lostPending = 0; // given up and not yet reported in the file
    qint64 lostFirstMs = 0;
    qint64 lostLastMs = 0;
    LogStamp stamp;
    // Read by the event log at any time.
    std::atomic<qint64> lostTotal{0};
    std::atomic<qint64> heldTotal{0};
    std::atomic<qsizetype> inFlight{0};
    // Written blocks kept for reuse, a few at most; the mutex guards only this list.
    std::mutex spareMutex;
    std::vector<QByteArray> spare; // room for SpareBlocks reserved: no allocation under the lock
};

namespace {
constexpr size_t SpareBlocks = 4;
} // namespace

void EventLogLock::post(std::function<void()> call)
{
    // Under the mutex, so the receiver cannot go away between the test and the posting; Qt
    // drops what is posted to an object once it is destroyed.
    const std::lock_guard<std::mutex> locker(mutex);
    if (receiver)
        QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
}

EventLogWriter::EventLogWriter(std::shared_ptr<EventLogLock> lock, qsizetype heldLimit,
                               DiskWrites &disk)
    : m_lock(std::move(lock)), m_shared(std::make_shared<Shared>()),
      m_thread(WorkerThread::Priority::Lowered)
{
    m_shared->disk = &disk;
    m_shared->heldLimit = heldLimit;
    m_shared->spare.reserve(SpareBlocks);
}

EventLogWriter::~EventLogWriter() = default;

qint64 EventLogWriter::lostLines() const
{
    return m_shared->lostTotal.load();
}

qint64 EventLogWriter::heldLines() const
{
    return m_shared->heldTotal.load();
}

qsizetype EventLogWriter::inFlightBytes() const
{
    return m_shared->inFlight.load();
}

QByteArray EventLogWriter::takeSpareBlock()
{
    // Never waits: the writer runs at a lowered priority and may be preempted holding the lock,
    // and a fresh block costs less than that wait.
    std::unique_lock<std::mutex> locker(m_shared->spareMutex, std::try_to_lock);
    if (!locker.owns_lock() || m_shared->spare.empty())
        return QByteArray();
    QByteArray block = std::move(m_shared->spare.back());
    m_shared->spare.pop_back();
    return block;
}

bool EventLogWriter::start()
{
    return m_thread.start();
}

bool EventLogWriter::write(LogBatch batch)
{
    const qsizetype counted = batch.counted;
    m_shared->inFlight += counted;
    const bool posted =
        m_thread.post([lock = m_lock, shared = m_shared, batch = std::move(batch)]() mutable {
            WriterReport report;
            process(*shared, batch, report);
            // A written block of the usual size goes back for reuse; the list stays short.
            QByteArray text = std::move(batch.text);
            if (text.isDetached() && text.capacity() == BlockBytes) {
                text.resize(0);
                const std::lock_guard<std::mutex> locker(shared->spareMutex);
                if (shared->spare.size() < SpareBlocks)
                    shared->spare.push_back(std::move(text));
            }
            text = QByteArray();
            // Only now is the batch's memory freed (or kept, bounded, for reuse).
            shared->inFlight -= report.released;
            std::function<void(const WriterReport &)> call;
            {
                const std::lock_guard<std::mutex> locker(lock->mutex);
                call = lock->report;
            }
            if (call)
                lock->post([call, report] { call(report); });
        });
    if (!posted)
        m_shared->inFlight -= counted;
    return posted;
}

namespace {

// Appends, and when the event folder is gone makes it again (one level, as at start-up) and
// tries once more.
void appendMakingFolder(DiskWrites &disk, const QString &path, const QByteArray &text,
                        WriteOutcome &outcome)
{
    EventLogWriter::writeEvent(path, text, outcome, disk);
    if (outcome.written)
        return;
    const QString folder = QFileInfo(path).path();
    if (QFileInfo::exists(folder) || !QDir().mkdir(folder))
        return;
    EventLogWriter::writeEvent(path, text, outcome, disk);
}

} // namespace

void EventLogWriter::process(Shared &shared, LogBatch &batch, WriterReport &report)
{
    // What was kept goes first, so the file keeps the order of the lines.
    while (!shared.held.empty()) {
        LogBatch &oldest = shared.held.front();
        WriteOutcome outcome;
        appendMakingFolder(*shared.disk, oldest.path, oldest.text, outcome);
        if (!outcome.written) {
            report.problem = outcome.problem;
            break;
        }
        report.wrote = true;
        report.released += oldest.counted;
        shared.heldBytes -= oldest.counted;
        shared.heldTotal -= oldest.lines;
        shared.held.pop_front();
    }
    if (shared.held.empty() && shared.lostPending > 0 && report.problem.isEmpty()) {
        const QString note = EventLogPhrases::linesLostBetween(
            QString::number(shared.lostPending), shared.stamp.format(shared.lostFirstMs),
            shared.stamp.format(shared.lostLastMs));
        const QByteArray line = shared.stamp.format(QDateTime::currentMSecsSinceEpoch()).toUtf8() +
                                ": " + note.toUtf8() + "\r\n";
        WriteOutcome outcome;
        appendMakingFolder(*shared.disk, batch.path, line, outcome);
        if (outcome.written) {
            report.wrote = true;
            shared.lostPending = 0;
        } else {
            report.problem = outcome.problem;
        }
    }
    if (batch.lines > 0) {
        const bool inTurn = shared.held.empty() && shared.lostPending == 0;
        if (inTurn) {
            WriteOutcome outcome;
            appendMakingFolder(*shared.disk, batch.path, batch.text, outcome);
            if (outcome.written) {
                report.wrote = true;
                report.released += batch.counted;
            } else {
                report.problem = outcome.problem;
            }
            if (outcome.written)
                batch.lines = 0;
        }
        if (batch.lines > 0) {
            // Kept while there is room and nothing newer was given up; given up otherwise, so
            // that what is lost is one unbroken stretch of time.
            if (shared.lostPending == 0 && shared.heldBytes + batch.counted <= shared.heldLimit) {
                shared.heldBytes += batch.counted;
                shared.heldTotal += batch.lines;
                shared.held.push_back(std::move(batch));
            } else {
                if (shared.lostPending == 0)
                    shared.lostFirstMs = batch.firstMs;
                shared.lostLastMs = batch.lastMs;
                shared.lostPending += batch.lines;
                shared.lostTotal += batch.lines;
                report.lostLines += batch.lines;
                report.released += batch.counted;
            }
        }
    }
    report.heldLines = shared.heldTotal.load();
    report.owesWrite = !shared.held.empty() || shared.lostPending > 0;
}

void EventLogWriter::writeEvent(const QString &path, const QByteArray &content,
                                WriteOutcome &outcome, DiskWrites &disk)
{
    outcome.written = false;
    AppendFile file;
    if (!file.open(path, disk)) {
        outcome.problem = file.problem();
        return;
    }
    const qint64 batchStart = file.sizeAtOpen();

    bool ok = true;
    // A process killed in the middle of an append leaves a torn last line: it is ended first,
    // so that this batch's first line does not run on from it.
    const char *const ending = endingForTornLine(file, batchStart);
    if (*ending != '\0')
        ok = file.write(ending, qsizetype(std::strlen(ending)));
    const char *text = content.constData();
    const qsizetype size = content.size();
    for (qsizetype done = 0; ok && done < size;) {
        qsizetype chunk = std::min(ChunkBytes, size - done);
        while (done + chunk < size &&
               (static_cast<unsigned char>(text[done + chunk]) & 0xC0) == 0x80)
            ++chunk; // keep a character's bytes together
        if (isAscii(text + done, chunk)) {
            // ASCII is the same bytes in the code page.
            ok = file.write(text + done, chunk);
        } else {
            const QByteArray bytes = Windows1252::encode(decodeUtf8Text(text + done, chunk));
            ok = file.write(bytes.constData(), bytes.size());
        }
        done += chunk;
    }
    if (!ok) {
        // Whatever part of the batch reached the file goes again, so the next batch never
        // starts in the middle of a line.
        file.truncate(batchStart);
        file.close();
        outcome.problem = file.problem();
        return;
    }
    if (!file.close()) {
        outcome.problem = file.problem();
        return;
    }
    outcome.written = true;
}
