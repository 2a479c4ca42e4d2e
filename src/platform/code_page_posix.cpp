// The code page through ICU: Linux has no windows-1252 converter of its own.
#include "code_page_system.h"

#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

// The two transliterators the best fit uses. ICU's transliterators are not thread-safe, so each
// thread that needs them makes its own pair; once ICU has compiled their rules in any thread
// (prepareBestFit()), making another pair takes well under a millisecond.
class Transliterators
{
public:
    Transliterators()
        : m_stripMarks(create("NFD; [:Nonspacing Mark:] Remove")),
          m_latinAscii(create("Latin-ASCII"))
    {
    }

    // Tries the closest likeness first and returns at the first result that is a single character
    // of the code page. A transliterator that could not be made is null and its step is skipped,
    // so with neither of them every code point ends as "?".
    char substitute(char32_t codePoint)
    {
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            return '?'; // a lone surrogate is no character

        const icu::UnicodeString original(static_cast<UChar32>(codePoint));
        icu::UnicodeString stripped = original;
        if (m_stripMarks) {
            // Marks go first because the bare letter may itself be in the code page: U+01FF loses
            // its acute and becomes ø, byte F8, rather than being forced down to ASCII.
            m_stripMarks->transliterate(stripped);
            if (const int byte = single(stripped); byte >= 0)
                return char(byte);
        }
        if (m_latinAscii) {
            icu::UnicodeString ascii = original;
            // Works from the original, for letters that have no mark to strip: ł (U+0142) has no
            // decomposition, so the step above leaves it as it is and this one gives "l".
            m_latinAscii->transliterate(ascii);
            if (const int byte = single(ascii); byte >= 0)
                return char(byte);
            // Last, both steps in a row. If stripping changed nothing, this would repeat the
            // attempt above; a lone combining mark such as U+0301 strips to nothing and has no
            // letter to convert.
            if (stripped != original && !stripped.isEmpty()) {
                m_latinAscii->transliterate(stripped);
                if (const int byte = single(stripped); byte >= 0)
                    return char(byte);
            }
        }
        return '?';
    }

private:
    static std::unique_ptr<icu::Transliterator> create(const char *rules)
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> result(icu::Transliterator::createInstance(
            icu::UnicodeString(rules, -1, US_INV), UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            result.reset();
        return result;
    }

    // Accepts only one character that the code page holds: one character in, one byte out.
    static int single(const icu::UnicodeString &text)
    {
        // The length counts UTF-16 units, so a two-letter expansion and a character outside the
        // BMP are both turned down here.
        if (text.length() != 1)
            return -1;
        return CodePageSystem::windows1252Byte(text.charAt(0));
    }

    std::unique_ptr<icu::Transliterator> m_stripMarks;
    std::unique_ptr<icu::Transliterator> m_latinAscii;
};

Transliterators &threadTransliterators()
{
    // Built on a thread's first call and destroyed when that thread ends, so no lock is needed
    // around the transliterators.
    thread_local Transliterators instance;
    return instance;
}

// ICU substitutes malformed input silently; this notes it before substituting.
void noteMalformed(const void *context, UConverterToUnicodeArgs *args, const char *codeUnits,
                   int32_t length, UConverterCallbackReason reason, UErrorCode *status)
{
    // ICU also calls this when the converter is reset or closed; those reasons must not count as
    // bad input.
    if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR)
        *static_cast<bool *>(const_cast<void *>(context)) = true;
    // The null context makes ICU substitute for every kind of bad input; this callback's own
    // context is a flag pointer and would be misread as an option string.
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, reason, status);
}

} // namespace

bool CodePageSystem::windows1252Characters(std::array<char16_t, 256> &chars)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open("windows-1252", &status);
    if (U_FAILURE(status))
        return false;
    std::array<char, 256> bytes;
    for (int b = 0; b < 256; ++b)
        bytes[b] = char(b);
    std::array<UChar, 256> unicode;
    // The output exactly fills the array, leaving no room for a terminator; ICU reports that as a
    // warning, which U_FAILURE lets through.
    const int32_t count = ucnv_toUChars(converter, unicode.data(), 256, bytes.data(), 256, &status);
    ucnv_close(converter);
    if (U_FAILURE(status) || count != 256)
        return false;
    for (int b = 0; b < 256; ++b)
        chars[b] = unicode[b];
    return true;
}

char CodePageSystem::bestFit(char32_t codePoint)
{
    return threadTransliterators().substitute(codePoint);
}

QByteArray CodePageSystem::utf7Encode(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open("UTF-7", &status);
    if (U_FAILURE(status))
        return {};
    const auto *source = reinterpret_cast<const UChar *>(text.constData());
    const auto length = int32_t(text.size());
    // A first pass without a buffer only measures: "+" becomes "+-", so it returns 2 with
    // U_BUFFER_OVERFLOW_ERROR, the expected outcome here.
    const int32_t needed = ucnv_fromUChars(converter, nullptr, 0, source, length, &status);
    QByteArray result;
    if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
        // ICU functions return at once when handed a failed status, so the overflow must be
        // cleared before the real pass.
        status = U_ZERO_ERROR;
        result.resize(needed);
        ucnv_fromUChars(converter, result.data(), needed, source, length, &status);
        if (U_FAILURE(status))
            result.clear();
    }
    ucnv_close(converter);
    return result;
}

QString CodePageSystem::utf7Decode(const QByteArray &bytes, bool *ok)
{
    bool malformed = false;
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open("UTF-7", &status);
    // The converter keeps the address of the flag and may call back until it is closed, so the
    // flag has to outlive it.
    if (U_SUCCESS(status))
        ucnv_setToUCallBack(converter, noteMalformed, &malformed, nullptr, nullptr, &status);
    QString result;
    if (U_SUCCESS(status)) {
        const auto length = int32_t(bytes.size());
        const int32_t needed =
            ucnv_toUChars(converter, nullptr, 0, bytes.constData(), length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
            status = U_ZERO_ERROR;
            malformed = false; // the real pass reports again
            result.resize(needed);
            ucnv_toUChars(converter, reinterpret_cast<UChar *>(result.data()), needed,
                          bytes.constData(), length, &status);
        }
    }
    if (converter)
        ucnv_close(converter);
    // Malformed input alone does not fail the conversion: the caller gets false together with the
    // text, substitutes included. Only an ICU failure gives an empty string.
    if (ok)
        *ok = U_SUCCESS(status) && !malformed;
    return U_SUCCESS(status) ? result : QString();
}
