#include "safe_write.h"

#include "safe_write_steps.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <qt_windows.h>

namespace {

std::wstring wide(const QString &path)
{
    return QFileInfo(path)
        .absoluteFilePath()
        .replace(QLatin1Char('/'), QLatin1Char('\\'))
        .toStdWString();
}

int writeAll(HANDLE file, const char *data, qint64 size)
{
    if (const int error = injectedFailure(SafeWriteStep::Write)) {
        DWORD written = 0;
        const qint64 half = size / 2;
        if (half > 0 && !WriteFile(file, data, DWORD(half), &written, nullptr))
            return int(GetLastError());
        return error;
    }
    constexpr qint64 Chunk = qint64(1) << 30;
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, DWORD(qMin(size, Chunk)), &written, nullptr))
            return int(GetLastError());
        if (written == 0)
            return ERROR_DISK_FULL; // nothing taken and no error: the disk has no room
        data += written;
        size -= written;
    }
    return 0;
}

// Something is at path and it is not a regular file: a folder, a device, a pipe.
bool isOtherThanFile(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false; // nothing there (a device name such as NUL is caught below)
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return true;
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool disk = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return !disk;
}

// A file marked read-only is not replaced, as on Linux one without a write bit is not.
bool isReadOnly(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
}

// Removes what crashed safe writes of targetName left in folder: regular files of our own
// pattern that are stale. Best effort: a file that cannot be removed stays and harms nothing.
void removeStaleTemporaries(const QString &folder, const QString &targetName)
{
    const QStringList names = QDir(folder).entryList({targetName + QStringLiteral(".*.tmp")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-StaleTemporarySeconds);
    for (const QString &name : names) {
        if (!isSafeWriteTemporaryOf(name, targetName))
            continue;
        const std::wstring path = wide(folder + QLatin1Char('/') + name);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        // 100 ns steps since 1601.
        const qint64 steps = (qint64(data.ftLastWriteTime.dwHighDateTime) << 32) |
                             data.ftLastWriteTime.dwLowDateTime;
        const qint64 msecs = steps / 10000 - qint64(11644473600000);
        if (msecs > staleBefore.toMSecsSinceEpoch())
            continue;
        DeleteFileW(path.c_str());
    }
}

} // namespace

bool mayFollowLink(const QString &fileName, QString *errorString)
{
    // Windows has no sticky shared folders whose links another user could plant.
    Q_UNUSED(fileName);
    Q_UNUSED(errorString);
    return true;
}

bool canWriteFileSafely(const QString &fileName, QString *errorString, DiskWrites &disk)
{
    Q_UNUSED(disk); // as for the write itself
    return canWriteFileSafely(fileName, errorString);
}

bool canWriteFileSafely(const QString &fileName, QString *errorString)
{
    const QString target = safeWriteTarget(fileName);
    const QFileInfo targetInfo(target);
    const std::wstring targetPath = wide(targetInfo.absoluteFilePath());
    if (isOtherThanFile(targetPath))
        return failSafeWrite(errorString, target + QStringLiteral(" is not a regular file"), 0);
    if (isReadOnly(targetPath)) {
        if (errorString)
            *errorString = fileName + QStringLiteral(" is read-only; it is not replaced");
        return false;
    }
    int error = ERROR_FILE_EXISTS;
    for (int attempt = 0; error == ERROR_FILE_EXISTS && attempt < 100; ++attempt) {
        const std::wstring probe =
            targetPath + L'.' +
            QString::number(QRandomGenerator::global()->generate(), 36).toStdWString() + L".tmp";
        const HANDLE file =
            CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file); // and gone with it
            return true;
        }
        error = int(GetLastError());
    }
    return failSafeWrite(
        errorString, QStringLiteral("Cannot create a file in ") + targetInfo.absolutePath(), error);
}

bool writeFileSafely(const QString &fileName, const QByteArray &bytes, QString *errorString,
                     DiskWrites &disk)
{
    // Windows writes through its own handles (a descriptor cannot be moved over another file
    // with write-through), so the POSIX calls' seam has nothing to carry here.
    Q_UNUSED(disk);
    return writeFileSafely(fileName, bytes, errorString);
}

bool writeFileSafely(const QString &fileName, const QByteArray &bytes, QString *errorString)
{
    const auto fail = [errorString](const QString &what, int error) {
        return failSafeWrite(errorString, what, error);
    };

    const QString target = safeWriteTarget(fileName);
    const QFileInfo targetInfo(target);
    const std::wstring targetPath = wide(targetInfo.absoluteFilePath());
    if (isOtherThanFile(targetPath))
        return fail(target + QStringLiteral(" is not a regular file"), 0);
    if (isReadOnly(targetPath))
        return fail(fileName + QStringLiteral(" is read-only; it is not replaced"), 0);
    removeStaleTemporaries(targetInfo.absolutePath(), targetInfo.fileName());

    // A fresh name next to the target, so the move stays within one volume.
    std::wstring temporaryPath;
    HANDLE file = INVALID_HANDLE_VALUE;
    int error = injectedFailure(SafeWriteStep::CreateTemporary);
    for (int attempt = 0; !error && file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        temporaryPath = targetPath + L'.' +
                        QString::number(QRandomGenerator::global()->generate(), 36).toStdWString() +
                        L".tmp";
        file = CreateFileW(temporaryPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            error = int(GetLastError());
    }
    if (file == INVALID_HANDLE_VALUE)
        return fail(QStringLiteral("Cannot create a file in ") + targetInfo.absolutePath(),
                    error ? error : ERROR_FILE_EXISTS);

    const auto abandon = [&](const QString &what, int stepError) {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        DeleteFileW(temporaryPath.c_str());
        return fail(what, stepError);
    };
    if ((error = writeAll(file, bytes.constData(), bytes.size())))
        return abandon(QStringLiteral("Cannot write ") + target, error);
    if ((error = injectedFailure(SafeWriteStep::Sync)) || !FlushFileBuffers(file))
        return abandon(QStringLiteral("Cannot flush ") + target,
                       error ? error : int(GetLastError()));
    error = CloseHandle(file) ? 0 : int(GetLastError());
    file = INVALID_HANDLE_VALUE;
    if (const int injected = injectedFailure(SafeWriteStep::Close))
        error = injected;
    if (error)
        return abandon(QStringLiteral("Cannot close ") + target, error);
    // Write-through: the move is on the disk when it returns, which stands in for flushing the
    // folder on Linux.
    if ((error = injectedFailure(SafeWriteStep::Rename)) ||
        !MoveFileExW(temporaryPath.c_str(), targetPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon(QStringLiteral("Cannot rename a file to ") + target,
                       error ? error : int(GetLastError()));
    if ((error = injectedFailure(SafeWriteStep::SyncFolder)))
        return fail(QStringLiteral("Cannot flush the folder ") + targetInfo.absolutePath(), error);
    return true;
}
