/*
 * Checks the play list check from the outside: bytes go into a temporary file, checkPlayListFile
 * reads it once for the text report and once for the JSON, and both runs must return the same
 * status. The rows expect 0 for a list without warnings, 1 for one with warnings and 2 for a list
 * that cannot be read. Expected JSON is built from small helpers and matched in part, so a row
 * lists the findings it is about and ignores the rest. The last test leaves the reports aside and
 * holds the piecewise length scan against TextLines, which gets the same bytes whole.
 */
#include "file_fixtures.h"
#include "platform/text_lines.h"
#include "playlist/line_length_limit.h"
#include "playlist/playlist_check.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

namespace {

struct CheckRun
{
    // Starts at a value that no row expects, so a status that was never set cannot pass for a
    // result.
    int status = -1;
    QString output;
};

CheckRun runCheck(const QString &fileName, bool json, bool acknowledgementMode = false)
{
    CheckRun run;
    // The stream writes into run.output through a pointer, so it is declared after run and is
    // destroyed before it.
    QTextStream out(&run.output);
    run.status = checkPlayListFile(fileName, json, out, nullptr, acknowledgementMode);
    return run;
}

// Every key of expected is in actual with the same value; objects are compared the same way,
// so a row names only what it is about.
bool contains(const QJsonObject &actual, const QJsonObject &expected, QString *where)
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        // A key that actual lacks gives an undefined value, which differs from whatever a row
        // expects, so a missing key fails like a wrong one.
        const QJsonValue value = actual.value(it.key());
        // Only objects are matched in part. Arrays and plain values must be equal as a whole, so
        // an expected [1, 3] does not match [1, 3, 5].
        if (it.value().isObject() && value.isObject()) {
            // The innermost call sets where to the key that differs, and each caller puts its own
            // key in front on the way out. A wrong first-pass count ends up as
            // "followUps.firstPass.200".
            if (!contains(value.toObject(), it.value().toObject(), where)) {
                where->prepend(it.key() + QLatin1Char('.'));
                return false;
            }
        } else if (value != it.value()) {
            *where = it.key();
            return false;
        }
    }
    return true;
}

QJsonArray numbers(std::initializer_list<int> values)
{
    QJsonArray array;
    for (const int value : values)
        array.append(value);
    return array;
}

// The count is taken from the list itself, so the two cannot disagree: lines({1, 3}) gives a count
// of 2 with [1, 3], and lines({}) gives 0 with an empty array.
QJsonObject lines(std::initializer_list<int> values)
{
    return QJsonObject{{QStringLiteral("count"), int(values.size())},
                       {QStringLiteral("lines"), numbers(values)}};
}

// The lines a "200" and a "201" follow in one pass.
QJsonObject followUpLines(std::initializer_list<int> after200, std::initializer_list<int> after201)
{
    return QJsonObject{{QStringLiteral("200"), numbers(after200)},
                       {QStringLiteral("201"), numbers(after201)}};
}

// Holds the counts alone. The first pass is kept apart from the later ones because a "200" still
// outstanding at the end of the list carries over and can give an 8 near the top its "201".
QJsonObject followUps(int first200, int first201, int later200, int later201)
{
    return QJsonObject{
        {QStringLiteral("firstPass"), QJsonObject{{"200", first200}, {"201", first201}}},
        {QStringLiteral("laterPasses"), QJsonObject{{"200", later200}, {"201", later201}}}};
}

// Since arrays are compared whole, the empty "warnings" array makes a row fail on a warning of
// whatever kind, even one that has no key here.
const QJsonObject NoFindings{
    {QStringLiteral("utf8WithoutByteOrderMark"), lines({})},
    {QStringLiteral("notInWindows1252"), lines({})},
    {QStringLiteral("controlCharacters"), lines({})},
    {QStringLiteral("emptyLines"), lines({})},
    {QStringLiteral("longLines"), lines({})},
    {QStringLiteral("eightWithoutSeven"), lines({})},
    {QStringLiteral("oddByteAtEnd"), false},
    {QStringLiteral("warnings"), QJsonArray()},
};

// Takes the object by value, so NoFindings stays as it is for the other rows. A key that is
// already there is replaced, not merged.
QJsonObject with(QJsonObject object, const QJsonObject &more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data, runs that first and then
// calls the test once for each row, so a column's name and type must match its QFETCH.
class TestPlayListCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void files_data();
    void files();
    void unreadable_data();
    void unreadable();
    void acknowledgementMode_data();
    void acknowledgementMode();
    void scanFindsTheLinesTextLinesFinds_data();
    void scanFindsTheLinesTextLinesFinds();
};

// clang-format off
void TestPlayListCheck::files_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // One value serves three checks in files(): the status returned for the text run, the one for
    // the JSON run, and "exitStatus" inside the JSON.
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("json"); // what the JSON must hold
    QTest::addColumn<QStringList>("text"); // lines the text report must hold
    QTest::addColumn<QString>("summary");  // what the one-line summary must hold

    const QByteArray bom = "\xEF\xBB\xBF";
    // Each line is 7 characters plus CR LF, 9 bytes, so the report must say 18 bytes: line ends
    // count towards the file size.
    QTest::newRow("plain lines") << QByteArray("1,GEN,A\r\n2,GEN,B\r\n") << 0 << with(NoFindings, {{"lineCount", 2}, {"encoding", "windows-1252"}, {"byteOrderMark", false}}) << QStringList{"Lines: 2 (18 bytes)", "Encoding: windows-1252 (no byte-order mark)", "Nothing would change or stall."} << QString();
    // "Zürich" in windows-1252 is no UTF-8: it is what the file means.
    QTest::newRow("windows-1252 text") << QByteArray("1,Z\xFCrich\n") << 0 << NoFindings << QStringList{"Nothing would change or stall."} << QString();
    QTest::newRow("UTF-8 without a mark") << QByteArray("1,Z\xC3\xBCrich\r\n2,plain\r\n3,\xE2\x82\xAC 5\r\n") << 1 << QJsonObject{{"utf8WithoutByteOrderMark", QJsonObject{{"count", 2}, {"lines", numbers({1, 3})}}}} << QStringList{"Warning: 2 lines are UTF-8 in a file without a byte-order mark: they are " "read as windows-1252, so the server receives other characters", "  line 1: the server receives \"1,ZÃ¼rich\" where the file means " "\"1,Zürich\"", "  line 3: the server receives \"3,â‚¬ 5\" where the file means \"3,€ 5\"", "1 warning."} << QStringLiteral("Play list: 2 lines of UTF-8 without a byte-order mark (sent as " "windows-1252): lines 1, 3");
    // With the mark the bytes are decoded as UTF-8, and both "ü" and "€" exist in windows-1252, so
    // nothing is lost on the way out and the status is 0.
    QTest::newRow("UTF-8 with a mark") << bom + "1,Z\xC3\xBCrich \xE2\x82\xAC\r\n" << 0 << with(NoFindings, {{"encoding", "UTF-8"}, {"byteOrderMark", true}}) << QStringList{"Encoding: UTF-8 (byte-order mark)"} << QString();
    // "Łódź": two of its letters are not in windows-1252. A control character is shown escaped.
    QTest::newRow("characters windows-1252 lacks") << bom + "1\r\n2,\xC5\x81\xC3\xB3" "d\xC5\xBA\t\xC5\x81\r\n" << 1 << QJsonObject{{"notInWindows1252", QJsonObject{{"count", 1}, {"lines", numbers({2})}}}} << QStringList{"Warning: 1 line holds characters windows-1252 lacks: they go out as \"?\"", "  line 2: \"Ł\" (U+0141), \"ź\" (U+017A); the server receives " "\"2,?ód?\\x09?\""} << QStringLiteral("Play list: 1 line with characters sent as \"?\": line 2");
    // The length is given because the bytes hold NULs, at which a plain literal would end. D83D
    // DE00 is a surrogate pair for the single character U+1F600, so it must be reported once and
    // go out as one "?", not two.
    QTest::newRow("UTF-16 outside the BMP") << QByteArray("\xFF\xFE" "A\0\x3D\xD8\x00\xDE", 8) << 1 << QJsonObject{{"encoding", "UTF-16LE"}, {"notInWindows1252", lines({1})}} << QStringList{"  line 1: \"\U0001F600\" (U+1F600); the server receives \"A?\""} << QString();
    // Half a code unit after the last line end: no line of its own, no "?" on the wire.
    QTest::newRow("UTF-16 odd byte at the end") << QByteArray("\xFF\xFE" "7\0\r\0\n\0!", 9) << 1 << QJsonObject{{"lineCount", 1}, {"oddByteAtEnd", true}, {"notInWindows1252", lines({})}} << QStringList{"Lines: 1 (9 bytes)", "Warning: The file ends in an odd byte, half a UTF-16 character: it is left out", "1 warning."} << QStringLiteral("Play list: an odd byte at the end (left out)");
    // NUL and other C0 controls are warned of, by line; a tab is not.
    QTest::newRow("control characters") << QByteArray("1,a\0b\r\n2,ok\tx\r\n3,\x1b[0m\x01\r\n", 24) << 1 << QJsonObject{{"controlCharacters", lines({1, 3})}, {"lineCount", 3}} << QStringList{"Warning: 2 lines hold NUL or other control characters: they go out as they are, and a server may cut the line short at them or refuse it", "  line 1: U+0000 in \"1,a\\x00b\"", "  line 3: U+001B, U+0001 in \"3,\\x1b[0m\\x01\""} << QStringLiteral("Play list: 2 lines with NUL or other control characters: lines 1, 3");
    QTest::newRow("empty line") << QByteArray("7\r\n\r\n8\r\n") << 1 << QJsonObject{{"emptyLines", lines({2})}, {"lineCount", 3}} << QStringList{"Warning: 1 line is empty: nothing goes on the wire for it, so in " "acknowledgement mode no \"*\" comes and the list stops there for good", "  line 2"} << QStringLiteral("Play list: 1 empty line (acknowledgement mode stops there): line 2");
    // An empty file can be read, so it gets status 1 with a warning and not the 2 of an unreadable
    // one.
    QTest::newRow("no lines") << QByteArray() << 1 << QJsonObject{{"lineCount", 0}} << QStringList{"Warning: The list holds no lines: nothing is sent, and every tick " "reports an error"} << QStringLiteral("Play list: no lines");
    // The last line has exactly 4096 bytes and is not reported, so the warning begins at 4097. It
    // also has no line end, so a line closed only by the end of the file is measured too.
    QTest::newRow("long line") << QByteArray(5000, 'A') + "\nB\n" + QByteArray(4096, 'C') << 1 << QJsonObject{{"longLines", lines({1})}} << QStringList{"Warning: 1 line is longer than 4096 bytes", "  line 1: 5000 bytes"} << QStringLiteral("Play list: 1 line over 4096 bytes: line 1");
    QTest::newRow("8 without a 7") << QByteArray("8,a\r\n7,b\r\n5,c\r\n8,d\r\n8,e\r\n") << 1 << QJsonObject{{"eightWithoutSeven", lines({1, 5})}, {"followUps", followUps(1, 1, 1, 1)}} << QStringList{"Follow-ups in one pass: 1 \"200\", 1 \"201\"", "Warning: 2 protocol-8 lines have no unanswered protocol-7 line before " "them: " "no \"201\" follows them", "  lines 1, 5"} << QStringLiteral("Play list: 2 protocol-8 lines without an unanswered 7 before: lines 1, 5");
    // The "200" outstanding at the end is answered by the 8 at the top from the second pass on.
    QTest::newRow("7 at the end") << QByteArray("8,a\n7,b\n") << 1 << QJsonObject{{"eightWithoutSeven", lines({1})}, {"followUps", QJsonObject{{"firstPass", QJsonObject{{"lines", followUpLines({2}, {})}}}, {"laterPasses", QJsonObject{{"200", 1}, {"201", 1}, {"lines", followUpLines({2}, {1})}}}}}} << QStringList{"Follow-ups in one pass: 1 \"200\", 0 \"201\"", "Follow-ups in every later pass: 1 \"200\", 1 " "\"201\" (a \"200\" is still outstanding at the " "end)"} << QString();
    // Ten examples are shown, twenty line numbers listed; the rest are counted.
    QTest::newRow("more long lines than shown") << (QByteArray(4097, 'A') + "\n").repeated(12) << 1 << QJsonObject{{"longLines", lines({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}} << QStringList{"  line 10: 4097 bytes", "  and 2 more"} << QString();
    QTest::newRow("more empty lines than listed") << "x\n" + QByteArray(22, '\n') + "y" << 1 << QJsonObject{{"emptyLines", lines({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23})}} << QStringList{"  lines 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21 and 2 more"} << QString();
    QTest::newRow("follow-ups") << QByteArray("7,a\n 07 ,b\n\"8\",c\n") << 0 << with(NoFindings, {{"followUps", followUps(2, 1, 2, 1)}}) << QStringList{"Follow-ups in one pass: 2 \"200\", 1 \"201\""} << QString();
    // A sign before a hexadecimal number is allowed; an empty line has no first field.
    QTest::newRow("signed hex, no first field") << QByteArray("+$7,a\n\t\n1\n+0x8,b\n") << 0 << QJsonObject{{"followUps", QJsonObject{{"firstPass", QJsonObject{{"200", 1}, {"201", 1}, {"lines", followUpLines({1}, {4})}}}}}} << QStringList{"Follow-ups in one pass: 1 \"200\", 1 \"201\""} << QString();
}
// clang-format on

void TestPlayListCheck::files()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QJsonObject, json);
    QFETCH(QStringList, text);
    QFETCH(QString, summary);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    // Closing writes out what QFile still buffers. Without it the check could read a shorter file
    // than the row describes.
    file.close();

    const CheckRun textRun = runCheck(path, false);
    QCOMPARE(textRun.status, status);
    // Split into lines so that each expected text must be a whole line of the report. A search in
    // the full output would also accept it as part of a longer line.
    const QStringList reported = textRun.output.split(u'\n');
    QCOMPARE(reported.first(), QStringLiteral("Play list: ") + path);
    for (const QString &line : text)
        QVERIFY2(reported.contains(line), qPrintable(textRun.output));

    const CheckRun jsonRun = runCheck(path, true);
    QCOMPARE(jsonRun.status, status);
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(jsonRun.output.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(object.value(QStringLiteral("exitStatus")).toInt(), status);
    QCOMPARE(object.value(QStringLiteral("readable")).toBool(), true);
    QCOMPARE(object.value(QStringLiteral("version")).toInt(), PlayListCheck::JsonVersion);
    // The text report and the JSON give the same warnings.
    QCOMPARE(object.value(QStringLiteral("warnings")).toArray().size(),
             int(textRun.output.count(QStringLiteral("\nWarning: "))));
    QString where;
    QVERIFY2(contains(object, json, &where),
             qPrintable(where + QLatin1Char('\n') + jsonRun.output));

    // The summary is made from the bytes and not from the file, so it is checked against the same
    // row without a path in it.
    const QString oneLine = playListWarningSummary(bytes);
    QVERIFY(!oneLine.contains(u'\n'));
    // Holds for every row, also for those that leave the summary's wording open: there is a
    // summary exactly when the status is not 0.
    QCOMPARE(oneLine.isEmpty(), status == 0);
    if (!summary.isEmpty())
        QCOMPARE(oneLine, summary);
}

// clang-format off
void TestPlayListCheck::unreadable_data()
{
    // Names what the test puts at the play list's path. For "missing" it puts nothing there.
    QTest::addColumn<QString>("kind");
    // A row without a reason checks only the fixed start of the message and that the JSON has some
    // error text.
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("missing") << QString();
    QTest::newRow("directory") << QStringLiteral("directory") << QString();
    // Opening a FIFO for reading would wait for a writer; the check must not.
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QString();
    QTest::newRow("link to nothing") << QStringLiteral("link") << QString();
    // Sparse: refused by its size, unread.
    QTest::newRow("4 GiB") << QStringLiteral("huge") << QStringLiteral("The file is too large (4 GiB or more)");
    // A line of 1 MiB is played; one byte more is not.
    QTest::newRow("line over the limit") << QStringLiteral("giant line") << QStringLiteral("Line 3 is longer than 1048576 bytes (1 MiB), the longest line the program plays");
}
// clang-format on

void TestPlayListCheck::unreadable()
{
    QFETCH(QString, kind);
    // A kind that cannot be set up here comes back with a reason, and the row is skipped with that
    // text instead of failing.
    if (const char *reason = FileFixtures::unavailable(kind))
        QSKIP(reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("list.txt")));
    else if (kind == QLatin1String("fifo"))
        QVERIFY(FileFixtures::makeFifo(path));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), path));
    if (kind == QLatin1String("giant line")) {
        // The file lives in this block only, so its destructor closes it, and with that writes it
        // out, before the check opens the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("7,a\r\n" + QByteArray(LineLengthLimit::MaxLineBytes, 'x') + "\r\n");
        file.write(QByteArray(LineLengthLimit::MaxLineBytes + 1, 'y') + "\r\n");
    }
    if (kind == QLatin1String("huge")) {
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // 1 << 32 is 4294967296 bytes, exactly 4 GiB and the smallest size refused. The shift is
        // done in qint64 because it would overflow an int.
        if (!huge.resize(qint64(1) << 32))
            QSKIP("this file system cannot hold a sparse 4 GiB file");
    }

    QFETCH(QString, reason);
    const CheckRun textRun = runCheck(path, false);
    QCOMPARE(textRun.status, 2);
    QVERIFY2(textRun.output.startsWith(QStringLiteral("Cannot read the play list ") + path +
                                       QStringLiteral(": ") + reason),
             qPrintable(textRun.output));

    const CheckRun jsonRun = runCheck(path, true);
    QCOMPARE(jsonRun.status, 2);
    const QJsonObject object = QJsonDocument::fromJson(jsonRun.output.toUtf8()).object();
    // The default is true, so a missing "readable" key fails here instead of passing as false.
    QCOMPARE(object.value(QStringLiteral("readable")).toBool(true), false);
    QCOMPARE(object.value(QStringLiteral("exitStatus")).toInt(), 2);
    QCOMPARE(object.value(QStringLiteral("version")).toInt(), PlayListCheck::JsonVersion);
    QVERIFY(!object.value(QStringLiteral("error")).toString().isEmpty());
    QVERIFY(object.value(QStringLiteral("error")).toString().contains(reason));
}

// clang-format off
void TestPlayListCheck::acknowledgementMode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<int>>("glued"); // lines warned of; empty for no warning
    QTest::addColumn<bool>("hint");

    QTest::newRow("7 and 8 lines") << QByteArray("7,a\n5,b\n8,c\n") << true << 1 << QList<int>{1, 3} << true;
    // The bytes of the row above without the mode: no warning, no hint and status 0. The findings
    // thus come from the mode and not from the list.
    QTest::newRow("the same, timed mode") << QByteArray("7,a\n5,b\n8,c\n") << false << 0 << QList<int>{} << false;
    // The "200" outstanding at the end gives the first line its "201" in every later pass.
    QTest::newRow("8 answered next pass") << QByteArray("8,a\n7,b\n") << true << 1 << QList<int>{1, 2} << true;
    QTest::newRow("no follow-ups") << QByteArray("5,a\n6,b\n") << true << 0 << QList<int>{} << false;
    // No follow-up goes out, so no line is named, but the empty line can still stall the list. The
    // status is therefore 1 and the hint appears.
    QTest::newRow("empty line only") << QByteArray("5,a\n\n") << true << 1 << QList<int>{} << true;
}
// clang-format on

// Checked for acknowledgement mode, the lines a follow-up goes out after are warned of (their
// two answers may arrive glued as "**"), and a list that can stall names --ack-timeout.
// Without the mode the report is what it always was.
void TestPlayListCheck::acknowledgementMode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, mode);
    QFETCH(int, status);
    QFETCH(QList<int>, glued);
    QFETCH(bool, hint);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    const CheckRun text = runCheck(path, false, mode);
    QCOMPARE(text.status, status);
    QCOMPARE(
        text.output.contains(QStringLiteral("\nChecked for acknowledgement mode (--wait-ack)\n")),
        mode);
    const QString warning = QStringLiteral(
        "\nWarning: %1 lines are followed by a \"200\" or \"201\": the server may answer both, and "
        "two \"*\" that arrive together as \"**\" are no acknowledgement, so the list stops there "
        "for good\n  lines %2\n");
    QStringList numbers;
    for (const int line : glued)
        numbers.append(QString::number(line));
    // Without glued lines it is enough to look for "**", which is part of the warning's text, so
    // the warning is caught whatever count or lines it might give.
    if (!glued.isEmpty())
        QVERIFY2(text.output.contains(warning.arg(glued.size()).arg(numbers.join(u", "))),
                 qPrintable(text.output));
    else
        QVERIFY2(!text.output.contains(QStringLiteral("**")), qPrintable(text.output));
    QCOMPARE(text.output.contains(QStringLiteral("\nHint: --ack-timeout S ")), hint);

    const CheckRun json = runCheck(path, true, mode);
    QCOMPARE(json.status, status);
    const QJsonObject object = QJsonDocument::fromJson(json.output.toUtf8()).object();
    // Both keys must be absent without the mode, not merely empty or false, so that the JSON of an
    // ordinary check does not change.
    QCOMPARE(object.contains(QStringLiteral("gluedAcknowledgements")), mode);
    QCOMPARE(object.contains(QStringLiteral("acknowledgementMode")), mode);
    QCOMPARE(object.contains(QStringLiteral("hint")), hint);
    if (mode) {
        QJsonArray lines;
        for (const int line : glued)
            lines.append(line);
        QCOMPARE(object.value(QStringLiteral("gluedAcknowledgements"))
                     .toObject()
                     .value(QStringLiteral("lines"))
                     .toArray(),
                 lines);
    }
}

// Makes a main() with an application object but no GUI. The slots defined below still run, as Qt
// Test finds them through the class's meta-object and not by their place here.
QTEST_GUILESS_MAIN(TestPlayListCheck)
// clang-format off
void TestPlayListCheck::scanFindsTheLinesTextLinesFinds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("over"); // the line over the limit, from 0, or -1

    const qint64 max = LineLengthLimit::MaxLineBytes;
    const QByteArray full(max, 'x');
    // Puts the byte-order mark in front and widens each byte to a two-byte unit: "a" becomes 61 00
    // in little-endian and 00 61 in big-endian order. This holds only for Latin-1 text, where the
    // upper byte is zero.
    const auto utf16 = [](const QByteArray &latin, bool bigEndian) {
        QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        for (const char ch : latin) {
            out.append(bigEndian ? '\0' : ch);
            out.append(bigEndian ? ch : '\0');
        }
        return out;
    };
    QTest::newRow("at the limit") << full + "\r\n" + full << -1;
    // Lines count from 0 here, unlike in the reports, so the second line is 1.
    QTest::newRow("one byte over, last line") << "7,a\r\n" + full + "y" << 1;
    QTest::newRow("over after CR LF, CR, LF") << "a\r\nb\rc\n\n" + full + "y\r\nz" << 4;
    // The LF of a CR LF is no byte of the next line; a lone LF after it ends an empty line.
    QTest::newRow("CR LF then the limit") << "a\r\n" + full + "\n" + full << -1;
    QTest::newRow("UTF-8 mark not counted") << "\xEF\xBB\xBF" + full << -1;
    QTest::newRow("UTF-8 mark, one over") << "\xEF\xBB\xBF" + full + "y" << 0;
    // Half as many characters fill the limit in UTF-16, as each takes two bytes: 524288 units are
    // 1048576 bytes. A limit counted in characters would let "one unit over" through.
    const QByteArray half(max / 2, 'x');
    QTest::newRow("UTF-16 LE at the limit") << utf16("a\r\n" + half, false) << -1;
    QTest::newRow("UTF-16 LE one unit over") << utf16("a\r\n" + half + "y", false) << 1;
    QTest::newRow("UTF-16 BE one unit over") << utf16("a\n" + half + "y\r", true) << 1;
    // The odd byte at the end is half a unit: no line holds it.
    QTest::newRow("UTF-16 odd byte") << utf16(half, false) + "y" << -1;
    QTest::newRow("short file") << QByteArray("7") << -1;
}
// clang-format on

// The streamed scan that refuses a file before it is read whole agrees with the lines Play
// loads, whatever pieces the bytes come in.
void TestPlayListCheck::scanFindsTheLinesTextLinesFinds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, over);
    QCOMPARE(TextLines(bytes).firstLineLongerThan(LineLengthLimit::MaxLineBytes), over);
    // Pieces of one byte split every CR LF, byte-order mark and UTF-16 unit. The sizes 3 and 4099
    // are odd, so successive pieces begin at alternating halves of a unit. The last size hands
    // over everything at once.
    for (const qint64 piece : {qint64(1), qint64(3), qint64(4099), qint64(bytes.size())}) {
        LineLengthLimit::Scan scan;
        for (qint64 at = 0; at < bytes.size(); at += piece) {
            // The last piece is cut to what is left. Once add() returns false no more bytes are
            // given, and the line found by then must already be the right one.
            if (!scan.add(bytes.constData() + at, qMin(piece, bytes.size() - at)))
                break;
        }
        // Gives the piece size as the message, since the row's name alone would not tell which way
        // of cutting the bytes failed.
        QVERIFY2(scan.lineOverLimit() == over, QByteArray::number(piece).constData());
    }
}

#include "tst_playlist_check.moc"
