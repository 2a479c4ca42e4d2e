/*
 * Checks how a string list is joined into one line of comma text and split back into a list. QTest
 * runs the method with the _data suffix first to fill a table, then runs the matching test once
 * per row. The round trip only compares the two functions with each other, so both could agree on
 * a wrong format; the other two tables therefore pin the literal text for each direction.
 */
#include "platform/comma_text.h"

#include <QTest>

class TestCommaText : public QObject
{
    Q_OBJECT

private slots:
    void commaTextRoundTrip_data();
    void commaTextRoundTrip();
    void toCommaText_data();
    void toCommaText();
    void fromCommaText_data();
    void fromCommaText();
};

// clang-format off
void TestCommaText::commaTextRoundTrip_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::newRow("empty list") << QStringList();
    // One empty item has to stay apart from an empty list: it is joined as a pair of quotes, the
    // empty list as no text.
    QTest::newRow("one empty item") << QStringList{QString()};
    QTest::newRow("empty items around") << QStringList{QString(), "a", QString(), QString()};
    QTest::newRow("bare words") << QStringList{"a", "b1", "x.y"};
    QTest::newRow("quotes") << QStringList{"\"", "\"\"", "a\"b", "\"a\""};
    QTest::newRow("commas") << QStringList{",", "a,b", ",,"};
    QTest::newRow("blanks at ends") << QStringList{" ", " a", "a ", "  a  b  "};
    QTest::newRow("tabs and line breaks") << QStringList{"\t", "a\r\nb", "\n", "\r"};
    QTest::newRow("control characters") << QStringList{QStringLiteral(u"\u0001\u001F"), QStringLiteral(u"a\u0007")};
    // QStringLiteral takes its length from the literal, so the NUL is part of the item; "after"
    // shows that nothing behind it is cut off.
    QTest::newRow("NUL travels whole") << QStringList{QStringLiteral(u"a\u0000b"), QString(QChar(0)), "after"};
    QTest::newRow("log lines") << QStringList{"2024_03_10 12:00:08: STATUS - x, \"y\"", "2024_03_10 12:00:07: ERROR - z"};
    QTest::newRow("non-Latin") << QStringList{QStringLiteral(u"漢字"), QStringLiteral(u"\U0001F600")};
}
// clang-format on

void TestCommaText::commaTextRoundTrip()
{
    QFETCH(QStringList, items);
    QCOMPARE(StringList::fromCommaText(StringList::toCommaText(items)), items);
}

// clang-format off
void TestCommaText::toCommaText_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty list") << QStringList() << QString();
    QTest::newRow("one empty item") << QStringList{QString()} << QStringLiteral("\"\"");
    QTest::newRow("bare") << QStringList{"a", "b"} << QStringLiteral("a,b");
    QTest::newRow("blank is quoted") << QStringList{"a b", "c"} << QStringLiteral("\"a b\",c");
    // The item is wrapped in quotes and each inner quote is doubled: say "hi" becomes "say
    // ""hi""".
    QTest::newRow("inner quotes doubled") << QStringList{"say \"hi\""} << QStringLiteral("\"say \"\"hi\"\"\"");
    QTest::newRow("comma and tab quoted") << QStringList{"a,b", "\t"} << QStringLiteral("\"a,b\",\"\t\"");
    QTest::newRow("NUL quoted") << QStringList{QString(QChar(0))} << QStringLiteral(u"\"\u0000\"");
}
// clang-format on

void TestCommaText::toCommaText()
{
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    QCOMPARE(StringList::toCommaText(items), text);
}

// Texts the joiner never makes, read the way the splitting rules describe.
// clang-format off
void TestCommaText::fromCommaText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("blanks around items") << QStringLiteral(" \t a , \"b\" ,c ") << QStringList{"a", "b", "c"};
    // A blank outside quotes separates items just as a comma does, which is why the joiner has to
    // quote "a b".
    QTest::newRow("blank splits a bare item") << QStringLiteral("a b") << QStringList{"a", "b"};
    QTest::newRow("trailing comma") << QStringLiteral("a,") << QStringList{"a", ""};
    QTest::newRow("leading comma") << QStringLiteral(",a") << QStringList{"", "a"};
    QTest::newRow("unclosed quote runs to the end") << QStringLiteral("\"a,b") << QStringList{"a,b"};
    QTest::newRow("text after closing quote") << QStringLiteral("\"a\"b,c") << QStringList{"a", "b", "c"};
    // Blanks alone make no item, whereas a comma makes an empty one on its bare side, as in "a,".
    QTest::newRow("only blanks") << QStringLiteral(" \r\n ") << QStringList();
}
// clang-format on

void TestCommaText::fromCommaText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(StringList::fromCommaText(text), items);
}

QTEST_GUILESS_MAIN(TestCommaText)
#include "tst_comma_text.moc"
