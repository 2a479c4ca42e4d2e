#pragma once

#include <QString>
#include <QtGlobal>

// The event-log timestamp "yyyy/MM/dd - hh:mm:ss:zzz" in local time, made without asking the
// time-zone rules on every call: the local offset is looked up once per UTC minute (offsets
// change on whole minutes, a daylight-saving change included) and the date part once per
// local day, so a stamp is a few divisions and character stores.
class LogStamp
{
public:
    static constexpr int Length = 25; // "yyyy/MM/dd - hh:mm:ss:zzz"

    // Writes the stamp of msecsSinceEpoch (UTC) to out[0..Length).
    void write(qint64 msecsSinceEpoch, char16_t *out);
    // The same stamp as ASCII bytes.
    void write(qint64 msecsSinceEpoch, char *out);
    QString format(qint64 msecsSinceEpoch);

private:
    qint64 m_minute = -1;      // UTC minute (msecs / 60000) m_offsetMs belongs to
    qint64 m_offsetMs = 0;     // local minus UTC during that minute
    qint64 m_localDay = -1;    // local day (local msecs / 86400000) of m_datePart
    char16_t m_datePart[13]{}; // "yyyy/MM/dd - "
};
