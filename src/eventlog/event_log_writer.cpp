#include "event_log_writer.h"

#include "platform/code_page.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(DiskWrites &disk, int fd, const char *data, qsizetype size, int &error)
{
    while (size > 0) {
        const qint64 written = disk.write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (written == 0) {
            error = ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

void EventLogLock::finishTurn(quint64 ticket)
{
    if (serving != ticket) {
        passed.insert(ticket);
        return;
    }
    ++serving;
    while (passed.erase(serving) != 0)
        ++serving;
    turnChanged.notify_all();
}

void EventLogLock::post(std::function<void()> call)
{
    // Under the mutex, so the receiver cannot go away between the test and the posting; Qt
    // drops what is posted to an object once it is destroyed.
    const std::lock_guard<std::mutex> locker(mutex);
    if (receiver)
        QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
}

EventLogWriter::EventLogWriter(std::shared_ptr<EventLogLock> lock, QString path, QByteArray text,
                               qsizetype lines, qsizetype counted, DiskWrites &disk)
    : m_path(std::move(path)), m_content(std::move(text)), m_lock(std::move(lock)), m_disk(disk)
{
    m_outcome.lines = lines;
    m_outcome.counted = counted;
    const std::lock_guard<std::mutex> locker(m_lock->mutex);
    m_ticket = m_lock->nextTicket++;
}

EventLogWriter::~EventLogWriter()
{
    // A writer is deleted only once it has finished (or never started). Qt learns that through
    // its own lock, which thread checkers cannot see; this load pairs with the store that ends
    // run(), so freeing the writer's data is visibly ordered after its last use.
    (void)m_done.load(std::memory_order_acquire);
}

bool EventLogWriter::startOrPass()
{
    start();
    // A refused thread creation leaves the thread neither running nor finished.
    if (isRunning() || isFinished())
        return true;
    const std::lock_guard<std::mutex> locker(m_lock->mutex);
    m_lock->finishTurn(m_ticket);
    return false;
}

void EventLogWriter::run()
{
    // Two steps below normal: the lowest level above idle.
    QThread::currentThread()->setPriority(QThread::LowestPriority);

    {
        std::unique_lock<std::mutex> locker(m_lock->mutex);
        m_lock->turnChanged.wait(locker, [this] { return m_lock->serving == m_ticket; });
    }
    // This writer's turn: no other writer touches a file until it is passed on.
    writeEvent(m_path, m_content, m_outcome, m_disk);
    std::function<void(const WriteOutcome &)> report;
    {
        const std::lock_guard<std::mutex> locker(m_lock->mutex);
        m_lock->finishTurn(m_ticket);
        report = m_lock->report;
    }
    if (report)
        m_lock->post([report, outcome = m_outcome] { report(outcome); });
    m_done.store(true, std::memory_order_release);
}

void EventLogWriter::writeEvent(const QString &path, const QByteArray &content,
                                WriteOutcome &outcome, DiskWrites &disk)
{
    outcome.written = false;
    // Never through a link (a planted one would lead outside the folder), and without blocking
    // on a FIFO planted in the file's place; anything but a regular file is refused.
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = disk.openForWriting(
        nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
        0666);
    if (fd < 0) {
        outcome.problem = errnoText(errno);
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        outcome.problem = QStringLiteral("not a regular file");
        ::close(fd);
        return;
    }
    const off_t batchStart = st.st_size;

    int error = 0;
    bool ok = true;
    const char *text = content.constData();
    const qsizetype size = content.size();
    for (qsizetype done = 0; ok && done < size;) {
        qsizetype chunk = std::min(ChunkBytes, size - done);
        while (done + chunk < size &&
               (static_cast<unsigned char>(text[done + chunk]) & 0xC0) == 0x80)
            ++chunk; // keep a character's bytes together
        if (isAscii(text + done, chunk)) {
            // ASCII is the same bytes in the code page.
            ok = writeAll(disk, fd, text + done, chunk, error);
        } else {
            const QByteArray bytes = Windows1252::encode(decodeUtf8Text(text + done, chunk));
            ok = writeAll(disk, fd, bytes.constData(), bytes.size(), error);
        }
        done += chunk;
    }
    if (!ok) {
        // Whatever part of the batch reached the file goes again, so the next batch never
        // starts in the middle of a line.
        if (disk.truncate(fd, batchStart) != 0 && error == 0)
            error = errno;
        ::close(fd);
        outcome.problem = errnoText(error);
        return;
    }
    if (::close(fd) != 0) {
        outcome.problem = errnoText(errno);
        return;
    }
    outcome.written = true;
}
