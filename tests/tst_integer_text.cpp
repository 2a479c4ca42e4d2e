/*
 * Checks parseInteger against a table of texts: decimal and hexadecimal spellings, both ends of
 * the 32-bit range, and malformed input. parses_data fills the rows, and Qt Test runs parses once
 * per row, which fetches the columns by name. A rejected text is expected as an empty optional, so
 * the 0 in such a row is a filler that is not compared.
 */
#include "platform/integer_text.h"

#include <QTest>

class TestIntegerText : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
};

// clang-format off
void TestIntegerText::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("leading zero") << "07" << true << 7;
    QTest::newRow("plus") << "+7" << true << 7;
    QTest::newRow("minus") << "-8701" << true << -8701;
    QTest::newRow("max") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would give a wider type.
    QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("over max") << "2147483648" << false << 0;
    QTest::newRow("under min") << "-2147483649" << false << 0;
    QTest::newRow("far over, many digits") << "99999999999999999999999" << false << 0;
    // The value decides, not the number of digits: leading zeros must not count towards an
    // overflow.
    QTest::newRow("many leading zeros") << "000000000000000000012" << true << 12;

    QTest::newRow("dollar") << "$1F" << true << 31;
    QTest::newRow("x") << "x1f" << true << 31;
    QTest::newRow("X") << "XFF" << true << 255;
    QTest::newRow("0x") << "0x1F" << true << 31;
    QTest::newRow("0X") << "0XaB" << true << 171;
    QTest::newRow("hex max") << "$7FFFFFFF" << true << 2147483647;
    QTest::newRow("hex over max") << "$80000000" << false << 0;
    QTest::newRow("signed hex") << "-$10" << true << -16;
    // The magnitude 0x80000000 is 2147483648, one more than the positive maximum, so it is
    // accepted only together with the minus.
    QTest::newRow("signed hex min") << "-0x80000000" << true << int(-2147483647 - 1);
    QTest::newRow("signed hex under min") << "-0x80000001" << false << 0;
    QTest::newRow("hex with zeros") << "$000000000001" << true << 1;

    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("two signs") << "--1" << false << 0;
    QTest::newRow("prefix only") << "0x" << false << 0;
    QTest::newRow("dollar only") << "$" << false << 0;
    QTest::newRow("sign after prefix") << "$-1" << false << 0;
    QTest::newRow("double prefix") << "0x0x1" << false << 0;
    QTest::newRow("hex digit in decimal") << "1F" << false << 0;
    QTest::newRow("not hex") << "$1G" << false << 0;
    QTest::newRow("decimal point") << "07.0" << false << 0;
    QTest::newRow("leading blank") << " 1" << false << 0;
    QTest::newRow("trailing blank") << "1 " << false << 0;
    QTest::newRow("word") << "abc" << false << 0;
    // U+0661 and U+0662 are digits to Unicode, yet only ASCII digits may count.
    QTest::newRow("other script digits") << QStringLiteral(u"\u0661\u0662") << false << 0;
    QTest::newRow("full-width digits") << QStringLiteral(u"\uFF11") << false << 0;
}
// clang-format on

void TestIntegerText::parses()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const std::optional<qint32> result = ::parseInteger(text);
    QCOMPARE(result.has_value(), ok);
    // An empty optional must not be dereferenced.
    if (ok)
        QCOMPARE(*result, value);
}

QTEST_GUILESS_MAIN(TestIntegerText)
#include "tst_integer_text.moc"
