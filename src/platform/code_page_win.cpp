// The code page through Windows' own converters: the table and the best fit are the system's
// (WideCharToMultiByte without WC_NO_BEST_FIT_CHARS), UTF-7 is CP_UTF7. The wire's rule, the
// table's own byte or "?", is what WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, "?") gives
// one character at a time; code_page.cpp applies it from the table so that a character outside
// the BMP still gives one byte.
#include "code_page_system.h"

#include <qt_windows.h>

namespace {

constexpr UINT Windows1252 = 1252;

bool isBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// CP_UTF7 takes no MB_ERR_INVALID_CHARS, so the form is checked here: a "+" run of base64
// ends on whole UTF-16 units with its spare bits zero, "+-" is a plus sign, and only 7-bit bytes
// stand outside a run.
bool isWellFormedUtf7(const QByteArray &bytes)
{
    for (qsizetype i = 0, size = bytes.size(); i < size; ++i) {
        const char c = bytes.at(i);
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
        if (c != '+')
            continue;
        if (i + 1 < size && bytes.at(i + 1) == '-') {
            ++i;
            continue;
        }
        int bits = 0;
        unsigned value = 0;
        qsizetype j = i + 1;
        for (; j < size && isBase64(bytes.at(j)); ++j) {
            const char d = bytes.at(j);
            const unsigned digit = d >= 'A' && d <= 'Z'   ? unsigned(d - 'A')
                                   : d >= 'a' && d <= 'z' ? unsigned(d - 'a' + 26)
                                   : d >= '0' && d <= '9' ? unsigned(d - '0' + 52)
                                   : d == '+'             ? 62u
                                                          : 63u;
            value = (value << 6) | digit;
            bits += 6;
            if (bits >= 16) {
                bits -= 16;
                value &= (1u << bits) - 1;
            }
        }
        if (j == i + 1 || bits >= 6 || value != 0)
            return false;
        i = j < size && bytes.at(j) == '-' ? j : j - 1;
    }
    return true;
}

} // namespace

bool CodePageSystem::windows1252Characters(std::array<char16_t, 256> &chars)
{
    char bytes[256];
    for (int b = 0; b < 256; ++b)
        bytes[b] = char(b);
    wchar_t unicode[256];
    if (MultiByteToWideChar(Windows1252, 0, bytes, 256, unicode, 256) != 256)
        return false;
    for (int b = 0; b < 256; ++b)
        chars[b] = char16_t(unicode[b]);
    return true;
}

char CodePageSystem::bestFit(char32_t codePoint)
{
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
        return '?'; // a lone surrogate is no character
    wchar_t units[2];
    int count = 1;
    if (codePoint >= 0x10000) {
        units[0] = wchar_t(0xD800 + ((codePoint - 0x10000) >> 10));
        units[1] = wchar_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = wchar_t(codePoint);
    }
    char out[8];
    const int n = WideCharToMultiByte(Windows1252, 0, units, count, out, sizeof out, "?", nullptr);
    return n == 1 ? out[0] : '?'; // one character in, one byte out
}

QByteArray CodePageSystem::utf7Encode(const QString &text)
{
    if (text.isEmpty())
        return {};
    const auto *units = reinterpret_cast<const wchar_t *>(text.constData());
    const int length = int(text.size());
    const int needed = WideCharToMultiByte(CP_UTF7, 0, units, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    QByteArray result(needed, Qt::Uninitialized);
    if (WideCharToMultiByte(CP_UTF7, 0, units, length, result.data(), needed, nullptr, nullptr) !=
        needed)
        return {};
    return result;
}

QString CodePageSystem::utf7Decode(const QByteArray &bytes, bool *ok)
{
    if (ok)
        *ok = isWellFormedUtf7(bytes);
    if (bytes.isEmpty())
        return QString();
    const int length = int(bytes.size());
    const int needed = MultiByteToWideChar(CP_UTF7, 0, bytes.constData(), length, nullptr, 0);
    if (needed <= 0) {
        if (ok)
            *ok = false;
        return QString();
    }
    QString result(needed, Qt::Uninitialized);
    MultiByteToWideChar(CP_UTF7, 0, bytes.constData(), length,
                        reinterpret_cast<wchar_t *>(result.data()), needed);
    return result;
}
