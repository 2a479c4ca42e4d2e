/*
 * Joins the configuration folder, organisation and application into one ini file path and opens
 * QSettings on it.
 */
#include "user_settings.h"

#include <QStandardPaths>

QSettings openUserSettings(const QString &organisation, const QString &application)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // QSettings cannot be copied or moved: return it unnamed, so that it is built in the caller's
    // object.
    return QSettings(folder + QLatin1Char('/') + organisation + QLatin1Char('/') + application +
                         QStringLiteral(".conf"),
                     QSettings::IniFormat);
}
