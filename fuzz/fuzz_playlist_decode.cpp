// Play list files: StringList::fromTextFile must split any bytes into exactly the lines a
// plain reference splitter finds, with each line decoded in the encoding its mark selects; and
// TextLines::readFile, which finds the line ends part by part while the file is read, must find
// the same lines however the file is cut into parts and however short its reads come.

#include "fuzz_support.h"

#include "platform/code_page.h"
#include "platform/text_lines.h"
#include "platform/whole_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

// Writes bytes to a file and reads it back with readFile, in parts of 1 to 64 bytes and reads
// that stop short of what was asked, both chosen from the bytes so that a failing input fails
// again.
QStringList readBack(const QByteArray &bytes, WholeFile &file)
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz_playlist_decode-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    QFile out(path);
    FUZZ_CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(out.write(bytes) == bytes.size());
    out.close();

    const uint seed = uint(bytes.size()) * 31u + (bytes.isEmpty() ? 0u : uchar(bytes.back()));
    WholeFileReading reading;
    reading.partBytes = 1 + seed % 64;
    reading.pieceBytes = 1 + seed % 7;
    reading.readStep = [seed](const WholeFileReading::ReadAt &read, char *data, qint64 size,
                              qint64 offset, QString &errorString) {
        const qint64 shortBy = (qint64(seed) + offset) % 3;
        return read(data, size > shortBy ? size - shortBy : size, offset, errorString);
    };
    return TextLines::readFile(path, file, reading).toList();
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
    WholeFile file;
    const QStringList readLines = readBack(bytes, file);
    FUZZ_CHECK(file.status == WholeFile::Status::Read);
    FUZZ_CHECK(file.bytes == bytes);
    FUZZ_CHECK(file.watchedWhole == !bytes.isEmpty());
    FUZZ_CHECK_EQ(readLines, expected);
    return 0;
}
