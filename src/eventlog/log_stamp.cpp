#include "log_stamp.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr qint64 MsPerSecond = 1000;
constexpr qint64 MsPerMinute = 60 * MsPerSecond;
constexpr qint64 MsPerDay = qint64(24) * 60 * MsPerMinute;

qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

void putDigits(char *out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

} // namespace

void LogStamp::startSecond(qint64 msecsSinceEpoch)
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
        putDigits(m_second, date.year(), 4);
        m_second[4] = '/';
        putDigits(m_second + 5, date.month(), 2);
        m_second[7] = '/';
        putDigits(m_second + 8, date.day(), 2);
        m_second[10] = ' ';
        m_second[11] = '-';
        m_second[12] = ' ';
    }
    // Offsets are whole seconds, so local and UTC seconds begin at the same instants.
    m_secondStartMs = floorDiv(msecsSinceEpoch, MsPerSecond) * MsPerSecond;
    const int secondOfDay = int((local - day * MsPerDay) / MsPerSecond);
    putDigits(m_second + 13, secondOfDay / 3600, 2);
    m_second[15] = ':';
    putDigits(m_second + 16, secondOfDay / 60 % 60, 2);
    m_second[18] = ':';
    putDigits(m_second + 19, secondOfDay % 60, 2);
    m_second[21] = ':';
    m_haveSecond = true;
}

template <typename Char> void LogStamp::writeStamp(qint64 msecsSinceEpoch, Char *out)
{
    if (!m_haveSecond || msecsSinceEpoch < m_secondStartMs ||
        msecsSinceEpoch >= m_secondStartMs + MsPerSecond)
        startSecond(msecsSinceEpoch);
    std::copy(m_second, m_second + SecondLength, out); // digits and punctuation: ASCII
    const int ms = int(msecsSinceEpoch - m_secondStartMs);
    out[22] = Char('0' + ms / 100);
    out[23] = Char('0' + ms / 10 % 10);
    out[24] = Char('0' + ms % 10);
}

void LogStamp::write(qint64 msecsSinceEpoch, char16_t *out)
{
    writeStamp(msecsSinceEpoch, out);
}

void LogStamp::write(qint64 msecsSinceEpoch, char *out)
{
    writeStamp(msecsSinceEpoch, out);
}

QString LogStamp::format(qint64 msecsSinceEpoch)
{
    QString result(Length, Qt::Uninitialized);
    write(msecsSinceEpoch, reinterpret_cast<char16_t *>(result.data()));
    return result;
}
