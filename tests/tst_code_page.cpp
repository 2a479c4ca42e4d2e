/*
 * Checks the conversions between QString and three byte forms: Windows-1252, UTF-7 and raw UTF-16
 * in either byte order. For characters missing from Windows-1252, encode() looks for a similar
 * letter where encodeForWire() puts "?", so one table feeds both. Chosen rows cover the edge
 * cases, and two tests run through every byte and every 16-bit unit. The substitutes are cached
 * for the whole process, which makes the order of the tests matter.
 */
#include "platform/code_page.h"
#include "platform/wine_detection.h"

#include <QTest>
#include <QThreadPool>
#include <QtEndian>

#include <thread>
#include <vector>

class TestCodePage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order they are declared. This one has to stay first: any
    // encoding test before it would warm the cache whose cold start it checks.
    void bestFitFromSeveralThreads();
    void everyByteRoundTrips();
    void decode_data();
    void decode();
    void encode_data();
    void encode();
    void canEncode_data();
    void canEncode();
    void utf7RoundTrip_data();
    void utf7RoundTrip();
    void utf7Malformed_data();
    void utf7Malformed();
    void utf16KeepsCodeUnits_data();
    void utf16KeepsCodeUnits();
    void everyUtf16UnitDecodesToItself();
};

namespace {

// Lays the units out in the chosen byte order whatever the machine's own is: 0x20AC becomes 20 AC
// in big-endian and AC 20 in little-endian order.
QByteArray utf16Bytes(const QList<char16_t> &units, bool bigEndian)
{
    QByteArray bytes(2 * units.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < units.size(); ++i) {
        if (bigEndian)
            qToBigEndian<quint16>(units[i], bytes.data() + 2 * i);
        else
            qToLittleEndian<quint16>(units[i], bytes.data() + 2 * i);
    }
    return bytes;
}

QString fromUnits(const QList<char16_t> &units)
{
    // The length is passed along, so NUL units are kept, and the units are copied as they are,
    // with surrogates left unchecked.
    return QString(reinterpret_cast<const QChar *>(units.constData()), units.size());
}

} // namespace

void TestCodePage::everyByteRoundTrips()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    const QString text = Windows1252::decode(all);
    // One character per byte, including NUL and the bytes to which the code page assigns no
    // character.
    QCOMPARE(text.size(), 256);
    QCOMPARE(Windows1252::encode(text), all);
    QVERIFY(Windows1252::canEncode(text));
}

// clang-format off
void TestCodePage::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The explicit length 3 is needed because a plain literal would end at the NUL.
    QTest::newRow("ascii and NUL") << QByteArray("a\0z", 3) << QStringLiteral(u"a\u0000z");
    QTest::newRow("euro") << QByteArray("\x80") << QStringLiteral(u"\u20AC");
    // These five bytes have no character in the code page; each becomes the control character of
    // the same number, so that it can be encoded back.
    QTest::newRow("undefined bytes kept") << QByteArray("\x81\x8D\x8F\x90\x9D") << QStringLiteral(u"\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("quotes and Y diaeresis") << QByteArray("\x93\x94\x9F") << QStringLiteral(u"\u201C\u201D\u0178");
    QTest::newRow("latin-1 half") << QByteArray("\xA0\xFC\xFF") << QStringLiteral(u"\u00A0üÿ");
}
// clang-format on

void TestCodePage::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Windows1252::decode(bytes), text);
}

// clang-format off
void TestCodePage::encode_data()
{
    // The same text through both rules: the event log's best fit and the wire's "?".
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bestFit");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("empty") << QString() << QByteArray() << QByteArray();
    QTest::newRow("u umlaut stays") << QStringLiteral(u"Zürich") << QByteArray("Z\xFCrich") << QByteArray("Z\xFCrich");
    QTest::newRow("euro") << QStringLiteral(u"5 €") << QByteArray("5 \x80") << QByteArray("5 \x80");
    QTest::newRow("A macron") << QStringLiteral(u"Ā") << QByteArray("A") << QByteArray("?");
    QTest::newRow("l stroke") << QStringLiteral(u"ł") << QByteArray("l") << QByteArray("?");
    // The literals are split after \xF3 because the "d" is a hex digit and would be read as part
    // of the escape. Best fit turns the first and last letters into "L" and "z"; the wire form has
    // "?" for both.
    QTest::newRow("mixed") << QStringLiteral(u"Łódź") << QByteArray("L\xF3" "dz") << QByteArray("?\xF3" "d?");
    QTest::newRow("no substitute") << QStringLiteral(u"a漢b") << QByteArray("a?b") << QByteArray("a?b");
    // The pair is two code units in the string but must give one "?", not two.
    QTest::newRow("surrogate pair is one character") << QStringLiteral(u"a\U0001F600b") << QByteArray("a?b") << QByteArray("a?b");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?") << QByteArray("?");
    // The mark is not joined with the "e" before it, though the code page has an "é".
    QTest::newRow("lone combining mark") << QStringLiteral(u"e\u0301") << QByteArray("e?") << QByteArray("e?");
}
// clang-format on

void TestCodePage::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bestFit);
    QFETCH(QByteArray, wire);
    // The wire rule is checked before the skip below, so that it is also tested under Wine.
    QCOMPARE(Windows1252::encodeForWire(text), wire);
    // Wine's best-fit table is Wine's own (docs/windows.md lists where it differs).
    if (runsUnderWine() && QByteArrayView(QTest::currentDataTag()) == "lone combining mark")
        QSKIP("Wine's best fit turns U+0301 into the spacing acute 0xB4, not \"?\"");
    QCOMPARE(Windows1252::encode(text), bestFit);
    // The cache of substitutes must give the same answer the second time.
    QCOMPARE(Windows1252::encode(text), bestFit);
}

// Writer threads encode at the same time, on a cold cache, while the start-up set-up runs.
void TestCodePage::bestFitFromSeveralThreads()
{
    // Letters the start-up set-up fills in and letters it leaves out, so the threads race with
    // it and with each other for the same cache.
    const QString text = QStringLiteral(u"ǅǈǋ Ǳǲ ȘșȚț ḀḁẞỲ Ꞁꞁ ǺǻǼǽǾǿ 漢 ŀĿ");
    // Sized before the threads start, so the references they hold stay valid; each thread writes
    // to its own element and needs no lock.
    std::vector<QByteArray> results(6);
    std::vector<std::thread> threads;
    threads.reserve(results.size());
    Windows1252::prepareBestFit();
    for (QByteArray &result : results) {
        threads.emplace_back([&text, &result] {
            // The first result may come from a cold cache, the 49 that follow from a filled one. A
            // difference is left as text in the result, for the main thread to compare after the
            // join.
            const QByteArray first = Windows1252::encode(text);
            result = first;
            for (int round = 1; round < 50; ++round) {
                if (Windows1252::encode(text) != first)
                    result = "differs between rounds";
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Lets all work on the global thread pool finish before the results are judged.
    QThreadPool::globalInstance()->waitForDone();

    // Letters with diacritics got their base letter (or a code-page letter such as "Æ");
    // digraphs, "ẞ" and the rest "?".
    const QByteArray expected("??? ?? SsTt Aa?Y ?? Aa\xC6\xE6\xD8\xF8 ? lL");
    if (runsUnderWine()) {
        for (const QByteArray &result : results)
            QCOMPARE(result, Windows1252::encode(text));
        QSKIP("Wine's best fit has no substitutes for these Latin Extended letters (all \"?\"): "
              "the threads agree, the substitutes cannot be checked");
    }
    // Encoding once more on the main thread tells a wrong substitute apart from a result spoilt by
    // the race.
    QCOMPARE(Windows1252::encode(text), expected);
    for (const QByteArray &result : results)
        QCOMPARE(result, expected);
}

// clang-format off
void TestCodePage::canEncode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("code page letters") << QStringLiteral(u"Zürich € Œuvre") << true;
    QTest::newRow("undefined byte's character") << QStringLiteral(u"\u0081") << true;
    // The question is whether the text survives unchanged: encode() would give "A" here, but a
    // substitute does not count.
    QTest::newRow("needs substitute") << QStringLiteral(u"Ā") << false;
    QTest::newRow("surrogate pair") << QStringLiteral(u"\U0001F600") << false;
}
// clang-format on

void TestCodePage::canEncode()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(Windows1252::canEncode(text), expected);
}

// clang-format off
void TestCodePage::utf7RoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded"); // empty: only the round trip is checked
    QTest::newRow("empty") << QString() << QByteArray();
    // ü is 0x00FC; its 16 bits, padded to 18, split into 0, 15 and 48, which are "A", "P" and "w"
    // in base64. The closing minus ends the run before "rich".
    QTest::newRow("last character kept") << QStringLiteral(u"Zürich 漢字") << QByteArray("Z+APw-rich +byJbVw-");
    QTest::newRow("plus and minus") << QStringLiteral("a+-b-+") << QByteArray();
    QTest::newRow("control characters") << QStringLiteral(u"\u0000\u0001\t\r\n\u001F") << QByteArray();
    QTest::newRow("surrogate pair at end") << QStringLiteral(u"x\U0001F600") << QByteArray();
    QTest::newRow("long mixed") << QString(QStringLiteral(u"aé漢\U00010348+ ").repeated(300)) << QByteArray();
}
// clang-format on

void TestCodePage::utf7RoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    const QByteArray bytes = Utf7::encode(text);
    if (!encoded.isEmpty())
        QCOMPARE(bytes, encoded);
    // UTF-7 output must stay within seven bits, whatever the text holds.
    for (const char byte : bytes)
        QVERIFY(uchar(byte) < 0x80);
    bool ok = false;
    QCOMPARE(Utf7::decode(bytes, &ok), text);
    QVERIFY(ok);
}

// clang-format off
void TestCodePage::utf7Malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("startsWith");
    QTest::newRow("run ends without minus") << QByteArray("a+APw") << true << QStringLiteral(u"aü");
    // Two base64 digits carry 12 bits, too few for a 16-bit unit, so decoding fails; the text
    // before the run is still returned.
    QTest::newRow("cut base64 run") << QByteArray("ab+AP") << false << QStringLiteral("ab");
    QTest::newRow("eight-bit byte") << QByteArray("ab\x80") << false << QStringLiteral("ab");
}
// clang-format on

void TestCodePage::utf7Malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, startsWith);
    // Starts as the opposite of what is expected, so the test fails if decode() never sets the
    // flag.
    bool decodedOk = !ok;
    const QString text = Utf7::decode(bytes, &decodedOk);
    QCOMPARE(decodedOk, ok);
    // Just the beginning is compared; what a failed decode puts after the readable part is left
    // open.
    QVERIFY2(text.startsWith(startsWith), qPrintable(text));
}

// Lines are decoded one at a time, so each of them starts a decode: nothing at the start may be
// taken for a byte-order mark, and no code unit is checked, repaired or dropped.
// clang-format off
void TestCodePage::utf16KeepsCodeUnits_data()
{
    QTest::addColumn<QList<char16_t>>("units");
    QTest::newRow("empty") << QList<char16_t>{};
    QTest::newRow("lone high surrogate") << QList<char16_t>{0xD800, u'a'};
    QTest::newRow("lone low surrogate") << QList<char16_t>{u'a', 0xDC00, u'b'};
    QTest::newRow("high surrogate at the end") << QList<char16_t>{u'a', 0xDBFF};
    QTest::newRow("surrogates in reverse order") << QList<char16_t>{0xDFFF, 0xD800};
    QTest::newRow("two high surrogates") << QList<char16_t>{0xD800, 0xD800, 0xDC00};
    QTest::newRow("surrogate pair") << QList<char16_t>{0xD83D, 0xDE00};
    QTest::newRow("U+FEFF first") << QList<char16_t>{0xFEFF, u'7'};
    // The byte-order mark with its two bytes swapped, which a decoder looking for a mark would
    // take as a sign to change the order.
    QTest::newRow("U+FFFE first") << QList<char16_t>{0xFFFE, u'7'};
    QTest::newRow("noncharacter and NUL") << QList<char16_t>{0xFFFF, 0, u'x'};
}
// clang-format on

void TestCodePage::utf16KeepsCodeUnits()
{
    QFETCH(QList<char16_t>, units);
    for (const bool bigEndian : {false, true}) {
        QByteArray bytes = utf16Bytes(units, bigEndian);
        // The length is given in code units, not bytes; the empty row therefore passes 0.
        QCOMPARE(decodeUtf16Text(bytes.constData(), units.size(), bigEndian), fromUnits(units));
        // An odd byte after the units is not the decoder's to see.
        bytes.append('\x41');
        QCOMPARE(decodeUtf16Text(bytes.constData(), units.size(), bigEndian), fromUnits(units));
    }
}

void TestCodePage::everyUtf16UnitDecodesToItself()
{
    // All 65,536 values in ascending order, so 0xDBFF is followed by 0xDC00 and forms one valid
    // pair, while the other surrogates stand alone.
    QList<char16_t> units(0x10000);
    for (int unit = 0; unit < 0x10000; ++unit)
        units[unit] = char16_t(unit);
    for (const bool bigEndian : {false, true}) {
        const QByteArray bytes = utf16Bytes(units, bigEndian);
        QCOMPARE(decodeUtf16Text(bytes.constData(), units.size(), bigEndian), fromUnits(units));
    }
}

// The tests need no GUI; the application object it creates is enough for Qt Test and the thread
// pool.
QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_code_page.moc"
