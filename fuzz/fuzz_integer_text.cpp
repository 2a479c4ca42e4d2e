// parseInteger must agree with a plain reference on any text, and read back every 32-bit value
// in each of the forms the program writes or accepts.

#include "fuzz_support.h"

#include "platform/integer_text.h"

namespace {

// Most bytes pick from the characters that matter to the parser, so signs, prefixes, digits
// and boundary values are common; the rest of the byte range keeps arbitrary units in reach.
QString alphabetText(Fuzz::Reader &reader)
{
    static const char16_t alphabet[] = u"0123456789abcdefABCDEF+-$xX0g G\t\0008";
    const size_t alphabetSize = sizeof alphabet / sizeof alphabet[0] - 1;
    QString text;
    while (!reader.atEnd()) {
        const uint8_t b = reader.byte();
        if (b < 0xC0)
            text += QChar(alphabet[b % alphabetSize]);
        else if (b < 0xF0)
            text += QChar(char16_t(0xFF10 + (b & 0xF))); // full-width digits are no digits
        else
            text += QChar(char16_t(reader.byte() << 8 | reader.byte()));
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Reader reader(data, size);
    const uint8_t mode = reader.byte();
    const QString text = mode & 1 ? reader.text() : alphabetText(reader);
    FUZZ_CHECK_EQ(parseInteger(text), Fuzz::referenceInt(text));

    // A value taken from the input, written in each accepted form.
    uint32_t bits = 0;
    for (int i = 0; i < 4 && i < int(size); ++i)
        bits = bits << 8 | data[i];
    const int32_t value = int32_t(bits);
    const std::optional<int32_t> expected = value;
    FUZZ_CHECK_EQ(parseInteger(QString::number(value)), expected);
    const int64_t wide = value;
    const QString sign = wide < 0 ? QStringLiteral("-") : QString();
    const QString hex = QString::number(wide < 0 ? -wide : wide, 16);
    for (const char *prefix : {"$", "x", "X", "0x", "0X"}) {
        FUZZ_CHECK_EQ(parseInteger(sign + QLatin1String(prefix) + hex), expected);
        FUZZ_CHECK_EQ(parseInteger(sign + QLatin1String(prefix) + hex.toUpper()), expected);
    }
    if (value >= 0)
        FUZZ_CHECK_EQ(parseInteger(u'+' + QStringLiteral("000") + QString::number(value)),
                      expected);
    return 0;
}
