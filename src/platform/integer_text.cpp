/*
 * Reads a 32-bit integer by taking off the sign, then the base mark, and adding up the remaining
 * digits, with no result at the first character that does not fit.
 */
#include "integer_text.h"

#include <limits>

namespace {

int digitValue(QChar ch, int base)
{
    const char16_t c = ch.unicode();
    // 99 lies above both bases, so a character that is no digit fails the same test as "a" (10)
    // does in base 10.
    int value = 99;
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c - u'A' + 10;
    return value < base ? value : -1;
}

} // namespace

std::optional<qint32> parseInteger(QStringView text)
{
    bool negative = false;
    if (text.startsWith(u'-') || text.startsWith(u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }

    int base = 10;
    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X')) {
        base = 16;
        text = text.mid(1);
    } else if (text.startsWith(u"0x") || text.startsWith(u"0X")) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;

    // The magnitude may reach 2^31 only for a negative number; stop as soon as it is past that.
    const qint64 limit = qint64(std::numeric_limits<qint32>::max()) + (negative ? 1 : 0);
    qint64 magnitude = 0;
    for (const QChar ch : text) {
        const int digit = digitValue(ch, base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    // Negated while still 64 bits wide, since a magnitude of 2^31 does not fit qint32.
    return qint32(negative ? -magnitude : magnitude);
}
