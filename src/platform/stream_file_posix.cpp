#include "stream_file.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

StreamFile::~StreamFile()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
}

bool StreamFile::open(const QString &fileName, QString &errorString)
{
    // Without blocking: a FIFO with no reader fails at once, and a reader that stops reading
    // holds up the writer only as long as it chooses to wait. Not truncated by the open: a file
    // is emptied only once it is known to be a plain file reached without a link, and a link to
    // a file is refused rather than emptied. A link to a pipe or a terminal (/dev/stdout) is
    // used as it is.
    const QByteArray path = QFile::encodeName(fileName);
    struct stat entry = {};
    const bool isLink = ::lstat(path.constData(), &entry) == 0 && S_ISLNK(entry.st_mode);
    const int fd =
        ::open(path.constData(),
               O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (isLink ? 0 : O_NOFOLLOW), 0666);
    if (fd < 0) {
        errorString = errnoText(errno);
        return false;
    }
    const auto refuse = [&](const QString &why) {
        ::close(fd);
        errorString = why;
        return false;
    };
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0)
        return refuse(errnoText(errno));
    if (S_ISREG(opened.st_mode)) {
        if (isLink)
            return refuse(fileName + QStringLiteral(" is a link to a file; it is not emptied"));
        if (::ftruncate(fd, 0) != 0)
            return refuse(errnoText(errno));
    }
    m_handle = fd;
    return true;
}

StreamFile::Write StreamFile::write(const char *data, qsizetype size, qsizetype &written,
                                    QString &errorString)
{
    written = 0;
    for (;;) {
        const ssize_t n = ::write(int(m_handle), data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Write::Full;
        if (n <= 0) {
            errorString = errnoText(n < 0 ? errno : EIO);
            return Write::Failed;
        }
        written = n;
        return Write::Wrote;
    }
}

StreamFile::Wait StreamFile::waitWritable(int ms, QString &errorString)
{
    pollfd entry{int(m_handle), POLLOUT, 0};
    const int ready = ::poll(&entry, 1, ms);
    if (ready < 0 && errno != EINTR) {
        errorString = errnoText(errno);
        return Wait::Failed;
    }
    // Writable, or an error that the next write reports.
    return ready > 0 ? Wait::Writable : Wait::TimedOut;
}

bool StreamFile::close(QString &errorString)
{
    const int fd = int(std::exchange(m_handle, -1));
    if (fd < 0 || ::close(fd) == 0)
        return true;
    errorString = errnoText(errno);
    return false;
}

void StreamFile::keepBrokenPipeFromEndingProgram()
{
    // Blocked on this thread, SIGPIPE leaves the write to fail with EPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

bool StreamFile::writeStandardError(const QByteArray &text)
{
    return ::write(STDERR_FILENO, text.constData(), size_t(text.size())) == ssize_t(text.size());
}
