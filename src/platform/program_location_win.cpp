/*
 * Asks the system for the executable's path, and recognises an installed copy by its folder lying
 * below a Program Files root named in the environment.
 */
#include "program_location.h"

#include <QDir>
#include <QFileInfo>

#include <iterator>

#include <qt_windows.h>

QString ProgramLocation::executableFolder()
{
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    // A result as long as the buffer means the path was cut short, so it counts as a failure.
    if (length == 0 || length >= DWORD(std::size(path)))
        return QString();
    return QFileInfo(QString::fromWCharArray(path, int(length))).absolutePath();
}

bool ProgramLocation::isInstalledCopy(const QString &executableFolder, const QString &installBinDir)
{
    Q_UNUSED(installBinDir);
    const QString folder = QDir::cleanPath(QFileInfo(executableFolder).absoluteFilePath());
    // Both views of a 64-bit system, and the 32-bit one.
    for (const char *variable : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
        const QString programFiles = qEnvironmentVariable(variable);
        if (programFiles.isEmpty())
            continue;
        const QString root = QDir::cleanPath(QDir::fromNativeSeparators(programFiles));
        // The added slash keeps "C:/Program Files Extra" from matching "C:/Program Files".
        if (folder.startsWith(root + QLatin1Char('/'), Qt::CaseInsensitive))
            return true;
    }
    return false;
}
