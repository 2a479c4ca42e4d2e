#pragma once

// Small helpers shared by the fuzz targets: a failing property aborts with both sides shown,
// a reader turns fuzz bytes into texts, and an independent line splitter serves as a reference.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Fuzz {

inline std::string show(const QString &text)
{
    std::string out = "\"";
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
            out += char(c);
        } else {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
            out += buf;
        }
    }
    return out + "\"";
}

inline std::string show(const QStringList &list)
{
    std::string out = "[";
    for (qsizetype i = 0; i < list.size(); ++i)
        out += (i ? ", " : "") + show(list.at(i));
    return out + "] (" + std::to_string(list.size()) + " items)";
}

inline std::string show(const QByteArray &bytes)
{
    std::string out;
    for (const char b : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X ", unsigned(uchar(b)));
        out += buf;
    }
    return out;
}

template <typename T> std::string show(const T &value)
{
    return std::to_string(value);
}

[[noreturn]] inline void fail(const char *what, const char *file, int line,
                              const std::string &detail)
{
    std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", file, line, what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace Fuzz

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            Fuzz::fail(#cond, __FILE__, __LINE__, std::string());                                  \
    } while (false)

#define FUZZ_CHECK_EQ(actual, expected)                                                            \
    do {                                                                                           \
        const auto &fuzzActual = (actual);                                                         \
        const auto &fuzzExpected = (expected);                                                     \
        if (!(fuzzActual == fuzzExpected))                                                         \
            Fuzz::fail(#actual " == " #expected, __FILE__, __LINE__,                               \
                       "  actual:   " + Fuzz::show(fuzzActual) +                                   \
                           "\n  expected: " + Fuzz::show(fuzzExpected));                           \
    } while (false)

namespace Fuzz {

// Reads fuzz bytes front to back; past the end every byte reads as 0.
class Reader
{
public:
    Reader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    QByteArray bytes(size_t count)
    {
        count = std::min(count, remaining());
        const QByteArray result(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(count));
        m_pos += count;
        return result;
    }
    QByteArray rest() { return bytes(remaining()); }

    // A text up to the next FF byte (or the end). Bytes below F0 are that character, so
    // ASCII specials come cheap; F0..FE start a two-byte 16-bit unit (F0 + high, low).
    QString text(qsizetype maxUnits = 4096)
    {
        QString result;
        while (!atEnd() && result.size() < maxUnits) {
            const uint8_t b = byte();
            if (b == 0xFF)
                break;
            if (b < 0xF0) {
                result += QChar(char16_t(b));
                continue;
            }
            const uint8_t high = byte();
            const uint8_t low = byte();
            result += QChar(char16_t((high << 8) | low));
        }
        return result;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// One line of a text file as found by the reference splitter, in code units.
struct LineSpan
{
    qsizetype begin;
    qsizetype length;
    qsizetype endLength; // 0, 1 or 2 units of line end
};

// Lines ending at CR LF, lone CR or lone LF; a last line without a line end counts when it is
// not empty. units(i) gives the i-th code unit.
template <typename UnitAt> std::vector<LineSpan> splitLines(qsizetype count, UnitAt units)
{
    std::vector<LineSpan> lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const unsigned u = units(i);
        if (u == '\n') {
            lines.push_back({begin, i - begin, 1});
            begin = i + 1;
        } else if (u == '\r') {
            const bool crLf = i + 1 < count && units(i + 1) == '\n';
            lines.push_back({begin, i - begin, crLf ? 2 : 1});
            if (crLf)
                ++i;
            begin = i + 1;
        }
    }
    if (begin < count)
        lines.push_back({begin, count - begin, 0});
    return lines;
}

// UTF-8 bytes as text, a leading U+FEFF included: inside a file it is a character like any
// other, not a byte-order mark.
inline QString utf8Text(const QByteArray &bytes)
{
    // Stateless: a sequence cut off at the end of a line is a broken character, not one
    // waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

enum class Bom { None, Utf8, Utf16Le, Utf16Be };

inline Bom bomOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return Bom::Utf8;
    if (bytes.startsWith("\xFF\xFE"))
        return Bom::Utf16Le;
    if (bytes.startsWith("\xFE\xFF"))
        return Bom::Utf16Be;
    return Bom::None;
}

inline qsizetype bomLength(Bom bom)
{
    return bom == Bom::None ? 0 : bom == Bom::Utf8 ? 3 : 2;
}

inline bool isUtf16(Bom bom)
{
    return bom == Bom::Utf16Le || bom == Bom::Utf16Be;
}

// The 16-bit unit at unit index i of the bytes after the byte-order mark.
inline unsigned utf16Unit(const QByteArray &bytes, Bom bom, qsizetype i)
{
    const qsizetype at = 2 + 2 * i;
    const unsigned first = uchar(bytes.at(at));
    const unsigned second = uchar(bytes.at(at + 1));
    return bom == Bom::Utf16Be ? (first << 8 | second) : (second << 8 | first);
}

} // namespace Fuzz

#include <optional>

namespace Fuzz {

// Reference for parseInteger: [sign] then decimal digits, or hex digits after $ x X 0x 0X; the
// value, with its sign, must lie within 32 bits.
inline std::optional<int32_t> referenceInt(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int base = 10;
    const QString rest = text.mid(i);
    if (rest.startsWith(u"0x") || rest.startsWith(u"0X")) {
        base = 16;
        i += 2;
    } else if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X')) {
        base = 16;
        i += 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Leading zeros may be any number; only significant digits can overflow.
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > (uint64_t(1) << 32))
            magnitude = uint64_t(1) << 32; // saturate: already out of range either way
    }
    const int64_t value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return int32_t(value);
}

inline std::string show(const std::optional<int32_t> &value)
{
    return value ? std::to_string(*value) : std::string("failure");
}

} // namespace Fuzz
