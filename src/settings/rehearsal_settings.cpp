#include "rehearsal_settings.h"

#include "platform/ini_store.h"

#include <cmath>

namespace RehearsalSettings {

qint64 secondsToMs(const QString &text)
{
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > double(MaxSeconds))
        return 0;
    return std::llround(seconds * 1000); // below half a millisecond: 0, off
}

qint64 acknowledgementTimeoutMs(const QString &iniFileName)
{
    // Opened for reading only: without a write, close() would leave the file alone anyway.
    IniStore store(iniFileName);
    store.open();
    return secondsToMs(store.readString(Section, AckTimeoutKey, QString()));
}

} // namespace RehearsalSettings
