#include "wholefile.h"

#include "hugepages.h"

#include <QFile>

#include <filesystem>
#include <limits>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Reads from the current position until the end of the file or until limit bytes are in. The
// size known in advance is read into one buffer at once; whatever the file grew by meanwhile,
// or all of a file of unknown size, follows in chunks. False when reading fails.
bool readUntilEnd(QFile &file, qint64 limit, QByteArray &bytes)
{
    bytes.clear();
    const qint64 expected =
        file.isSequential() ? 0 : qBound<qint64>(0, file.size() - file.pos(), limit);
    if (expected > 0) {
        bytes = QByteArray(expected, Qt::Uninitialized);
        adviseHugePages(bytes.data(), expected);
        qint64 got = 0;
        while (got < expected) {
            const qint64 n = file.read(bytes.data() + got, expected - got);
            if (n < 0)
                return false;
            if (n == 0)
                break; // it shrank meanwhile
            got += n;
        }
        bytes.truncate(got);
        if (got < expected)
            return true;
    }
    char chunk[64 * 1024];
    while (bytes.size() < limit) {
        const qint64 n = file.read(chunk, qMin<qint64>(sizeof chunk, limit - bytes.size()));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        bytes.append(chunk, n);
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

} // namespace

WholeFile readRegularFile(const QString &path, qint64 maxBytes)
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

    QFile file;
    QString errorString;
    if (!openForReading(file, name, errorString))
        return failed(Status::Failed, errorString);
    // A FIFO, a device or a socket reads as a sequence.
    if (file.isSequential())
        return failed(Status::NotRegular);
    if (maxBytes >= 0 && file.size() > maxBytes)
        return failed(Status::TooLarge);
    // One byte over the cap tells a file that grew past it from one that ends there.
    const qint64 limit = maxBytes >= 0 ? maxBytes + 1 : std::numeric_limits<qint64>::max();
    WholeFile result;
    if (!readUntilEnd(file, limit, result.bytes))
        return failed(Status::Failed, file.errorString());
    if (maxBytes >= 0 && result.bytes.size() > maxBytes)
        return failed(Status::TooLarge);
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
