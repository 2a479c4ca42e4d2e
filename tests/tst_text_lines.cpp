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
    void readFileRefusesFourGibibytesUnread();
    void firstLineLongerThan_data();
    void firstLineLongerThan();
    void commaTextRoundTrip_data();
    void commaTextRoundTrip();
    void toCommaText_data();
    void toCommaText();
    void fromCommaText_data();
    void fromCommaText();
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
    QTest::newRow("UTF-8 lines starting with U+FEFF keep it") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "7,1\n\xEF\xBB\xBF" "8") << QStringList{QStringLiteral(u"\uFEFF7,1"), QStringLiteral(u"\uFEFF8")};
    QTest::newRow("UTF-16 LE lines starting with U+FEFF keep it") << "\xFF\xFE" + utf16(QStringLiteral(u"\uFEFF7\n\uFEFF8"), false) << QStringList{QStringLiteral(u"\uFEFF7"), QStringLiteral(u"\uFEFF8")};
    QTest::newRow("UTF-16 BE lines starting with U+FEFF keep it") << "\xFE\xFF" + utf16(QStringLiteral(u"\uFEFF7\n\uFEFF8"), true) << QStringList{QStringLiteral(u"\uFEFF7"), QStringLiteral(u"\uFEFF8")};
    QTest::newRow("BOM-like bytes later stay text") << QByteArray("a\n\xEF\xBB\xBF") << QStringList{"a", QStringLiteral(u"ï»¿")};

    // Malformed input: broken characters become U+FFFD, never a lost line.
    const QString bad(QChar::ReplacementCharacter);
    QTest::newRow("UTF-16 LE odd byte count") << QByteArray("\xFF\xFE" "a\0\n\0b", 7) << QStringList{"a", bad};
    QTest::newRow("UTF-16 BE odd byte after text") << QByteArray("\xFE\xFF\0a\0b\0", 7) << QStringList{"ab" + bad};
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
    QTest::newRow("CR LF split by a part's beginning") << repeated("\nabcdefghijklmn\r");
    QTest::newRow("CR LF at a part's beginning") << repeated("\r\nabcdefghijklmn");
    QTest::newRow("lone CRs either side") << repeated("\rabcdefghijklmn\r");
    QTest::newRow("lone LFs either side") << repeated("\nabcdefghijklmn\n");
    QTest::newRow("UTF-8 with BOM, mixed line ends") << numbered(false, "\xEF\xBB\xBF", false);
    QTest::newRow("UTF-16 LE, mixed line ends") << numbered(false, "\xFF\xFE", true);
    QTest::newRow("UTF-16 BE, odd byte at the end") << numbered(true, "\xFE\xFF", true) + 'z';
}

void TestTextLines::readFileFindsTheSameLines()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), qint64(bytes.size()));
    out.close();

    WholeFile file;
    const TextLines read = TextLines::readFile(path, file);
    QCOMPARE(file.status, WholeFile::Status::Read);
    QVERIFY(file.bytes == bytes);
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
    QTest::newRow("UTF-16 odd byte at the end") << QByteArray("\xFF\xFE" "a\0z", 5) << qint64(2) << qsizetype(0);
}
// clang-format on

void TestTextLines::firstLineLongerThan()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, limit);
    QFETCH(qsizetype, line);
    QCOMPARE(TextLines(bytes).firstLineLongerThan(limit), line);
}

void TestTextLines::commaTextRoundTrip_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::newRow("empty list") << QStringList();
    QTest::newRow("one empty item") << QStringList{QString()};
    QTest::newRow("empty items around") << QStringList{QString(), "a", QString(), QString()};
    QTest::newRow("bare words") << QStringList{"a", "b1", "x.y"};
    QTest::newRow("quotes") << QStringList{"\"", "\"\"", "a\"b", "\"a\""};
    QTest::newRow("commas") << QStringList{",", "a,b", ",,"};
    QTest::newRow("blanks at ends") << QStringList{" ", " a", "a ", "  a  b  "};
    QTest::newRow("tabs and line breaks") << QStringList{"\t", "a\r\nb", "\n", "\r"};
    QTest::newRow("control characters")
        << QStringList{QStringLiteral(u"\u0001\u001F"), QStringLiteral(u"a\u0007")};
    QTest::newRow("NUL travels whole")
        << QStringList{QStringLiteral(u"a\u0000b"), QString(QChar(0)), "after"};
    QTest::newRow("log lines") << QStringList{"2024_03_10 12:00:08: STATUS - x, \"y\"",
                                              "2024_03_10 12:00:07: ERROR - z"};
    QTest::newRow("non-Latin") << QStringList{QStringLiteral(u"漢字"),
                                              QStringLiteral(u"\U0001F600")};
}
// clang-format on

void TestTextLines::commaTextRoundTrip()
{
    QFETCH(QStringList, items);
    QCOMPARE(StringList::fromCommaText(StringList::toCommaText(items)), items);
}

// clang-format off
void TestTextLines::toCommaText_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty list") << QStringList() << QString();
    QTest::newRow("one empty item") << QStringList{QString()} << QStringLiteral("\"\"");
    QTest::newRow("bare") << QStringList{"a", "b"} << QStringLiteral("a,b");
    QTest::newRow("blank is quoted") << QStringList{"a b", "c"} << QStringLiteral("\"a b\",c");
    QTest::newRow("inner quotes doubled") << QStringList{"say \"hi\""} << QStringLiteral("\"say \"\"hi\"\"\"");
    QTest::newRow("comma and tab quoted") << QStringList{"a,b", "\t"} << QStringLiteral("\"a,b\",\"\t\"");
    QTest::newRow("NUL quoted") << QStringList{QString(QChar(0))} << QStringLiteral(u"\"\u0000\"");
}
// clang-format on

void TestTextLines::toCommaText()
{
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    QCOMPARE(StringList::toCommaText(items), text);
}

// Texts the joiner never makes, read the way the splitting rules describe.
// clang-format off
void TestTextLines::fromCommaText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("blanks around items") << QStringLiteral(" \t a , \"b\" ,c ") << QStringList{"a", "b", "c"};
    QTest::newRow("blank splits a bare item") << QStringLiteral("a b") << QStringList{"a", "b"};
    QTest::newRow("trailing comma") << QStringLiteral("a,") << QStringList{"a", ""};
    QTest::newRow("leading comma") << QStringLiteral(",a") << QStringList{"", "a"};
    QTest::newRow("unclosed quote runs to the end") << QStringLiteral("\"a,b") << QStringList{"a,b"};
    QTest::newRow("text after closing quote") << QStringLiteral("\"a\"b,c") << QStringList{"a", "b", "c"};
    QTest::newRow("only blanks") << QStringLiteral(" \r\n ") << QStringList();
}
// clang-format on

void TestTextLines::fromCommaText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(StringList::fromCommaText(text), items);
}

QTEST_GUILESS_MAIN(TestTextLines)
#include "tst_text_lines.moc"
