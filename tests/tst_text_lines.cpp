#include "platform/text_lines.h"

#include "platform/failure.h"
#include "platform/whole_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes;
    for (const QChar ch : text) {
        const char high = char(ch.unicode() >> 8);
        const char low = char(ch.unicode() & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

} // namespace

class TestTextLines : public QObject
{
    Q_OBJECT

private slots:
    void fromTextFile_data();
    void fromTextFile();
    void lineEndsAtEveryOffset();
    void readFileFindsTheSameLines_data();
    void readFileFindsTheSameLines();
    void readFileOfAFileThatGrows();
    void readFileRefusesFourGibibytesUnread();
    void firstLineLongerThan_data();
    void firstLineLongerThan();
};

// Every encoding is combined with every kind of line ending; the text itself is chosen so that
// a wrong encoding shows (ü and € differ in all four).
// clang-format off
void TestTextLines::fromTextFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    struct Ends
    {
        const char *name;
        QString text;
        QStringList lines;
    };
    const QString first = QStringLiteral(u"1,Zürich €");
    const QList<Ends> ends = {
        {"CR LF", first + QStringLiteral("\r\nb\r\n\r\nd"), {first, "b", "", "d"}},
        {"CR", first + QStringLiteral("\rb\r\rd"), {first, "b", "", "d"}},
        {"LF", first + QStringLiteral("\nb\n\nd"), {first, "b", "", "d"}},
        {"mixed", first + QStringLiteral("\r\nb\n\rd\r"), {first, "b", "", "d"}},
        {"trailing line end", first + QStringLiteral("\r\n"), {first}},
        {"only line ends", QStringLiteral("\r\n\n\r"), {"", "", ""}},
        {"blanks kept", QStringLiteral(" a \t\r\n  "), {" a \t", "  "}},
        {"empty", QString(), {}},
    };
    for (const Ends &end : ends) {
        const QByteArray ansi = QString(end.text).replace(u'€', QChar(0x80)).toLatin1();
        QTest::addRow("no BOM, %s", end.name) << ansi << end.lines;
        QTest::addRow("UTF-8, %s", end.name) << "\xEF\xBB\xBF" + end.text.toUtf8() << end.lines;
        QTest::addRow("UTF-16 LE, %s", end.name) << "\xFF\xFE" + utf16(end.text, false) << end.lines;
        QTest::addRow("UTF-16 BE, %s", end.name) << "\xFE\xFF" + utf16(end.text, true) << end.lines;
    }
    QTest::newRow("UTF-8 surrogate pair") << QByteArray("\xEF\xBB\xBF\xF0\x9F\x98\x80") << QStringList{QStringLiteral(u"\U0001F600")};
    QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << QStringList();
    // The bytes are a view whose byte before the first is a CR: it is no part of them, and
    // the LF they begin with ends a line of its own.
    static const char crBefore[] = "\r\nb";
    QTest::newRow("LF first, CR before the bytes") << QByteArray::fromRawData(crBefore + 1, 2) << QStringList{"", "b"};
    QTest::newRow("UTF-8 lines starting with U+FEFF keep it") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "7,1\n\xEF\xBB\xBF" "8") << QStringList{QStringLiteral(u"\uFEFF7,1"), QStringLiteral(u"\uFEFF8")};
    QTest::newRow("UTF-16 LE lines starting with U+FEFF keep it") << "\xFF\xFE" + utf16(QStringLiteral(u"\uFEFF7\n\uFEFF8"), false) << QStringList{QStringLiteral(u"\uFEFF7"), QStringLiteral(u"\uFEFF8")};
    QTest::newRow("UTF-16 BE lines starting with U+FEFF keep it") << "\xFE\xFF" + utf16(QStringLiteral(u"\uFEFF7\n\uFEFF8"), true) << QStringList{QStringLiteral(u"\uFEFF7"), QStringLiteral(u"\uFEFF8")};
    QTest::newRow("BOM-like bytes later stay text") << QByteArray("a\n\xEF\xBB\xBF") << QStringList{"a", QStringLiteral(u"ï»¿")};

    // Malformed input: broken characters become U+FFFD, never a lost line. Half a UTF-16
    // code unit at the end is no character and makes no line.
    const QString bad(QChar::ReplacementCharacter);
    QTest::newRow("UTF-16 LE odd byte on a line of its own") << QByteArray("\xFF\xFE" "a\0\n\0b", 7) << QStringList{"a"};
    QTest::newRow("UTF-16 LE odd byte after the last line end") << QByteArray("\xFF\xFE" "7\0\r\0\n\0\n", 9) << QStringList{"7"};
    QTest::newRow("UTF-16 BE odd byte after text") << QByteArray("\xFE\xFF\0a\0b\0", 7) << QStringList{"ab"};
    QTest::newRow("UTF-16 BE odd byte only") << QByteArray("\xFE\xFF\0", 3) << QStringList();
    QTest::newRow("UTF-16 lone surrogate kept") << QByteArray("\xFF\xFE\x00\xD8" "a\0", 6) << QStringList{QString(QChar(0xD800)) + u'a'};
    QTest::newRow("UTF-8 cut sequence before line end") << QByteArray("\xEF\xBB\xBF\xC3\nok") << QStringList{bad, "ok"};
    QTest::newRow("UTF-8 invalid bytes") << QByteArray("\xEF\xBB\xBF\xFF\xFE") << QStringList{bad + bad};
}
// clang-format on

void TestTextLines::fromTextFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(StringList::fromTextFile(bytes), lines);
    QCOMPARE(TextLines(bytes).toList(), lines); // the lazy view finds the same lines
    const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    QCOMPARE(TextLines(bytes).droppedOddByte(), utf16 && bytes.size() % 2 != 0);
}

// Large files are searched for line ends many bytes at a time: a line end, and a CR LF split
// between two such steps, must be found wherever it falls.
void TestTextLines::lineEndsAtEveryOffset()
{
    const auto letters = [](qsizetype length, char first) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (qsizetype i = 0; i < length; ++i)
            bytes[i] = char(first + i % 26);
        return bytes;
    };
    const QByteArray ends[] = {"\r\n", "\r", "\n"};
    for (qsizetype length = 0; length <= 140; ++length) {
        for (const QByteArray &firstEnd : ends) {
            for (const QByteArray &secondEnd : ends) {
                for (const QByteArray &second : {QByteArray(), QByteArray("B")}) {
                    // CR, nothing, LF is one CR LF: the empty line is not there.
                    if (second.isEmpty() && firstEnd == "\r" && secondEnd == "\n")
                        continue;
                    for (const bool endAtEnd : {false, true}) {
                        const QByteArray first = letters(length, 'a');
                        const QByteArray third = letters(200 - length, 'A');
                        const QByteArray bytes = first + firstEnd + second + secondEnd + third +
                                                 (endAtEnd ? secondEnd : QByteArray());
                        const QStringList expected{QString::fromLatin1(first),
                                                   QString::fromLatin1(second),
                                                   QString::fromLatin1(third)};
                        const QStringList lines = StringList::fromTextFile(bytes);
                        if (lines != expected)
                            QFAIL(qPrintable(QStringLiteral("first line %1 bytes, ends %2 %3: %4")
                                                 .arg(length)
                                                 .arg(QString::fromLatin1(firstEnd.toHex()),
                                                      QString::fromLatin1(secondEnd.toHex()),
                                                      lines.join(u'|'))));
                    }
                }
            }
        }
    }
}

// A file large enough to be read in parts on several threads, whose line ends are found part
// by part, must come out as the same lines as its bytes split in one go. Parts begin at offsets
// that are multiples of 16 (where the buffer's huge pages begin), so the first four rows put a
// line end, or half of a CR LF, on each side of every part's beginning.
void TestTextLines::readFileFindsTheSameLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("partBytes"); // 0: as the program reads

    const qsizetype size = qsizetype(17) * 1024 * 1024;
    const auto repeated = [size](const char *unit) {
        QByteArray bytes;
        bytes.reserve(size + 16);
        while (bytes.size() < size)
            bytes += unit;
        return bytes;
    };
    // Numbered lines of varying length with every kind of line end, and characters that
    // differ between the encodings, over and over; no line end at the very end.
    const auto numbered = [size](bool bigEndian, const char *mark, bool wide) {
        static const char *const ends[] = {"\r\n", "\r", "\n", "\r\n\r\n", "\n\r"};
        QString text;
        for (int i = 0; i < 3001; ++i)
            text += QString::number(i) + QString(i % 13, u'\u00FC') + QStringLiteral(u"€") +
                    QLatin1String(ends[i % 5]);
        const QByteArray block = wide ? utf16(text, bigEndian) : text.toUtf8();
        return QByteArray(mark) + block.repeated(size / block.size() + 1) +
               (wide ? utf16(QStringLiteral("last"), bigEndian) : QByteArray("last"));
    };
    QTest::newRow("CR LF split by a part's beginning")
        << repeated("\nabcdefghijklmn\r") << qint64(0);
    QTest::newRow("CR LF at a part's beginning") << repeated("\r\nabcdefghijklmn") << qint64(0);
    QTest::newRow("lone CRs either side") << repeated("\rabcdefghijklmn\r") << qint64(0);
    QTest::newRow("lone LFs either side") << repeated("\nabcdefghijklmn\n") << qint64(0);
    QTest::newRow("UTF-8 with BOM, mixed line ends")
        << numbered(false, "\xEF\xBB\xBF", false) << qint64(0);
    QTest::newRow("UTF-16 LE, mixed line ends") << numbered(false, "\xFF\xFE", true) << qint64(0);
    QTest::newRow("UTF-16 BE, odd byte at the end")
        << numbered(true, "\xFE\xFF", true) + 'z' << qint64(0);
    // Parts of a few bytes, so that a part begins with each byte of the pattern in turn,
    // among them the LF of a CR LF and a lone LF.
    const QByteArray mixed = QByteArray("\nab\r\ncd\re\n\n\r\r\nf").repeated(64);
    for (const qint64 part : {1, 2, 3, 5, 16, 17})
        QTest::addRow("parts of %lld bytes", qlonglong(part)) << mixed << part;
    QTest::newRow("parts of 2 bytes, UTF-8 BOM") << "\xEF\xBB\xBF" + mixed << qint64(2);
}

void TestTextLines::readFileFindsTheSameLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, partBytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), qint64(bytes.size()));
    out.close();

    WholeFile file;
    WholeFileReading reading;
    if (partBytes > 0) {
        reading.partBytes = partBytes;
        reading.pieceBytes = 3;
    }
    const TextLines read = TextLines::readFile(path, file, reading);
    QCOMPARE(file.status, WholeFile::Status::Read);
    QVERIFY(file.bytes == bytes);
    QVERIFY(file.watchedWhole);
    const TextLines whole(bytes);
    QCOMPARE(read.size(), whole.size());
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (read.at(i) != whole.at(i))
            QFAIL(qPrintable(QStringLiteral("line %1 of %2").arg(i).arg(whole.size())));
    }
    // The parts' line ends give the same line lengths as one pass over the whole.
    for (const qint64 limit : {0, 13, 14, 15, 40, 80})
        QCOMPARE(read.firstLineLongerThan(limit), whole.firstLineLongerThan(limit));
}

// Lines found while the bytes came in stand only for those bytes: a file that grew meanwhile is
// split again, the bytes it grew by included.
void TestTextLines::readFileOfAFileThatGrows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(out.write("1\r\n2"), qint64(4));

    WholeFileReading reading;
    reading.partBytes = 2;
    reading.readStep = [&](const WholeFileReading::ReadAt &read, char *data, qint64 size,
                           qint64 offset, QString &errorString) {
        if (offset == 0 && out.write("\n3") != 2)
            return qint64(-1);
        return read(data, size, offset, errorString);
    };
    WholeFile file;
    const TextLines lines = TextLines::readFile(path, file, reading);
    QCOMPARE(file.status, WholeFile::Status::Read);
    QCOMPARE(file.bytes, QByteArray("1\r\n2\n3"));
    QCOMPARE(lines.toList(), (QStringList{"1", "2", "3"}));
}

// A list too large for the line offsets is refused before it is read: reading 4 GiB first
// would take that much memory for nothing.
void TestTextLines::readFileRefusesFourGibibytesUnread()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("huge.txt"));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        if (!out.resize(qint64(1) << 32)) // sparse: no disk is used
            QSKIP("this file system cannot hold a sparse 4 GiB file");
    }
    WholeFile file;
    QString message;
    try {
        TextLines::readFile(path, file);
    } catch (const Failure &failure) {
        message = failure.message();
    }
    QCOMPARE(message, QStringLiteral("The file is too large (4 GiB or more)"));
    QVERIFY(file.bytes.isEmpty());
}

// clang-format off
void TestTextLines::firstLineLongerThan_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qsizetype>("line");

    QTest::newRow("no lines") << QByteArray() << qint64(0) << qsizetype(-1);
    QTest::newRow("all within, line ends not counted") << QByteArray("abc\r\nde\rfgh\n") << qint64(3) << qsizetype(-1);
    QTest::newRow("first line") << QByteArray("abcd\r\nde") << qint64(3) << qsizetype(0);
    QTest::newRow("middle line") << QByteArray("ab\r\nabcd\r\nx") << qint64(3) << qsizetype(1);
    QTest::newRow("last line without a line end") << QByteArray("ab\nabc\nabcd") << qint64(3) << qsizetype(2);
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n\r\n") << qint64(0) << qsizetype(-1);
    QTest::newRow("byte-order mark not counted") << QByteArray("\xEF\xBB\xBF" "abc") << qint64(3) << qsizetype(-1);
    QTest::newRow("UTF-16 counts bytes") << QByteArray("\xFF\xFE" "a\0\n\0a\0b\0", 10) << qint64(3) << qsizetype(1);
    QTest::newRow("UTF-16 odd byte, in no line") << QByteArray("\xFF\xFE" "a\0z", 5) << qint64(2) << qsizetype(-1);
    QTest::newRow("UTF-16 last line over") << QByteArray("\xFF\xFE" "a\0b\0z", 7) << qint64(3) << qsizetype(0);
}
// clang-format on

void TestTextLines::firstLineLongerThan()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, limit);
    QFETCH(qsizetype, line);
    QCOMPARE(TextLines(bytes).firstLineLongerThan(limit), line);
}

QTEST_GUILESS_MAIN(TestTextLines)
#include "tst_text_lines.moc"
