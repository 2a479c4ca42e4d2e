#include "log_stamp.h"

#include <QDateTime>

namespace {

constexpr qint64 MsPerMinute = qint64(60) * 1000;
constexpr qint64 MsPerDay = qint64(24) * 60 * MsPerMinute;

qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

void putDigits(char16_t *out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
}

} // namespace

void LogStamp::write(qint64 msecsSinceEpoch, char16_t *out)
{
    const qint64 minute = floorDiv(msecsSinceEpoch, MsPerMinute);
    if (minute != m_minute) {
        m_minute = minute;
        m_offsetMs =
            qint64(QDateTime::fromMSecsSinceEpoch(minute * MsPerMinute).offsetFromUtc()) * 1000;
    }
    const qint64 local = msecsSinceEpoch + m_offsetMs;
    const qint64 day = floorDiv(local, MsPerDay);
    if (day != m_localDay) {
        m_localDay = day;
        const QDate date = QDate(1970, 1, 1).addDays(day);
        putDigits(m_datePart, date.year(), 4);
        m_datePart[4] = u'/';
        putDigits(m_datePart + 5, date.month(), 2);
        m_datePart[7] = u'/';
        putDigits(m_datePart + 8, date.day(), 2);
        m_datePart[10] = u' ';
        m_datePart[11] = u'-';
        m_datePart[12] = u' ';
    }
    std::copy(m_datePart, m_datePart + 13, out);
    int msOfDay = int(local - day * MsPerDay);
    putDigits(out + 22, msOfDay % 1000, 3);
    msOfDay /= 1000;
    putDigits(out + 19, msOfDay % 60, 2);
    msOfDay /= 60;
    putDigits(out + 16, msOfDay % 60, 2);
    putDigits(out + 13, msOfDay / 60, 2);
    out[15] = u':';
    out[18] = u':';
    out[21] = u':';
}

void LogStamp::write(qint64 msecsSinceEpoch, char *out)
{
    char16_t wide[Length];
    write(msecsSinceEpoch, wide);
    std::copy(wide, wide + Length, out); // digits and punctuation: ASCII
}

QString LogStamp::format(qint64 msecsSinceEpoch)
{
    QString result(Length, Qt::Uninitialized);
    write(msecsSinceEpoch, reinterpret_cast<char16_t *>(result.data()));
    return result;
}
