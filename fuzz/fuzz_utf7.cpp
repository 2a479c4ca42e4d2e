// The two encodings settings and files go through: UTF-7 must give back any valid UTF-16
// text, and the 8-bit code page must map bytes to characters one to one, one byte per code
// point, substituting only what it lacks.

#include "fuzz_support.h"

#include "platform/code_page.h"

namespace {

// Code points from the input: ASCII specials and Latin-1 come from one byte, anything else up
// to U+10FFFF from three. Surrogate code points are moved out of the way, so the text is valid.
QString validText(Fuzz::Reader &reader)
{
    QString text;
    while (!reader.atEnd()) {
        const uint8_t b = reader.byte();
        char32_t codePoint = b;
        if (b >= 0xF0) {
            codePoint = (uint32_t(b & 0x0F) << 16 | uint32_t(reader.byte()) << 8 | reader.byte());
            if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
                codePoint += 0x800;
        }
        text += QString::fromUcs4(&codePoint, 1);
    }
    return text;
}

qsizetype codePointCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    return count;
}

void checkCodePage(const QString &text)
{
    const QByteArray encoded = Windows1252::encode(text);
    FUZZ_CHECK_EQ(encoded.size(), codePointCount(text));
    // Exactly the texts the code page holds come back unchanged.
    FUZZ_CHECK_EQ(Windows1252::decode(encoded) == text, Windows1252::canEncode(text));
    // A substitute never becomes a control character: it would split lines in files and on
    // the socket.
    for (qsizetype i = 0, c = 0; i < text.size(); ++i, ++c) {
        const unsigned unit = text[i].unicode();
        const unsigned byte = uchar(encoded.at(c));
        if (byte < 0x20 || byte == 0x7F)
            FUZZ_CHECK_EQ(unit, byte);
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // Bytes to characters and back: one to one.
    const QString decoded = Windows1252::decode(bytes);
    FUZZ_CHECK_EQ(decoded.size(), bytes.size());
    FUZZ_CHECK_EQ(Windows1252::encode(decoded), bytes);
    FUZZ_CHECK(Windows1252::canEncode(decoded));

    Fuzz::Reader reader(data, size);
    const QString text = validText(reader);
    bool ok = false;
    FUZZ_CHECK_EQ(Utf7::decode(Utf7::encode(text), &ok), text);
    FUZZ_CHECK(ok);
    checkCodePage(text);

    // Raw units, lone surrogates included: UTF-7 carries 16-bit units, so even those come back.
    Fuzz::Reader units(data, size);
    const QString raw = units.text();
    FUZZ_CHECK_EQ(Utf7::decode(Utf7::encode(raw), &ok), raw);
    FUZZ_CHECK(ok);
    checkCodePage(raw);

    // Any bytes as UTF-7: whatever decodes cleanly encodes back to the same text.
    const QString read = Utf7::decode(bytes, &ok);
    if (ok)
        FUZZ_CHECK_EQ(Utf7::decode(Utf7::encode(read)), read);
    return 0;
}
