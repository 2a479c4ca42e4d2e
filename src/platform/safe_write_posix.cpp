#include "safe_write.h"

#include "disk_writes.h"
#include "safe_write_steps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int closeDescriptor(int fd)
{
    // A close interrupted by a signal has still released the descriptor on Linux: no retry.
    const int result = ::close(fd);
    return result == 0 || errno == EINTR ? 0 : errno;
}

int writeAll(DiskWrites &disk, int fd, const char *data, qint64 size)
{
    if (const int error = injectedFailure(SafeWriteStep::Write)) {
        const qint64 half = size / 2;
        if (half > 0 && disk.write(fd, data, half) < 0)
            return errno;
        return error;
    }
    constexpr qint64 Chunk = qint64(1) << 30;
    while (size > 0) {
        const qint64 n = disk.write(fd, data, qMin(size, Chunk));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC; // nothing taken and no error: the disk has no room
        data += n;
        size -= n;
    }
    return 0;
}

// Flushes the folder so that the rename itself survives a power loss. File systems that cannot
// flush a folder say so with EINVAL; there is nothing more to do on those.
int syncFolder(DiskWrites &disk, const QByteArray &folder)
{
    if (const int error = injectedFailure(SafeWriteStep::SyncFolder))
        return error;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = disk.sync(fd) == 0 || errno == EINVAL || errno == ENOTSUP ? 0 : errno;
    const int closeError = closeDescriptor(fd);
    return error ? error : closeError;
}

// Removes what crashed safe writes of targetName left in folder: regular files of our own
// pattern that are stale. Best effort: a file that cannot be removed stays and harms nothing.
void removeStaleTemporaries(const QString &folder, const QString &targetName)
{
    const QStringList names = QDir(folder).entryList({targetName + QStringLiteral(".*.tmp")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    const qint64 staleBefore = QDateTime::currentSecsSinceEpoch() - StaleTemporarySeconds;
    for (const QString &name : names) {
        if (!isSafeWriteTemporaryOf(name, targetName))
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat info = {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || info.st_mtime > staleBefore)
            continue;
        ::unlink(path.constData());
    }
}

} // namespace

bool mayFollowLink(const QString &fileName, QString *errorString)
{
    struct stat link = {};
    if (::lstat(QFile::encodeName(fileName).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return true;
    const QString folder = QFileInfo(fileName).absolutePath();
    struct stat dir = {};
    if (::stat(QFile::encodeName(folder).constData(), &dir) != 0)
        return true; // no folder to judge by: the open that follows fails on its own
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    if (!shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid)
        return true;
    if (errorString)
        *errorString = fileName + QStringLiteral(" is a link in the shared folder ") + folder +
                       QStringLiteral(" that belongs neither to you nor to the folder's owner; "
                                      "it is not followed");
    return false;
}

namespace {

// Why fileName is not to be replaced, whatever the folder allows: a link the kernel's rule
// would not follow, a file the user may not write, or one marked read-only (no write bit at
// all, which root is not held back by).
std::optional<QString> replaceRefusal(const QString &fileName)
{
    QString why;
    if (!mayFollowLink(fileName, &why))
        return why;
    const QByteArray path = QFile::encodeName(fileName);
    struct stat old = {};
    if (::stat(path.constData(), &old) != 0 || !S_ISREG(old.st_mode))
        return std::nullopt;
    if (::access(path.constData(), W_OK) != 0 && errno != EROFS)
        return QStringLiteral("Cannot replace ") + fileName + QStringLiteral(": ") +
               qt_error_string(errno);
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return fileName + QStringLiteral(" is read-only; it is not replaced");
    return std::nullopt;
}

} // namespace

bool canWriteFileSafely(const QString &fileName, QString *errorString)
{
    return canWriteFileSafely(fileName, errorString, DiskWrites::system());
}

bool canWriteFileSafely(const QString &fileName, QString *errorString, DiskWrites &disk)
{
    if (const std::optional<QString> refused = replaceRefusal(fileName))
        return failSafeWrite(errorString, *refused, 0);
    const QString target = safeWriteTarget(fileName);
    const QFileInfo targetInfo(target);
    const QByteArray targetPath = QFile::encodeName(targetInfo.absoluteFilePath());
    struct stat old = {};
    if (::stat(targetPath.constData(), &old) == 0 && !S_ISREG(old.st_mode))
        return failSafeWrite(errorString, target + QStringLiteral(" is not a regular file"), 0);
    int error = EEXIST;
    for (int attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
        const QByteArray probe = targetPath + '.' +
                                 QByteArray::number(QRandomGenerator::global()->generate(), 36) +
                                 ".tmp";
        const int fd = disk.openForWriting(
            probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            closeDescriptor(fd);
            ::unlink(probe.constData());
            return true;
        }
        error = errno;
    }
    return failSafeWrite(
        errorString, QStringLiteral("Cannot create a file in ") + targetInfo.absolutePath(), error);
}

bool writeFileSafely(const QString &fileName, const QByteArray &bytes, QString *errorString)
{
    return writeFileSafely(fileName, bytes, errorString, DiskWrites::system());
}

bool writeFileSafely(const QString &fileName, const QByteArray &bytes, QString *errorString,
                     DiskWrites &disk)
{
    const auto fail = [errorString](const QString &what, int error) {
        return failSafeWrite(errorString, what, error);
    };

    if (const std::optional<QString> refused = replaceRefusal(fileName))
        return fail(*refused, 0);
    const QString target = safeWriteTarget(fileName);
    const QFileInfo targetInfo(target);
    const QByteArray targetPath = QFile::encodeName(targetInfo.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(targetInfo.absolutePath());

    struct stat old = {};
    const bool hadOld = ::stat(targetPath.constData(), &old) == 0;
    if (hadOld && !S_ISREG(old.st_mode))
        return fail(target + QStringLiteral(" is not a regular file"), 0);
    removeStaleTemporaries(targetInfo.absolutePath(), targetInfo.fileName());

    // A fresh name next to the target, so the rename stays within one file system. Mode 0666
    // lets the umask decide, as for any new file.
    QByteArray temporaryPath;
    int fd = -1;
    int error = injectedFailure(SafeWriteStep::CreateTemporary);
    for (int attempt = 0; !error && fd < 0 && attempt < 100; ++attempt) {
        temporaryPath = targetPath + '.' +
                        QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        fd = disk.openForWriting(temporaryPath.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            error = errno;
    }
    if (fd < 0)
        return fail(QStringLiteral("Cannot create a file in ") + targetInfo.absolutePath(),
                    error ? error : EEXIST);

    const auto abandon = [&](const QString &what, int stepError) {
        if (fd >= 0)
            closeDescriptor(fd);
        ::unlink(temporaryPath.constData());
        return fail(what, stepError);
    };
    if (hadOld) {
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return abandon(QStringLiteral("Cannot set the permissions of ") + target, errno);
        // Only root can hand the file back to another owner; for anyone else this changes
        // nothing or fails harmlessly.
        [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
    }
    if ((error = writeAll(disk, fd, bytes.constData(), bytes.size())))
        return abandon(QStringLiteral("Cannot write ") + target, error);
    if ((error = injectedFailure(SafeWriteStep::Sync)) || disk.sync(fd) != 0)
        return abandon(QStringLiteral("Cannot flush ") + target, error ? error : errno);
    error = closeDescriptor(fd);
    fd = -1;
    if (const int injected = injectedFailure(SafeWriteStep::Close))
        error = injected;
    if (error)
        return abandon(QStringLiteral("Cannot close ") + target, error);
    if ((error = injectedFailure(SafeWriteStep::Rename)) ||
        ::rename(temporaryPath.constData(), targetPath.constData()) != 0)
        return abandon(QStringLiteral("Cannot rename a file to ") + target, error ? error : errno);
    // The new contents are in place; a folder that cannot be flushed still counts as a failure,
    // since the rename may not survive a crash.
    if ((error = syncFolder(disk, folder)))
        return fail(QStringLiteral("Cannot flush the folder ") + targetInfo.absolutePath(), error);
    return true;
}
