#include "code_page.h"

#include "code_page_system.h"
#include "platform/worker_thread.h"

#include <QStringDecoder>

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The code page as two lookup tables, filled once from the system's converter. Every call after
// that is a table lookup, so it is cheap and safe from any thread.
class CodePageTable
{
public:
    CodePageTable()
    {
        for (int b = 0; b < 256; ++b)
            m_toUnicode[b] = char16_t(b);
        m_identity.fill(true);

        std::array<char16_t, 256> chars;
        if (!CodePageSystem::windows1252Characters(chars))
            return; // Latin-1 then; the system always has this table
        for (int b = 0; b < 256; ++b) {
            m_toUnicode[b] = chars[b];
            if (chars[b] != char16_t(b)) {
                m_identity[b] = false;
                m_special.emplace_back(chars[b], uchar(b));
            }
        }
        // A character below 256 that some other byte claims is not its own byte.
        for (const auto &[ch, byte] : m_special) {
            Q_UNUSED(byte);
            if (ch < 256)
                m_identity[ch] = false;
        }
    }

    char16_t toUnicode(uchar byte) const { return m_toUnicode[byte]; }

    // The byte for ch, or -1 when the code page lacks it.
    int toByte(char16_t ch) const
    {
        if (ch < 256 && m_identity[ch])
            return ch;
        for (const auto &[special, byte] : m_special) {
            if (special == ch)
                return byte;
        }
        return -1;
    }

private:
    std::array<char16_t, 256> m_toUnicode;
    std::array<bool, 256> m_identity;
    std::vector<std::pair<char16_t, uchar>> m_special;
};

const CodePageTable &table()
{
    static const CodePageTable instance;
    return instance;
}

} // namespace

int CodePageSystem::windows1252Byte(char16_t ch)
{
    return table().toByte(ch);
}

namespace {

// Substitutes for characters the code page lacks, remembered per code point for every thread.
// The lock covers only the lookup and the insert, never a transliteration.
class BestFit
{
public:
    char substitute(char32_t codePoint)
    {
        {
            QMutexLocker locker(&m_mutex);
            const auto known = m_cache.constFind(codePoint);
            if (known != m_cache.constEnd())
                return known.value();
        }
        const char result = CodePageSystem::bestFit(codePoint);
        QMutexLocker locker(&m_mutex);
        m_cache.insert(codePoint, result);
        return result;
    }

    // Compiles the rules and fills the cache for the Latin letters with diacritics, the
    // characters a substitute is most often asked for.
    void prime()
    {
        constexpr std::array<std::pair<char32_t, char32_t>, 2> Ranges{
            {{0x0100, 0x024F}, {0x1E00, 0x1EFF}}};
        for (const auto &[first, last] : Ranges) {
            for (char32_t codePoint = first; codePoint <= last; ++codePoint) {
                if (table().toByte(char16_t(codePoint)) < 0)
                    substitute(codePoint);
            }
        }
    }

private:
    QMutex m_mutex;
    QHash<char32_t, char> m_cache;
};

BestFit &bestFit()
{
    static BestFit instance;
    return instance;
}

// One byte per character of text: the code page's own byte where it has one, else
// substitute(code point).
template <typename Substitute> QByteArray encodeWith(const QString &text, Substitute substitute)
{
    const CodePageTable &cp = table();
    QByteArray result(text.size(), Qt::Uninitialized);
    char *out = result.data();
    // constData(), not utf16(): utf16() gives a literal's text a copy of its own to end it with a
    // null, a write to a string that other threads may be reading at the same time.
    const auto *in = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t ch = in[i];
        if (ch < 0x80) {
            *out++ = char(ch);
            continue;
        }
        if (const int byte = cp.toByte(ch); byte >= 0) {
            *out++ = char(byte);
            continue;
        }
        char32_t codePoint = ch;
        if (QChar::isHighSurrogate(ch) && i + 1 < size && QChar::isLowSurrogate(in[i + 1]))
            codePoint = QChar::surrogateToUcs4(ch, in[++i]);
        *out++ = substitute(codePoint);
    }
    result.truncate(out - result.constData());
    return result;
}

} // namespace

namespace Windows1252 {

QByteArray encode(const QString &text)
{
    return encodeWith(text, [](char32_t codePoint) { return bestFit().substitute(codePoint); });
}

QByteArray encodeForWire(const QString &text)
{
    return encodeWith(text, [](char32_t) { return '?'; });
}

void prepareBestFit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Made first, the cache outlives the thread, which is stopped before it at exit. A plain
        // thread rather than a pooled one: that would need a wake-up descriptor, and with none
        // left the toolkit ends the process. Without a thread the cache fills as it is used.
        bestFit();
        static WorkerThread primer;
        if (primer.start())
            primer.post([] { bestFit().prime(); });
    });
}

QString decode(const QByteArray &bytes)
{
    const CodePageTable &cp = table();
    QString result(bytes.size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(result.data());
    const auto *in = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype i = 0, size = bytes.size(); i < size; ++i)
        out[i] = cp.toUnicode(in[i]);
    return result;
}

bool canEncode(const QString &text)
{
    const CodePageTable &cp = table();
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x80 && cp.toByte(ch.unicode()) < 0)
            return false;
    }
    return true;
}

} // namespace Windows1252

QString decodeUtf8Text(const char *bytes, qsizetype size)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes, size));
}

ByteOrderMark byteOrderMarkOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {TextEncoding::Utf8, 3};
    if (bytes.startsWith("\xFF\xFE"))
        return {TextEncoding::Utf16Le, 2};
    if (bytes.startsWith("\xFE\xFF"))
        return {TextEncoding::Utf16Be, 2};
    return {};
}

QString decodeUtf16Text(const char *bytes, qsizetype units, bool bigEndian)
{
    // Qt's UTF-16 decoder copies code units without checking surrogates; a U+FEFF at the start
    // is text here, as the caller took the file's mark off.
    QStringDecoder decoder(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                           QStringConverter::Flag::Stateless |
                               QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes, 2 * units));
}

namespace Utf7 {

QByteArray encode(const QString &text)
{
    return CodePageSystem::utf7Encode(text);
}

QString decode(const QByteArray &bytes, bool *ok)
{
    return CodePageSystem::utf7Decode(bytes, ok);
}

} // namespace Utf7
