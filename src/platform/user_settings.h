#pragma once

#include <QSettings>
#include <QString>

// The per-user store for what the program keeps about its windows: on Linux an ini file
// organisation/application.conf in the configuration folder in force at the moment of the call
// (QSettings works out its own folder only once per process, and the tests give each run of the
// program a folder of its own); on Windows the registry under
// HKEY_CURRENT_USER\Software\organisation\application, QSettings' native format there.
QSettings openUserSettings(const QString &organisation, const QString &application);
