/*
 * Follows the kernel's link to the running executable, and takes exact folder equality as the sign
 * of installation.
 */
#include "program_location.h"

#include <QDir>
#include <QFileInfo>

QString ProgramLocation::executableFolder()
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path();
}

bool ProgramLocation::isInstalledCopy(const QString &executableFolder, const QString &installBinDir)
{
    return QDir(executableFolder) == QDir(installBinDir);
}
