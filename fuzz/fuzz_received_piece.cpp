// What the server sends, as the event log shows it: no control character is left to forge a
// line or act on a terminal, a piece without one is shown as it is, and undoing the escapes
// gives the piece back.

#include "fuzz_support.h"

#include "link/logged_data.h"
#include "platform/code_page.h"
#include "platform/escaped_text.h"

namespace {

// The escapes undone: each "\x" and two hex digits becomes that character.
QString unescaped(const QString &shown)
{
    QString text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        bool ok = false;
        const uint code = i + 3 < shown.size() && shown[i] == u'\\' && shown[i + 1] == u'x'
                              ? shown.mid(i + 2, 2).toUInt(&ok, 16)
                              : 0;
        if (ok && EscapedText::isControl(char16_t(code))) {
            text += QChar(char16_t(code));
            i += 3;
        } else {
            text += shown[i];
        }
    }
    return text;
}

void check(const QString &piece)
{
    const QString shown = EscapedText::controlsEscaped(piece);
    bool anyControl = false;
    for (const QChar ch : piece)
        anyControl = anyControl || EscapedText::isControl(ch.unicode());
    for (const QChar ch : shown)
        FUZZ_CHECK(!EscapedText::isControl(ch.unicode()));
    if (!anyControl)
        FUZZ_CHECK_EQ(shown, piece);
    // A backslash of the piece's own stays as it is, so only then is the way back unique.
    if (!piece.contains(u'\\'))
        FUZZ_CHECK_EQ(unescaped(shown), piece);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the link decodes the socket's bytes, and as any text at all.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    check(Windows1252::decode(bytes));
    // The read line itself: a short piece is the whole piece, escaped.
    const QString logged = LoggedData::ofReceived(bytes);
    for (const QChar ch : logged)
        FUZZ_CHECK(!EscapedText::isControl(ch.unicode()));
    if (bytes.size() <= LoggedData::HeadBytes)
        FUZZ_CHECK_EQ(logged, EscapedText::controlsEscaped(Windows1252::decode(bytes)));
    Fuzz::Reader reader(data, size);
    check(reader.text());
    return 0;
}
