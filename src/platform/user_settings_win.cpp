/*
 * Opens the user's registry settings; keys missing there fall back to organisation-wide and
 * system-wide values, QSettings' default.
 */
#include "user_settings.h"

QSettings openUserSettings(const QString &organisation, const QString &application)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
}
