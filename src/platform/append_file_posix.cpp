/*
 * Appends to a regular file with POSIX calls: opening, writing and truncating go through the
 * DiskWrites given to open(), the rest straight to the system. Reading, writing and truncating
 * need a successful open() first.
 */
#include "append_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

AppendFile::~AppendFile()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
}

bool AppendFile::open(const QString &path, DiskWrites &disk)
{
    m_disk = &disk;
    const QByteArray nativePath = QFile::encodeName(path);
    // Opened for reading too because readAt() shares the descriptor; O_APPEND puts each write at
    // the current end, also after truncate().
    const int fd = disk.openForWriting(
        nativePath.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
        0666);
    if (fd < 0) {
        m_problem = errnoText(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_problem = QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    m_handle = fd;
    m_sizeAtOpen = st.st_size;
    return true;
}

bool AppendFile::readAt(qint64 offset, char *data, qint64 size) const
{
    ssize_t got;
    do {
        got = ::pread(int(m_handle), data, size_t(size), off_t(offset));
    } while (got < 0 && errno == EINTR);
    return got == ssize_t(size);
}

bool AppendFile::write(const char *data, qsizetype size)
{
    while (size > 0) {
        const qint64 written = m_disk->write(int(m_handle), data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_problem = errnoText(errno);
            return false;
        }
        // A write that takes nothing sets no errno and could repeat forever, so it counts as a
        // full disk.
        if (written == 0) {
            m_problem = errnoText(ENOSPC);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool AppendFile::truncate(qint64 size)
{
    if (m_disk->truncate(int(m_handle), size) == 0)
        return true;
    // An earlier message, such as that of a failed write(), is kept as the first cause.
    if (m_problem.isEmpty())
        m_problem = errnoText(errno);
    return false;
}

bool AppendFile::close()
{
    // Cleared before closing, so neither a second close() nor the destructor closes a descriptor
    // number that may be in use again.
    const int fd = int(std::exchange(m_handle, -1));
    if (fd < 0 || ::close(fd) == 0)
        return true;
    m_problem = errnoText(errno);
    return false;
}
