#pragma once

#include <QString>
#include <QtGlobal>

// The event-log timestamp "yyyy/MM/dd - hh:mm:ss:zzz" in local time, made without asking the
// time-zone rules on every call: the local offset is looked up once per UTC minute (offsets
// change on whole minutes, a daylight-saving change included), the date part once per local
// day, and everything before the milliseconds once per second, so a stamp within the second of
// the one before is a copy and three digits.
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
    static constexpr int SecondLength = 22; // "yyyy/MM/dd - hh:mm:ss:"

    template <typename Char> void writeStamp(qint64 msecsSinceEpoch, Char *out);
    void startSecond(qint64 msecsSinceEpoch);

    qint64 m_minute = -1;          // UTC minute (msecs / 60000) m_offsetMs belongs to
    qint64 m_offsetMs = 0;         // local minus UTC during that minute
    qint64 m_localDay = -1;        // local day (local msecs / 86400000) of the date part
    qint64 m_secondStartMs = 0;    // UTC msecs at which m_second's second begins
    bool m_haveSecond = false;     // m_second holds a second
    char m_second[SecondLength]{}; // "yyyy/MM/dd - hh:mm:ss:" of that second
};
