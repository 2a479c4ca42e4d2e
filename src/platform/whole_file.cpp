#include "whole_file.h"

#include "huge_pages.h"

#include <QFile>

#include <atomic>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 MiB = qint64(1024) * 1024;
// The reading's default pieces are small enough to be still in the cache when the watcher looks
// at them, its parts small enough that the threads, each taking the next one as it finishes
// one, end together. One thread reads a part from its beginning to its end.
// Below this much for each a thread costs more than it saves; beyond MaxThreads the memory's
// bandwidth, not the cores, sets the pace.
constexpr qint64 MinThreadBytes = 8 * MiB;
constexpr int MaxThreads = 8;
constexpr quintptr HugePage = quintptr(2) * MiB;

// The open file, as the threads reading it use it: on Unix only through its descriptor, which
// reads at an offset of its own on each thread.
struct Source
{
    QFile &file;
    int fd = -1;
    const WholeFileReading &reading;
};

// Reads up to size bytes at offset; -1 on failure, errorString then says why.
qint64 systemReadAt(const Source &source, char *data, qint64 size, qint64 offset,
                    QString &errorString)
{
#if defined(Q_OS_UNIX)
    for (;;) {
        const ssize_t n = ::pread(source.fd, data, size_t(size), off_t(offset));
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            errorString = qt_error_string(errno);
            return -1;
        }
    }
#else
    const qint64 n = source.file.seek(offset) ? source.file.read(data, size) : -1;
    if (n < 0)
        errorString = source.file.errorString();
    return n;
#endif
}

qint64 readAt(const Source &source, char *data, qint64 size, qint64 offset, QString &errorString)
{
    if (!source.reading.readStep)
        return systemReadAt(source, data, size, offset, errorString);
    const WholeFileReading::ReadAt read = [&source](char *to, qint64 length, qint64 at,
                                                    QString &error) {
        return systemReadAt(source, to, length, at, error);
    };
    return source.reading.readStep(read, data, size, offset, errorString);
}

struct Part
{
    qint64 begin = 0;
    qint64 end = 0;
    qint64 got = 0;
    bool failed = false;
    QString errorString;
};

void readPart(const Source &source, char *data, int index, Part &part, WholeFileWatcher *watcher)
{
    const qint64 piece = qMax<qint64>(1, source.reading.pieceBytes);
    qint64 pos = part.begin;
    while (pos < part.end) {
        const qint64 n =
            readAt(source, data + pos, qMin(piece, part.end - pos), pos, part.errorString);
        if (n < 0) {
            part.failed = true;
            break;
        }
        if (n == 0)
            break; // it shrank meanwhile
        if (watcher)
            watcher->pieceRead(index, data, pos, n);
        pos += n;
    }
    part.got = pos - part.begin;
}

// Where the parts of a buffer of size bytes at data begin: about every partBytes; parts of whole
// huge pages at a huge page, so that no two threads fault in the same one.
std::vector<qint64> planParts(const char *data, qint64 size, qint64 partBytes)
{
    std::vector<qint64> begins{0};
#if defined(Q_OS_UNIX)
    const auto base = reinterpret_cast<quintptr>(data);
    const quintptr align = quintptr(partBytes) % HugePage == 0 ? HugePage : 1;
    for (qint64 from = partBytes; from < size; from += partBytes) {
        const quintptr at = (base + quintptr(from) + align - 1) & ~(align - 1);
        const qint64 begin = qint64(at - base);
        if (begin > begins.back() && begin < size)
            begins.push_back(begin);
    }
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
    Q_UNUSED(partBytes);
#endif
    return begins;
}

// Threads to read size bytes with, the calling one included.
int threadsFor(qint64 size)
{
#if defined(Q_OS_UNIX)
    const qint64 cores = qMax<qint64>(1, std::thread::hardware_concurrency());
    return int(qBound<qint64>(1, size / MinThreadBytes, qMin<qint64>(cores, MaxThreads)));
#else
    Q_UNUSED(size);
    return 1;
#endif
}

// Reads from the current position until the end of the file or until limit bytes are in. The
// size known in advance is read into one buffer at once, in parts on several threads for a
// large file; whatever the file grew by meanwhile, or all of a file of unknown size, follows
// in chunks. False when reading fails; watchedWhole tells whether the watcher saw exactly the
// bytes.
bool readUntilEnd(QFile &file, qint64 limit, QByteArray &bytes, QString &errorString,
                  WholeFileWatcher *watcher, bool &watchedWhole, const WholeFileReading &reading)
{
    bytes.clear();
    watchedWhole = false;
    const Source source{file, int(file.handle()), reading};
    const qint64 expected = file.isSequential() ? 0 : qBound<qint64>(0, file.size(), limit);
    qint64 got = 0;
    if (expected > 0) {
        bytes = QByteArray(expected, Qt::Uninitialized);
        char *data = bytes.data();
        adviseHugePages(data, expected);
        const std::vector<qint64> begins =
            planParts(data, expected, qMax<qint64>(1, reading.partBytes));
        std::vector<Part> parts(begins.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            parts[i].begin = begins[i];
            parts[i].end = i + 1 < begins.size() ? begins[i + 1] : expected;
        }
        if (watcher)
            watcher->partsPlanned(begins, expected);
        // Each thread takes the next part still unread until none are left.
        std::atomic<size_t> next{0};
        const auto readParts = [&] {
            for (size_t i = next++; i < parts.size(); i = next++)
                readPart(source, data, int(i), parts[i], watcher);
        };
        std::vector<std::thread> threads;
        const int helpers = qMin(threadsFor(expected), int(parts.size())) - 1;
        threads.reserve(size_t(qMax(helpers, 0)));
        for (int i = 0; i < helpers; ++i) {
            try {
                threads.emplace_back(readParts);
            } catch (const std::system_error &) {
                break; // fewer threads then, the parts are read all the same
            }
        }
        readParts();
        for (std::thread &thread : threads)
            thread.join();
        // As one pass from the start would: the first part that came up short ends the file.
        bool whole = true;
        for (const Part &part : parts) {
            if (part.failed) {
                errorString = part.errorString;
                return false;
            }
            got = part.begin + part.got;
            if (part.got < part.end - part.begin) {
                whole = false;
                break;
            }
        }
        bytes.truncate(got);
        if (!whole)
            return true;
        watchedWhole = watcher != nullptr;
    }
    char chunk[64 * 1024];
    while (bytes.size() < limit) {
        const qint64 n = readAt(source, chunk, qMin<qint64>(sizeof chunk, limit - bytes.size()),
                                bytes.size(), errorString);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        bytes.append(chunk, n);
        watchedWhole = false; // it grew meanwhile
    }
    return true;
}

WholeFile failed(WholeFile::Status status, const QString &errorString = QString())
{
    WholeFile result;
    result.status = status;
    result.errorString = errorString;
    return result;
}

// Opens path for reading. Should a FIFO have taken the file's place since it was looked at,
// opening it must not wait for a writer, which QFile's own open would; the look at the open
// file then turns it away.
bool openForReading(QFile &file, const QByteArray &name, QString &errorString)
{
#if defined(Q_OS_UNIX)
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        errorString = qt_error_string(errno);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        errorString = file.errorString();
        ::close(fd); // a handle QFile did not take is still ours
        return false;
    }
    return true;
#else
    file.setFileName(QFile::decodeName(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        errorString = file.errorString();
        return false;
    }
    return true;
#endif
}

// Looks at path and opens it into file when it is a regular file of at most maxBytes (< 0: any
// size); otherwise the status it stops at.
std::optional<WholeFile> openRegularFile(const QString &path, qint64 maxBytes, QFile &file,
                                         const WholeFileReading &reading)
{
    using Status = WholeFile::Status;
    namespace fs = std::filesystem;
    const QByteArray name = QFile::encodeName(path);
    std::error_code error;
    // Follows links: a link counts by its target.
    const fs::file_status look = fs::status(fs::path(name.toStdString()), error);
    if (look.type() == fs::file_type::not_found)
        return failed(Status::Missing);
    if (error)
        return failed(Status::Failed, QString::fromStdString(error.message()));
    if (fs::is_directory(look))
        return failed(Status::Folder);
    if (!fs::is_regular_file(look))
        return failed(Status::NotRegular);

    if (reading.beforeOpen)
        reading.beforeOpen();
    QString errorString;
    if (!openForReading(file, name, errorString))
        return failed(Status::Failed, errorString);
    // A FIFO, a device or a socket reads as a sequence.
    if (file.isSequential())
        return failed(Status::NotRegular);
    if (maxBytes >= 0 && file.size() > maxBytes)
        return failed(Status::TooLarge);
    return std::nullopt;
}

} // namespace

WholeFile readRegularFile(const QString &path, qint64 maxBytes, WholeFileWatcher *watcher,
                          const WholeFileReading &reading)
{
    using Status = WholeFile::Status;
    QFile file;
    if (std::optional<WholeFile> refused = openRegularFile(path, maxBytes, file, reading))
        return std::move(*refused);
    QString errorString;
    // One byte over the cap tells a file that grew past it from one that ends there.
    const qint64 limit = maxBytes >= 0 ? maxBytes + 1 : std::numeric_limits<qint64>::max();
    WholeFile result;
    if (!readUntilEnd(file, limit, result.bytes, errorString, watcher, result.watchedWhole,
                      reading))
        return failed(Status::Failed, errorString);
    if (maxBytes >= 0 && result.bytes.size() > maxBytes)
        return failed(Status::TooLarge);
    result.status = Status::Read;
    return result;
}

WholeFile scanRegularFile(const QString &path, qint64 maxBytes, qint64 pieceBytes,
                          const std::function<bool(const char *data, qint64 size)> &piece)
{
    using Status = WholeFile::Status;
    const WholeFileReading plain;
    QFile file;
    if (std::optional<WholeFile> refused = openRegularFile(path, maxBytes, file, plain))
        return std::move(*refused);
    const Source source{file, int(file.handle()), plain};
    QByteArray buffer(qMax<qint64>(1, pieceBytes), Qt::Uninitialized);
    QString errorString;
    qint64 offset = 0;
    for (;;) {
        const qint64 n = readAt(source, buffer.data(), buffer.size(), offset, errorString);
        if (n < 0)
            return failed(Status::Failed, errorString);
        if (n == 0)
            break;
        offset += n;
        // A file that grew past the cap while it was read is refused as a larger one is.
        if (maxBytes >= 0 && offset > maxBytes)
            return failed(Status::TooLarge);
        if (!piece(buffer.constData(), n))
            break;
    }
    WholeFile result;
    result.status = Status::Read;
    return result;
}

QString WholeFile::problem() const
{
    switch (status) {
    case Status::Read:
        return QString();
    case Status::Missing:
        return qt_error_string(ENOENT);
    case Status::Folder:
        return qt_error_string(EISDIR);
    case Status::NotRegular:
        return QStringLiteral("Not a regular file");
    case Status::TooLarge:
        return errorString.isEmpty() ? qt_error_string(EFBIG) : errorString;
    case Status::Failed:
        break;
    }
    return errorString;
}
