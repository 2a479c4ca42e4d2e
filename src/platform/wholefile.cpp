#include "wholefile.h"

#include "failure.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace {

void adviseHugePages(char *data, qint64 size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr qint64 HugePage = qint64(2) * 1024 * 1024;
    if (size < 2 * HugePage)
        return;
    // The whole huge pages inside the buffer, as offsets from its start.
    const auto address = reinterpret_cast<quintptr>(data);
    const qint64 first =
        qint64((address + HugePage - 1) & ~quintptr(HugePage - 1)) - qint64(address);
    const qint64 last =
        qint64((address + quintptr(size)) & ~quintptr(HugePage - 1)) - qint64(address);
    if (last > first)
        madvise(data + first, size_t(last - first), MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

// Reads until the end of the file or until limit bytes are in; errno when reading fails.
int readUntilEnd(int fd, QByteArray &bytes, qint64 expected, qint64 limit)
{
    const auto readSome = [fd](char *into, qint64 size) {
        ssize_t n;
        do
            n = ::read(fd, into, size_t(size));
        while (n < 0 && errno == EINTR);
        return n;
    };
    bytes.resize(expected);
    adviseHugePages(bytes.data(), expected);
    qint64 got = 0;
    while (got < expected) {
        const ssize_t n = readSome(bytes.data() + got, expected - got);
        if (n < 0)
            return errno;
        if (n == 0)
            break; // it shrank meanwhile
        got += n;
    }
    bytes.truncate(got);
    // It may also have grown.
    char chunk[64 * 1024];
    while (got == expected && bytes.size() < limit) {
        const ssize_t n = readSome(chunk, qMin<qint64>(sizeof chunk, limit - bytes.size()));
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
    return 0;
}

WholeFile failed(WholeFile::Status status, int error = 0)
{
    WholeFile result;
    result.status = status;
    if (error)
        result.errorString = qt_error_string(error);
    return result;
}

} // namespace

WholeFile readRegularFile(const QString &path, qint64 maxBytes)
{
    using Status = WholeFile::Status;
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::stat(name.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return failed(Status::Missing);
        return failed(Status::Failed, errno);
    }
    if (S_ISDIR(info.st_mode))
        return failed(Status::Folder);
    if (!S_ISREG(info.st_mode))
        return failed(Status::NotRegular);

    // O_NONBLOCK: should a FIFO have taken the file's place since the look above, opening it
    // must not wait for a writer. The look at the open file then turns it away.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return failed(Status::Failed, errno);
    WholeFile result;
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        result = failed(Status::Failed, errno);
    } else if (S_ISDIR(info.st_mode)) {
        result = failed(Status::Folder);
    } else if (!S_ISREG(info.st_mode)) {
        result = failed(Status::NotRegular);
    } else if (maxBytes >= 0 && info.st_size > maxBytes) {
        result = failed(Status::TooLarge);
    } else {
        // One byte over the cap tells a file that grew past it from one that ends there.
        const qint64 limit = maxBytes >= 0 ? maxBytes + 1 : std::numeric_limits<qint64>::max();
        if ((error = readUntilEnd(fd, result.bytes, info.st_size, limit))) {
            result = failed(Status::Failed, error);
        } else if (maxBytes >= 0 && result.bytes.size() > maxBytes) {
            result = failed(Status::TooLarge);
        } else {
            result.status = Status::Read;
        }
    }
    ::close(fd);
    return result;
}

QByteArray readWholeFile(QFile &file)
{
    const qint64 expected = file.size() - file.pos();
    if (expected <= 0 || file.isSequential())
        return file.readAll();
    QByteArray bytes(expected, Qt::Uninitialized);
    adviseHugePages(bytes.data(), expected);
    qint64 got = 0;
    while (got < expected) {
        const qint64 n = file.read(bytes.data() + got, expected - got);
        if (n < 0)
            throw Failure(file.errorString());
        if (n == 0)
            break; // the file shrank meanwhile
        got += n;
    }
    bytes.truncate(got);
    // It may also have grown.
    bytes += file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(file.errorString());
    return bytes;
}
