/*
 * Looks for the first control character before building anything, so text without one is returned
 * as it came.
 */
#include "escaped_text.h"

namespace EscapedText {

bool isControl(char16_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// Only the low eight bits are written, so code must be below 0x100, as isControl ensures: 0x9F
// gives the digits 9 and f.
void appendControl(QString &out, char16_t code)
{
    static constexpr char Digits[] = "0123456789abcdef";
    out += u'\\';
    out += u'x';
    out += QLatin1Char(Digits[(code >> 4) & 0xF]);
    out += QLatin1Char(Digits[code & 0xF]);
}

QString controlsEscaped(const QString &text)
{
    const auto *const begin = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = begin + text.size();
    const char16_t *first = begin;
    while (first != end && !isControl(*first))
        ++first;
    if (first == end)
        return text;
    QString result;
    // Each escape adds three characters, so the spare 8 hold two escapes; further ones make the
    // string grow.
    result.reserve(text.size() + 8);
    result.append(QStringView(begin, first));
    for (const char16_t *it = first; it != end; ++it) {
        if (isControl(*it))
            appendControl(result, *it);
        else
            result += QChar(*it);
    }
    return result;
}

} // namespace EscapedText
