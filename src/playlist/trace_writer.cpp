#include "trace_writer.h"

#include "platform/safe_write.h"
#include "playlist/run_report.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

TraceWriter::TraceWriter(QObject *parent) : QObject(parent) {}

TraceWriter::~TraceWriter()
{
    finish();
}

bool TraceWriter::open(const QString &fileName, QString *errorString)
{
    if (m_fd >= 0 || m_thread.joinable()) {
        if (errorString)
            *errorString = QStringLiteral("The trace is already open");
        return false;
    }
    const auto refuse = [&](const QString &why) {
        if (errorString)
            *errorString = why;
        m_failed = true;
        return false;
    };
    QString linkProblem;
    if (!mayFollowLink(fileName, &linkProblem))
        return refuse(linkProblem);
    // Without blocking: a FIFO with no reader fails at once instead of holding up start-up, and
    // a reader that stops reading cannot hold up finish() for longer than finishWaitMs(). Not
    // truncated by the open: a file is emptied only once it is known to be a plain file reached
    // without a link, and a link to a file is refused rather than emptied. A link to a pipe or
    // a terminal (/dev/stdout) is used as it is.
    const QByteArray path = QFile::encodeName(fileName);
    struct stat entry = {};
    const bool isLink = ::lstat(path.constData(), &entry) == 0 && S_ISLNK(entry.st_mode);
    const int fd =
        ::open(path.constData(),
               O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (isLink ? 0 : O_NOFOLLOW), 0666);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (S_ISREG(opened.st_mode)) {
        if (isLink) {
            ::close(fd);
            return refuse(fileName + QStringLiteral(" is a link to a file; it is not emptied"));
        }
        if (::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            return refuse(QString::fromLocal8Bit(std::strerror(error)));
        }
    }
    m_fileName = fileName;
    m_fd = fd;
    m_failed = false;
    m_stopping = false;
    m_stopAtUs = -1;
    m_queue.reserve(size_t(qMin(m_queueLimit, 4096)));
    m_clock.start();
    m_openedAt = QDateTime::currentDateTime();
    m_thread = std::thread(&TraceWriter::run, this);
    return true;
}

void TraceWriter::record(Event event, int line, qint64 value, int command, int feed)
{
    if (feed <= 0)
        feed = m_defaultFeed.load(std::memory_order_relaxed);
    if (m_fd < 0 || m_failed.load(std::memory_order_relaxed))
        return;
    const qint64 now = m_clock.nsecsElapsed() / 1000;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (qsizetype(m_queue.size()) >= m_queueLimit) {
        if (m_dropped++ == 0)
            m_firstDroppedUs = now;
        ++m_droppedTotal;
        return;
    }
    m_queue.push_back({now, value, line, quint16(qBound(0, feed, 65535)),
                       quint8(qBound(0, command, 255)), event});
}

bool TraceWriter::finish()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_stopAtUs = m_clock.nsecsElapsed() / 1000;
        m_wake.notify_one();
        m_thread.join();
    }
    if (m_fd >= 0) {
        if (::close(m_fd) != 0)
            fail(QString::fromLocal8Bit(std::strerror(errno)));
        m_fd = -1;
    }
    return !m_failed;
}

bool TraceWriter::failed() const
{
    return m_failed;
}

namespace {

const char *eventName(TraceWriter::Event event)
{
    switch (event) {
    case TraceWriter::Event::Sent:
        return "sent";
    case TraceWriter::Event::NotSent:
        return "notSent";
    case TraceWriter::Event::FollowUpSent:
        return "followUp";
    case TraceWriter::Event::FollowUpNotSent:
        return "followUpNotSent";
    case TraceWriter::Event::Acknowledged:
        return "acknowledged";
    case TraceWriter::Event::NotConnected:
        return "notConnected";
    case TraceWriter::Event::Missed:
        return "missed";
    case TraceWriter::Event::Connected:
        return "connected";
    case TraceWriter::Event::Disconnected:
        return "disconnected";
    case TraceWriter::Event::AcknowledgementTimedOut:
        return "ackTimeout";
    }
    return "unknown";
}

void appendEntry(QByteArray &out, qint64 timeUs, TraceWriter::Event event, int line, qint64 value,
                 int command, int feed)
{
    out += "{\"timeUs\":";
    out += QByteArray::number(timeUs);
    out += ",\"event\":\"";
    out += eventName(event);
    out += '"';
    if (line > 0) {
        out += ",\"line\":";
        out += QByteArray::number(line);
    }
    if (feed > 0) {
        out += ",\"feed\":";
        out += QByteArray::number(feed);
    }
    switch (event) {
    case TraceWriter::Event::FollowUpSent:
    case TraceWriter::Event::FollowUpNotSent:
        out += ",\"command\":\"";
        out += QByteArray::number(value);
        out += '"';
        break;
    case TraceWriter::Event::Acknowledged:
        // latencyUs stays the line's own answer; a follow-up's has a name of its own.
        if (command > 0) {
            out += ",\"command\":\"";
            out += QByteArray::number(command);
            out += '"';
        }
        if (value >= 0) {
            out += command > 0 ? ",\"followUpLatencyUs\":" : ",\"latencyUs\":";
            out += QByteArray::number(value);
        }
        break;
    case TraceWriter::Event::Missed:
        out += ",\"count\":";
        out += QByteArray::number(value);
        break;
    case TraceWriter::Event::AcknowledgementTimedOut:
        out += ",\"timeoutMs\":";
        out += QByteArray::number(value);
        break;
    default:
        break;
    }
    out += "}\n";
}

} // namespace

void TraceWriter::run()
{
    // A pipe whose reader has gone would end the whole program with SIGPIPE; blocked on this
    // thread, the write fails with EPIPE instead and counts as a failed write.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    std::vector<Entry> batch;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        batch.reserve(m_queue.capacity());
    }
    // The anchor comes first, before anything of the run.
    QByteArray text =
        "{\"timeUs\":0,\"event\":\"opened\",\"version\":" + QByteArray::number(FormatVersion) +
        ",\"wallClock\":\"" + wallClockWithOffset(m_openedAt).toLatin1() + "\"}\n";
    writeAll(text);
    // On a fixed beat rather than a pause after each write, so that a slow write does not
    // stretch the time an event waits beyond the interval.
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        qint64 dropped = 0;
        qint64 firstDroppedUs = 0;
        bool stopping = false;
        due = std::max(due + std::chrono::milliseconds(FlushIntervalMs),
                       std::chrono::steady_clock::now());
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_until(lock, due, [this] { return m_stopping; });
            batch.swap(m_queue);
            dropped = std::exchange(m_dropped, 0);
            firstDroppedUs = m_firstDroppedUs;
            stopping = m_stopping;
        }
        if (!m_failed && (!batch.empty() || dropped > 0)) {
            text.clear();
            for (const Entry &entry : batch)
                appendEntry(text, entry.timeUs, entry.event, entry.line, entry.value, entry.command,
                            entry.feed);
            // The events that found the queue full all came after the ones in it.
            if (dropped > 0)
                text += "{\"timeUs\":" + QByteArray::number(firstDroppedUs) +
                        ",\"event\":\"dropped\",\"count\":" + QByteArray::number(dropped) + "}\n";
            writeAll(text);
        }
        batch.clear();
        if (stopping)
            return;
    }
}

bool TraceWriter::writeAll(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A reader that takes a little at a time is waited for within the same bound.
            if (!waitUntilWritable())
                return false;
            continue;
        }
        if (n <= 0) {
            fail(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO)));
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// A full pipe: waits for its reader, for good while the run goes on (the queue's bound keeps
// memory in check meanwhile), and until finishWaitMs() after finish() was called, however
// slowly the reader takes what it gets.
bool TraceWriter::waitUntilWritable()
{
    constexpr int SliceMs = 100;
    for (;;) {
        const qint64 stopAtUs = m_stopAtUs.load();
        if (stopAtUs >= 0 && m_clock.nsecsElapsed() / 1000 - stopAtUs >= m_finishWaitMs * 1000LL) {
            fail(QStringLiteral("its reader did not take it within %1 ms at exit")
                     .arg(m_finishWaitMs));
            return false;
        }
        pollfd entry{m_fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, SliceMs);
        if (ready < 0 && errno != EINTR) {
            fail(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (ready > 0)
            return true; // writable, or an error that the next write reports
    }
}

void TraceWriter::fail(const QString &reason)
{
    if (m_failed.exchange(true))
        return;
    const QByteArray text = "Brevanto_DI: cannot write the trace to " +
                            QFile::encodeName(m_fileName) + ": " + reason.toLocal8Bit() + '\n';
    // One write, so that the line is not interleaved with the program's other output.
    if (::write(STDERR_FILENO, text.constData(), size_t(text.size())) < 0) {
        // Nowhere left to say so; failed() still ends the run with its own exit status.
    }
}

void TraceWriter::record(const LineOutcome &outcome, int feed)
{
    switch (outcome.kind) {
    case LineOutcome::Kind::Sent:
        record(Event::Sent, outcome.line, -1, 0, feed);
        break;
    case LineOutcome::Kind::NotSent:
        record(Event::NotSent, outcome.line, -1, 0, feed);
        break;
    case LineOutcome::Kind::FollowUpSent:
        record(Event::FollowUpSent, outcome.line, outcome.followUpCommand, 0, feed);
        break;
    case LineOutcome::Kind::FollowUpNotSent:
        record(Event::FollowUpNotSent, outcome.line, outcome.followUpCommand, 0, feed);
        break;
    case LineOutcome::Kind::Acknowledged:
        if (outcome.followUpCommand > 0)
            record(Event::Acknowledged, outcome.line, outcome.followUpLatencyUs,
                   outcome.followUpCommand, feed);
        else
            record(Event::Acknowledged, outcome.line, outcome.latencyUs, 0, feed);
        break;
    case LineOutcome::Kind::NotConnected:
        record(Event::NotConnected, outcome.line, -1, 0, feed);
        break;
    case LineOutcome::Kind::Missed:
        record(Event::Missed, 0, outcome.missed, 0, feed);
        break;
    case LineOutcome::Kind::AcknowledgementTimedOut:
        record(Event::AcknowledgementTimedOut, outcome.line, outcome.timeoutMs, 0, feed);
        break;
    }
}
