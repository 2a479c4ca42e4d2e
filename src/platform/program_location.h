#pragma once

#include <QString>

// Where the running program sits, and whether that is an installed copy's place.
namespace ProgramLocation {

// The running executable's folder, also before any application object exists.
QString executableFolder();

// True for an installed copy, which keeps its files in the per-user data folder: on Linux the
// executable in installBinDir (the install prefix's binary folder), on Windows anywhere under
// Program Files. Anything else is a portable copy that keeps its files beside itself.
bool isInstalledCopy(const QString &executableFolder, const QString &installBinDir);

} // namespace ProgramLocation
