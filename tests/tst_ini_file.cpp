/*
 * Checks the INI parser on bytes in memory and the settings store on files on disk. IniFile takes
 * bytes through setContents, looks up and changes keys in them, and hands them back through
 * contents, where untouched lines must come out byte for byte. IniStore puts typed values and text
 * coding on top: it is opened, read and written, and then closed, which is where a save that fails
 * throws Failure. The tables fix the exact bytes and values, while the last tests provoke failing
 * reads and saves and check that the old file survives them.
 */
#include "faulty_disk.h"
#include "file_fixtures.h"
#include "platform/failure.h"
#include "platform/ini_file.h"
#include "platform/ini_store.h"
#include "tmpfs_mount.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Handed in as the fallback and also used as the mark for "no such key" in the tables, so no row
// may store this text as a real value.
const QString Default = QStringLiteral("DEF");

// Writes the byte order mark and then each 16-bit unit with its low byte first: U+6F22 becomes 22
// 6F. A character beyond 16 bits would come as two units and needs no special case.
QByteArray utf16Le(const QString &text)
{
    QByteArray bytes("\xFF\xFE");
    for (const QChar ch : text) {
        bytes += char(ch.unicode() & 0xFF);
        bytes += char(ch.unicode() >> 8);
    }
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QFile buffers what is written, so without the flush an error from the disk could go
    // unnoticed here.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one, so compare the result with
    // content that is not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test pairs a test with its table by name: read() runs once for each row of read_data().
// Renaming one of the two means renaming the other as well.
class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void write_data();
    void write();
    void lineBreaksRefused_data();
    void lineBreaksRefused();
    void garbageNeverBreaks();
    void defaultSettingsFromScratch();
    void storeReads_data();
    void storeReads();
    void storeTextRoundTrip_data();
    void storeTextRoundTrip();
    void storeWithoutWritesLeavesFileAlone();
    void storeReadsOnlyRegularFiles_data();
    void storeReadsOnlyRegularFiles();
    void writeFailure_data();
    void writeFailure();
};

// clang-format off
void TestIniFile::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Default in the value column means that the key must not be found, and read() derives the
    // expected hasKey from it.
    QTest::newRow("empty file") << QByteArray() << "S" << "k" << Default;
    QTest::newRow("LF") << QByteArray("[S]\nk=v\n") << "S" << "k" << "v";
    // A lone CR ends a line. If it did not, the whole text would be one header line and j would
    // never be found.
    QTest::newRow("CR only") << QByteArray("[S]\rk=v\rj=w") << "S" << "j" << "w";
    QTest::newRow("no line end at all") << QByteArray("[S]") << "S" << "k" << Default;
    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF[S]\r\nk=Z\xC3\xBCrich\r\n") << "S" << "k" << QStringLiteral(u"Zürich");
    QTest::newRow("UTF-16 LE BOM") << utf16Le(QStringLiteral(u"[S]\r\nk=漢\r\n")) << "S" << "k" << QStringLiteral(u"漢");
    // Without a byte order mark, 80 and FC are read as in Windows code page 1252, giving the euro
    // sign and u umlaut.
    QTest::newRow("code page without BOM") << QByteArray("[S]\nk=\x80\xFC") << "S" << "k" << QStringLiteral(u"€ü");
    QTest::newRow("lower-case names") << QByteArray("[playlist]\ninterval=10\n") << "PlayList" << "Interval" << "10";
    QTest::newRow("blanks around names and value") << QByteArray("  [ S ]  \n\t k \t= \t v  w \t\n") << "S" << "k" << "v  w";
    // Names are compared without regard to case, so K is a duplicate of k and its 2 is never
    // reached.
    QTest::newRow("first key wins") << QByteArray("[S]\nk=1\nK=2\n") << "S" << "k" << "1";
    QTest::newRow("first section wins") << QByteArray("[S]\nk=1\n[s]\nk=2\n") << "S" << "k" << "1";
    // The lookup settles on the first [S] and does not go on to the second, so j counts as missing
    // although the file holds it.
    QTest::newRow("later duplicate section is not searched") << QByteArray("[S]\nk=1\n[S]\nj=2\n") << "S" << "j" << Default;
    QTest::newRow("key before any section") << QByteArray("k=v\n[S]\n") << "S" << "k" << Default;
    QTest::newRow("key of the next section") << QByteArray("[S]\n[T]\nk=v\n") << "S" << "k" << Default;
    QTest::newRow("comment") << QByteArray("[S]\n;k=v\n") << "S" << "k" << Default;
    QTest::newRow("line without equals") << QByteArray("[S]\nk\nk=v\n") << "S" << "k" << "v";
    QTest::newRow("equals in value") << QByteArray("[S]\nk=a=b\n") << "S" << "k" << "a=b";
    // A line starting with a bracket opens a section even if the closing bracket is missing; in
    // the next row, what follows the bracket is ignored.
    QTest::newRow("header without bracket") << QByteArray("[S\nk=v\n") << "S" << "k" << "v";
    QTest::newRow("text after header") << QByteArray("[S] x\nk=v\n") << "S" << "k" << "v";
    // Blanks outside the quotes are trimmed first, then the quotes come off, so the blanks inside
    // them survive.
    QTest::newRow("double quotes") << QByteArray("[S]\nk= \" a \" \n") << "S" << "k" << " a ";
    QTest::newRow("single quotes") << QByteArray("[S]\nk='a'\n") << "S" << "k" << "a";
    // Only the outermost pair comes off: two quotes on either side of a leave one on either side.
    QTest::newRow("only one pair stripped") << QByteArray("[S]\nk=\"\"a\"\"\n") << "S" << "k" << "\"a\"";
    QTest::newRow("mismatched quotes kept") << QByteArray("[S]\nk=\"a'\n") << "S" << "k" << "\"a'";
    // The single character is both first and last, so a check on the ends alone would take it for
    // a pair. Stripping needs at least two characters.
    QTest::newRow("lone quote kept") << QByteArray("[S]\nk=\"\n") << "S" << "k" << "\"";
    QTest::newRow("empty value") << QByteArray("[S]\nk=\n") << "S" << "k" << "";
    // Of 3000 characters 2047 are returned. The cut applies to the value read, while read() still
    // expects contents() to give back all the bytes.
    QTest::newRow("over-long value cut") << "[S]\nk=" + QByteArray(3000, 'x') + "\n" << "S" << "k" << QString(2047, u'x');
    // The length of 10 is spelled out because the constructor would otherwise stop at the NUL and
    // drop the b.
    QTest::newRow("NUL inside value") << QByteArray("[S]\nk=a\0b\n", 10) << "S" << "k" << QStringLiteral(u"a\u0000b");
}
// clang-format on

void TestIniFile::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    IniFile file;
    file.setContents(bytes);
    QCOMPARE(file.readString(section, key, Default), value);
    QCOMPARE(file.hasKey(section, key), value != Default);
    // Parsing and lookups must not normalise anything: line ends, blanks and byte order marks stay
    // as they came.
    QCOMPARE(file.contents(), bytes);
}

// clang-format off
void TestIniFile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file") << QByteArray() << "S" << "k" << "v" << QByteArray("[S]\r\nk=v\r\n");
    // The line is rebuilt from the stored spelling of the key and the new value, so the
    // indentation and the blanks around the equals sign go. The section is found as s but its
    // header is not rewritten.
    QTest::newRow("in place, spelling of the key kept") << QByteArray("[S]\r\n  KEY = old \r\nx=1\r\n") << "s" << "key" << "new" << QByteArray("[S]\r\nKEY=new\r\nx=1\r\n");
    QTest::newRow("first of duplicate keys") << QByteArray("[S]\nk=1\nk=2\n") << "S" << "k" << "3" << QByteArray("[S]\nk=3\nk=2\n");
    // The new key goes directly below a=1 rather than at the end of the section, so the note and
    // the blank line stay in front of [B].
    QTest::newRow("after the last key, before comments and blank lines") << QByteArray("[A]\r\na=1\r\n;note\r\n\r\n[B]\r\nb=2\r\n") << "a" << "c" << "3" << QByteArray("[A]\r\na=1\r\nc=3\r\n;note\r\n\r\n[B]\r\nb=2\r\n");
    // Added lines end with CR LF even in a file that uses LF; the existing line ends are left
    // alone.
    QTest::newRow("appended under a bare header") << QByteArray("[A]\n\n[B]\n") << "A" << "k" << "v" << QByteArray("[A]\nk=v\r\n\n[B]\n");
    QTest::newRow("section header without line end") << QByteArray("[A]") << "A" << "k" << "v" << QByteArray("[A]\r\nk=v\r\n");
    // The unfinished last line gets its line end first, or [N] would become part of the value of
    // a.
    QTest::newRow("new section after a last line without line end") << QByteArray("[A]\na=1") << "N" << "k" << "v" << QByteArray("[A]\na=1\r\n[N]\r\nk=v\r\n");
    // A semicolon inside a value starts no comment: ;x belongs to the old value and is replaced
    // with it. The stray key, the junk bytes and the mixed line ends around it must not change.
    QTest::newRow("other lines byte for byte") << QByteArray("; top\r\nstray=1\r\n[X]\r\n junk \x01\xFF\n[A]\r\n a = 1 ;x\r\n") << "A" << "a" << "2" << QByteArray("; top\r\nstray=1\r\n[X]\r\n junk \x01\xFF\n[A]\r\na=2\r\n");
    QTest::newRow("CR-only file keeps its line ends") << QByteArray("[A]\ra=1\r[B]\r") << "A" << "b" << "2" << QByteArray("[A]\ra=1\rb=2\r\n[B]\r");
    // The byte order mark decides how new text is encoded: u umlaut goes out as C3 BC here, not as
    // the single code page byte FC.
    QTest::newRow("UTF-8 file stays UTF-8") << QByteArray("\xEF\xBB\xBF[A]\n") << "A" << "k" << QStringLiteral(u"ü漢") << QByteArray("\xEF\xBB\xBF[A]\nk=\xC3\xBC\xE6\xBC\xA2\r\n");
    QTest::newRow("UTF-16 file stays UTF-16") << utf16Le(QStringLiteral("[A]\r\n")) << "A" << "k" << QStringLiteral(u"漢") << utf16Le(QStringLiteral(u"[A]\r\nk=漢\r\n"));
    // The trailing ! is half a 16-bit unit. New text has to go in front of it, since anything
    // written behind it would be shifted by one byte and read as other characters. The lengths 9
    // and 23 are given because the literals contain NUL bytes.
    QTest::newRow("UTF-16 odd byte stays last") << QByteArray("\xFF\xFE[\0A\0]\0!", 9) << "A" << "k" << "v" << QByteArray("\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0!", 23);
}
// clang-format on

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    IniFile file;
    file.setContents(before);
    QVERIFY(file.writeString(section, key, value));
    QCOMPARE(file.contents(), after);
    // Read once from the changed object and once from its bytes in a fresh one, so that the parsed
    // state and the stored bytes cannot drift apart unnoticed.
    QCOMPARE(file.readString(section, key, Default), value);

    IniFile reread;
    reread.setContents(file.contents());
    QCOMPARE(reread.readString(section, key, Default), value);
}

// clang-format off
void TestIniFile::lineBreaksRefused_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("pasted section and key") << "Brevanto_DI_Server" << "IP" << "1.2.3.4\r\n[Evil]\r\nPort=1";
    QTest::newRow("LF in a value") << "S" << "k" << "a\nb";
    QTest::newRow("CR at the end of a value") << "S" << "k" << "a\r";
    QTest::newRow("line break in a key") << "S" << "k\nj" << "v";
    QTest::newRow("line break in a section") << "S]\r\n[T" << "k" << "v";
}
// clang-format on

// A line break written out would end the key's line and start lines of its own.
void TestIniFile::lineBreaksRefused()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QByteArray before(
        "[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=8701\r\n[S]\r\nk=old\r\n");
    IniFile file;
    file.setContents(before);
    QVERIFY(!file.writeString(section, key, value));
    // A refused write must leave nothing half done: the bytes are the same as before the call.
    QCOMPARE(file.contents(), before);

    // The settings store says it cannot write, and the file on disk stays as it was.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QVERIFY(writeFile(path, before));
    IniStore store(path);
    store.open();
    QString message;
    // Both calls are inside the try, so the test accepts the refusal from writeString as well as
    // from close.
    try {
        store.writeString(section, key, value);
        store.close();
    } catch (const Failure &failure) {
        message = failure.message();
    }
    QCOMPARE(message, "Unable to write to " + path + ".");
    QCOMPARE(readFile(path), before);
}

// Random bytes heavy in the characters the parser looks at: whatever comes, the file reads
// back unchanged and a written key can be found again.
void TestIniFile::garbageNeverBreaks()
{
    static const char letters[] = "[]=;\"' \t\r\n\0\xFF\xFE\xEF\xBB\xBFSsk";
    // The array contains a NUL, so the length comes from sizeof, less the one terminating NUL, and
    // not from a search for the end.
    const QByteArray alphabet(letters, sizeof letters - 1);
    // The fixed seed gives the same 500 inputs on each run, so a failure can be repeated.
    QRandomGenerator random(20240310);
    for (int round = 0; round < 500; ++round) {
        QByteArray bytes(random.bounded(400), Qt::Uninitialized);
        // About one byte in four is any of the 256 values and the rest come from the alphabet,
        // which makes headers, quotes and byte order marks likely. Lengths run from 0 to 399.
        for (char &byte : bytes)
            byte = random.bounded(4) == 0 ? char(random.bounded(256))
                                          : alphabet.at(random.bounded(alphabet.size()));
        IniFile file;
        file.setContents(bytes);
        QCOMPARE(file.contents(), bytes);
        // The result is open, as the bytes may happen to hold such a key; the call just has to
        // return.
        file.readString(QStringLiteral("S"), QStringLiteral("k"), Default);
        QVERIFY(file.writeString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")));
        IniFile reread;
        reread.setContents(file.contents());
        QCOMPARE(reread.readString(QStringLiteral("S"), QStringLiteral("k"), Default),
                 QStringLiteral("v"));
    }
    // The extremes for the parser: about a million empty lines, and a single value of 8 MiB. The
    // first holds no key and gives Default, the second is cut to MaxValueLength.
    for (const QByteArray &huge :
         {QByteArray(1 << 20, '\r'), "[S]\nk=" + QByteArray(8 << 20, 'x')}) {
        IniFile file;
        file.setContents(huge);
        QCOMPARE(file.readString(QStringLiteral("S"), QStringLiteral("k"), Default).size(),
                 huge.startsWith('[') ? IniFile::MaxValueLength : Default.size());
    }
}

void TestIniFile::defaultSettingsFromScratch()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    IniStore store(dir.filePath(QStringLiteral("Brevanto_DI.ini")));
    store.open();
    store.writeString(QStringLiteral("Brevanto_DI_Server"), QStringLiteral("IP"),
                      QStringLiteral("127.0.0.1"));
    store.writeInteger(QStringLiteral("Brevanto_DI_Server"), QStringLiteral("Port"), 8701);
    store.writeBoolean(QStringLiteral("Brevanto_DI_Server"), QStringLiteral("Enable"), true);
    store.writeInteger(QStringLiteral("PlayList"), QStringLiteral("Interval"), 6);
    // Spelled differently from the PlayList above, yet it has to land in that section and not
    // start a new one.
    store.writeBoolean(QStringLiteral("Playlist"), QStringLiteral("WaitACK"), true);
    store.close();
    // The file is read after close(). Sections and keys stand in the order in which they were
    // written, and true is stored as 1.
    QCOMPARE(readFile(store.fileName()),
             QByteArray("[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=8701\r\nEnable=1\r\n"
                        "[PlayList]\r\nInterval=6\r\nWaitACK=1\r\n"));
}

// clang-format off
void TestIniFile::storeReads_data()
{
    QTest::addColumn<QByteArray>("value"); // the stored value; empty: no such key
    QTest::addColumn<int>("integer");
    QTest::addColumn<bool>("boolean");
    QTest::addColumn<QString>("textDefault");
    QTest::addColumn<QString>("text");
    const QString d = QStringLiteral("default");

    // With no key, all three reads return the fallback they were given: 42, true and the text
    // default.
    QTest::newRow("missing key") << QByteArray() << 42 << true << d << d;
    // A key without a value exists, so the text is empty and the boolean false; only the integer
    // falls back to 42.
    QTest::newRow("empty value") << QByteArray("k=") << 42 << false << d << "";
    QTest::newRow("decimal") << QByteArray("k= 25 ") << 25 << false << d << "25";
    QTest::newRow("hexadecimal") << QByteArray("k=0x1F") << 31 << false << d << "0x1F";
    QTest::newRow("negative") << QByteArray("k=-3") << -3 << false << d << "-3";
    QTest::newRow("not a number") << QByteArray("k=abc") << 42 << false << d << "abc";
    // Beyond the range of a 32-bit int (2147483647), so the fallback is returned and not a
    // truncated number.
    QTest::newRow("too large") << QByteArray("k=70000000000") << 42 << false << d << "70000000000";
    QTest::newRow("one") << QByteArray("k=1") << 1 << true << d << "1";
    // The boolean goes by the leading 1, while the integer needs the whole text to be a number and
    // falls back to 42.
    QTest::newRow("starts with one") << QByteArray("k=1abc") << 42 << true << d << "1abc";
    QTest::newRow("True is false") << QByteArray("k=True") << 42 << false << d << "True";
    QTest::newRow("quoted one") << QByteArray("k=\"1\"") << 1 << true << d << "1";
    // The prefix marks a UTF-7 value, in which +APw- stands for u umlaut (U+00FC).
    QTest::newRow("UTF-7 decoded") << QByteArray("k=UTF7-coded:Z+APw-rich") << 42 << false << d << QStringLiteral(u"Zürich");
    // Decoded, this would be the letter a. Stored text that equals the default handed in is
    // returned as it stands.
    QTest::newRow("UTF-7 equal to the default kept") << QByteArray("k=UTF7-coded:+AGE-") << 42 << false << QStringLiteral("UTF7-coded:+AGE-") << QStringLiteral("UTF7-coded:+AGE-");
}
// clang-format on

void TestIniFile::storeReads()
{
    QFETCH(QByteArray, value);
    QFETCH(int, integer);
    QFETCH(bool, boolean);
    QFETCH(QString, textDefault);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    // For the missing key the value is empty, which leaves a blank line below the header.
    QVERIFY(writeFile(path, "[S]\r\n" + value + "\r\n"));
    IniStore store(path);
    store.open();
    // Both names differ in case from those in the file, so each row also checks that the store
    // ignores case.
    const QString section = QStringLiteral("s");
    const QString key = QStringLiteral("K");
    QCOMPARE(store.readInteger(section, key, 42), integer);
    QCOMPARE(store.readBoolean(section, key, true), boolean);
    QCOMPARE(store.readString(section, key, textDefault), text);
}

// clang-format off
void TestIniFile::storeTextRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    // Left empty where the exact bytes are not pinned down; such a row checks only that the text
    // comes back.
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("plain") << QStringLiteral("10.0.0.1") << QByteArray("k=10.0.0.1");
    QTest::newRow("code page letters") << QStringLiteral(u"Zürich €") << QByteArray("k=Z\xFCrich \x80");
    // The last two characters are not in the code page, so the whole value is coded, including the
    // u umlaut that would have fitted.
    QTest::newRow("needs UTF-7") << QStringLiteral(u"Zürich 漢字") << QByteArray("k=UTF7-coded:Z+APw-rich +byJbVw-");
    QTest::newRow("surrogate pair") << QStringLiteral(u"a\U0001F600") << QByteArray();
    // If it were stored unchanged, reading would decode it to the letter a, because the default
    // used here is a different text.
    QTest::newRow("plain text that looks coded") << QStringLiteral("UTF7-coded:+AGE-") << QByteArray();
}
// clang-format on

void TestIniFile::storeTextRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    {
        // This store is closed and destroyed before the next one opens the path, so the text read
        // below has been through the file.
        IniStore store(path);
        store.open();
        store.writeString(QStringLiteral("S"), QStringLiteral("k"), text);
        store.close();
    }
    if (!stored.isEmpty())
        QCOMPARE(readFile(path), "[S]\r\n" + stored + "\r\n");
    IniStore store(path);
    store.open();
    QCOMPARE(store.readString(QStringLiteral("S"), QStringLiteral("k"), Default), text);
}

void TestIniFile::storeWithoutWritesLeavesFileAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    IniStore missing(dir.filePath(QStringLiteral("none.ini")));
    missing.open();
    // Neither the read nor the close may create the file or write the fallback into it.
    QCOMPARE(missing.readString(QStringLiteral("S"), QStringLiteral("k"), Default), Default);
    missing.close();
    QVERIFY(!QFile::exists(missing.fileName()));

    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QVERIFY(writeFile(path, "[S]\nk=1"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    IniStore store(path);
    store.open();
    QCOMPARE(store.readInteger(QStringLiteral("S"), QStringLiteral("k"), 0), 1);
    store.close(); // nothing written: no error even though the file is read-only
    QCOMPARE(readFile(path), QByteArray("[S]\nk=1"));
}

// clang-format off
void TestIniFile::storeReadsOnlyRegularFiles_data()
{
    // The test builds its file from the words in kind: the ending picks the sort of file and a
    // leading "over" adds the one byte or line too many. A new row has to keep to that wording.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readable");
    QTest::newRow("at the size cap") << "at the size cap" << true;
    QTest::newRow("over the size cap") << "over the size cap" << false;
    QTest::newRow("at the line cap") << "at the line cap" << true;
    QTest::newRow("over the line cap") << "over the line cap" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("FIFO without a writer") << "FIFO" << false;
    QTest::newRow("link to a FIFO") << "link to a FIFO" << false;
    QTest::newRow("link to /dev/zero") << "link to /dev/zero" << false;
}
// clang-format on

// Only a regular file is read, and only up to the cap; what could not be read gives the
// defaults and is never replaced by a save.
void TestIniFile::storeReadsOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, readable);
    if (const char *reason = FileFixtures::unavailable(kind))
        QSKIP(reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QByteArray content;
    if (kind.endsWith(u"size cap")) {
        // Sparse: a comment line of NUL bytes up to the cap, or one byte past it.
        content = "[S]\r\nk=stored\r\n;";
        QVERIFY(writeFile(path, content));
        // Kept in step with the file in memory, so that the bytes on disk can be compared with it
        // after the save.
        content.resize(IniStore::MaxFileBytes + (kind.startsWith(u"over") ? 1 : 0), '\0');
        QVERIFY(QFile::resize(path, content.size()));
    } else if (kind.endsWith(u"line cap")) {
        // Two lines, then empty ones up to the cap (CR LF counts once), or one past it.
        content = "[S]\r\nk=stored\r\n";
        content += QByteArray(IniStore::MaxLines - 2 + (kind.startsWith(u"over") ? 1 : 0), '\n');
        QVERIFY(writeFile(path, content));
    } else if (kind == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("s.ini")));
    } else if (kind.endsWith(u"FIFO")) {
        QVERIFY(FileFixtures::makeFifo(fifo));
        // Renaming puts the FIFO itself at the path, while linking leaves it in place and puts a
        // symbolic link there.
        QVERIFY(kind == u"FIFO" ? QFile::rename(fifo, path) : QFile::link(fifo, path));
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    }
    const QFileInfo before(path);

    IniStore store(path);
    store.open();
    QCOMPARE(store.readString(QStringLiteral("S"), QStringLiteral("k"), Default),
             readable ? QStringLiteral("stored") : Default);
    // Outside the try on purpose: even where nothing could be read, the write is accepted and the
    // failure has to come from close().
    store.writeString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    QString message;
    try {
        store.close();
    } catch (const Failure &failure) {
        message = failure.message();
    }
    if (readable) {
        QCOMPARE(message, QString());
        // Just the value changes; the NUL bytes or empty lines that fill the file up to the cap
        // have to survive the save.
        QCOMPARE(readFile(path), QByteArray(content).replace("k=stored", "k=new"));
        return;
    }
    QCOMPARE(message, "Unable to write to " + path + ".");
    const QFileInfo after(path);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.isFile(), before.isFile());
    // Only the two rows over a cap get here with content. Reading back a FIFO could block, and
    // /dev/zero has no end.
    if (!content.isEmpty())
        QCOMPARE(readFile(path), content);
}

// clang-format off
void TestIniFile::writeFailure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder missing") << "folder missing";
    QTest::newRow("target is a folder") << "target is a folder";
    QTest::newRow("read-only file") << "read-only file";
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("read-only file system") << "read-only file system";
    QTest::newRow("full file system") << "full file system";
    // The same without mounting anything, root or not.
    QTest::newRow("writes that find the disk read-only") << "writes that find the disk read-only";
    QTest::newRow("writes that find the disk full") << "writes that find the disk full";
}
// clang-format on

void TestIniFile::writeFailure()
{
    QFETCH(QString, kind);
    // The rows with injected faults run on Posix builds only.
    if (!FileFixtures::Posix && kind.startsWith(u"writes that"))
        QSKIP(SafeWritePastDiskWrites);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old("[S]\r\nk=old\r\n");
    QString path = dir.filePath(QStringLiteral("s.ini"));
    FaultyDisk faulty; // the system's own calls unless a row says otherwise
    // Declared out here because path points into the mounted file system and later branches
    // remount or fill it.
    std::unique_ptr<TmpfsMount> disk;
    if (kind.endsWith(u"file system")) {
        disk = std::make_unique<TmpfsMount>();
        if (!disk->isMounted())
            QSKIP(qPrintable(QStringLiteral("no small file system to mount: ") + disk->error()));
        path = disk->filePath(QStringLiteral("s.ini"));
    }
    if (kind == u"folder missing") {
        path = dir.filePath(QStringLiteral("missing/s.ini"));
    } else if (kind == u"target is a folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("s.ini")));
    } else {
        // The old file has to be written before the permissions, the mount or the fault are
        // changed, as those are meant to stop writes.
        QVERIFY(writeFile(path, old));
        if (kind == u"read-only file") {
            // Without any write bit, so that it stays read-only also for root.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        } else if (kind == u"read-only folder") {
            if (!FileFixtures::Posix)
                QSKIP(FileFixtures::NoReadOnlyFolders);
            if (FileFixtures::runsAsRoot())
                QSKIP("folder permission bits do not stop root; the read-only file system row "
                      "covers a folder that cannot be written");
            // Read and execute still let the file be found and read, but no entry can be created
            // or renamed in the folder.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        } else if (kind == u"read-only file system") {
            QVERIFY2(disk->remountReadOnly(), qPrintable(disk->error()));
        } else if (kind == u"full file system") {
            QVERIFY(disk->fill());
        } else if (kind.endsWith(u"read-only")) {
            faulty.setFault(FaultyDisk::Fault::ReadOnly);
        } else {
            faulty.setFault(FaultyDisk::Fault::Full, 5); // a short write first
        }
    }

    IniStore store(path, faulty);
    store.open();
    // A throw from here would fail the test: in these rows the error is expected from close().
    store.writeString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    QString message;
    try {
        store.close();
    } catch (const Failure &failure) {
        message = failure.message();
    }
    // Gives the write permission back so that QTemporaryDir can delete its folder. It comes before
    // the checks because a failing QCOMPARE returns from the test at once.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(message, "Unable to write to " + path + ".");
    // Where a file exists, it must still hold the complete old text: a failed save may not
    // truncate it or leave it half written. The rows with a missing folder or a folder as target
    // have no file to compare.
    if (QFileInfo(path).isFile())
        QCOMPARE(readFile(path), old);
    // No temporary file is left behind next to the settings file.
    const QStringList left = QDir(QFileInfo(path).absolutePath())
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Hidden names are counted too, as a temporary file may have one. One entry is allowed, or two
    // on the filled file system; the list is empty when the folder is missing.
    QVERIFY2(left.size() <= (kind == u"full file system" ? 2 : 1), qPrintable(left.join(u", ")));
}

// Starts a QCoreApplication without a GUI, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_ini_file.moc"
