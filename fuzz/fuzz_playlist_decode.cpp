// Play list files: StringList::fromTextFile must split any bytes into exactly the lines a
// plain reference splitter finds, with each line decoded in the encoding its mark selects.

#include "fuzz_support.h"

#include "platform/code_page.h"
#include "platform/text_lines.h"

namespace {

QStringList expectedLines(const QByteArray &bytes)
{
    using namespace Fuzz;
    const Bom bom = bomOf(bytes);
    const qsizetype skip = bomLength(bom);
    QStringList lines;
    if (!isUtf16(bom)) {
        const QByteArray body = bytes.mid(skip);
        for (const LineSpan &span :
             splitLines(body.size(), [&](qsizetype i) { return unsigned(uchar(body.at(i))); })) {
            const QByteArray line = body.mid(span.begin, span.length);
            lines += bom == Bom::Utf8 ? utf8Text(line) : Windows1252::decode(line);
        }
        return lines;
    }
    const qsizetype units = (bytes.size() - 2) / 2;
    const auto unitAt = [&](qsizetype i) { return utf16Unit(bytes, bom, i); };
    for (const LineSpan &span : splitLines(units, unitAt)) {
        QString line;
        for (qsizetype i = span.begin; i < span.begin + span.length; ++i)
            line += QChar(char16_t(unitAt(i)));
        lines += line;
    }
    // A dangling odd byte is no character: the loader leaves it out.
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList lines = StringList::fromTextFile(bytes);
    const QStringList expected = expectedLines(bytes);
    FUZZ_CHECK_EQ(lines.size(), expected.size());
    FUZZ_CHECK_EQ(lines, expected);
    for (const QString &line : lines)
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'));
    return 0;
}
