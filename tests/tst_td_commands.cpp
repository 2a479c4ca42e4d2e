/*
 * Pins down the exact text built for each kind of command, its reduction to 7-bit bytes, and which
 * own address and name a command set puts in. The first three tests are table-driven: Qt Test runs
 * the method once for each row its _data partner adds, so the column names and types must agree in
 * both. The last test goes through a ServerLink and a TdCommandSet instead, and its calls build on
 * each other, since each expected text follows from the connect operation before it.
 */
#include "link/server_link.h"
#include "link/tcp_line_client.h"
#include "link/td_command_set.h"
#include "link/td_commands.h"
#include "log_capture.h"

#include <QTest>

// Lets the two enumerations be stored in the test tables, which QTest::addColumn and QFETCH need;
// it has to stand before their first use.
Q_DECLARE_METATYPE(TdCommandType)
Q_DECLARE_METATYPE(TdSyntaxNumber)

class TestTdCommands : public QObject
{
    Q_OBJECT

private slots:
    void buildTdCommand_data();
    void buildTdCommand();
    void fieldsTakenAsTheyAre_data();
    void fieldsTakenAsTheyAre();
    void toAscii7_data();
    void toAscii7();
    void commandSetNamesThisEndAsTheLastConnect();
};

// clang-format off
void TestTdCommands::buildTdCommand_data()
{
    QTest::addColumn<TdCommandType>("type");
    QTest::addColumn<TdSyntaxNumber>("syntax");
    QTest::addColumn<QString>("expected");

    // Every kind against every syntax number, with command "5", address "10.1.2.3", name "Desk".
    struct Kind
    {
        const char *name;
        // A plain int, so that values such as 8 and -1, which stand for no kind, can be listed
        // too; the loop below casts it.
        int type;
        // The loop casts the index itself to TdSyntaxNumber, so the order of the four texts must
        // follow the enumeration's values 0 to 3.
        const char *texts[4]; // TdSyntaxNumber::None, TdSyntaxNumber::Syntax07,
                              // TdSyntaxNumber::Syntax40, TdSyntaxNumber::Syntax43
    };
    const Kind kinds[] = {
        {"serial_protocol",
         0,
         {"101|2|10.1.2.3|Desk|5", "101|2|10.1.2.3|Desk|5", "101|2|10.1.2.3|Desk|5",
          "101|2|10.1.2.3|Desk|5"}},
        {"clear_all",
         1,
         {"101|0|10.1.2.3|Desk", "101|0|10.1.2.3|Desk", "101|0|10.1.2.3|Desk",
          "101|0|10.1.2.3|Desk"}},
        {"slide",
         2,
         {"101|1|10.1.2.3|Desk", "101|1|10.1.2.3|Desk", "101|1|10.1.2.3|Desk",
          "101|1|10.1.2.3|Desk"}},
        {"heart_beat", 3, {"100|2|?", "100|2|?", "100|2|?", "100|2|?"}},
        {"get_scene_names", 4, {"102|0|?", "102|0|?", "102|0|?", "102|0|?"}},
        {"get_scene_instances", 5, {"", "102|1|7", "102|1|40", "102|1|43"}},
        {"get_scene_name_of_instance", 6, {"", "102|2|7|5", "102|2|40|5", "102|2|43|5"}},
        {"get_ticker_names", 7, {"102|3|?", "102|3|?", "102|3|?", "102|3|?"}},
        {"kind 8", 8, {"", "", "", ""}},
        {"kind -1", -1, {"", "", "", ""}},
    };
    const char *syntaxNames[] = {"sn_None", "sn_07", "sn_40", "sn_43"};
    for (const Kind &kind : kinds) {
        for (int syntax = 0; syntax < 4; ++syntax) {
            // Ten kinds by four syntax numbers make 40 rows, with names such as "slide/sn_07".
            QTest::addRow("%s/%s", kind.name, syntaxNames[syntax]) << TdCommandType(kind.type) << TdSyntaxNumber(syntax) << QString::fromLatin1(kind.texts[syntax]);
        }
    }
    // Syntax numbers outside the enumeration have no scene query text.
    QTest::newRow("get_scene_instances/4") << TdCommandType::GetSceneInstances << TdSyntaxNumber(4) << QString();
    QTest::newRow("get_scene_name_of_instance/-1") << TdCommandType::GetSceneNameOfInstance << TdSyntaxNumber(-1) << QString();
    // The heart beat text contains no syntax number, so one out of range changes nothing.
    QTest::newRow("heart_beat/9") << TdCommandType::HeartBeat << TdSyntaxNumber(9) << "100|2|?";
}
// clang-format on

void TestTdCommands::buildTdCommand()
{
    QFETCH(TdCommandType, type);
    QFETCH(TdSyntaxNumber, syntax);
    QFETCH(QString, expected);
    // The leading :: is needed: inside the class the plain name finds the test slot, which takes
    // no arguments.
    const QString text = ::buildTdCommand(QStringLiteral("5"), type, syntax,
                                          QStringLiteral("10.1.2.3"), QStringLiteral("Desk"));
    QCOMPARE(text, expected);
}

// clang-format off
void TestTdCommands::fieldsTakenAsTheyAre_data()
{
    // There is no syntax column: the test passes Syntax07 for every row, hence the 7 in
    // "102|2|7|".
    QTest::addColumn<TdCommandType>("type");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("ownAddress");
    QTest::addColumn<QString>("ownName");
    QTest::addColumn<QString>("expected");

    // The default connect leaves the own address empty and the name "DI_TEST".
    QTest::newRow("clear_all after default connect") << TdCommandType::ClearAll << "" << "" << "DI_TEST" << "101|0||DI_TEST";
    // Empty fields keep their separators: "101|2|", nothing, "|", nothing, "|", then "X".
    QTest::newRow("serial_protocol before any connect") << TdCommandType::SerialProtocol << "X" << "" << "" << "101|2|||X";
    QTest::newRow("separators not escaped") << TdCommandType::SerialProtocol << "a|b" << "1|2" << "n|m" << "101|2|1|2|n|m|a|b";
    // The text keeps its ü here; replacing it is left to toAscii7.
    QTest::newRow("non-ASCII kept") << TdCommandType::Slide << "" << "" << "Zürich" << "101|1||Zürich";
    QTest::newRow("empty instance") << TdCommandType::GetSceneNameOfInstance << "" << "" << "" << "102|2|7|";
    QTest::newRow("heart_beat ignores command") << TdCommandType::HeartBeat << "ignored" << "a" << "b" << "100|2|?";
}
// clang-format on

void TestTdCommands::fieldsTakenAsTheyAre()
{
    QFETCH(TdCommandType, type);
    QFETCH(QString, command);
    QFETCH(QString, ownAddress);
    QFETCH(QString, ownName);
    QFETCH(QString, expected);
    QCOMPARE(::buildTdCommand(command, type, TdSyntaxNumber::Syntax07, ownAddress, ownName),
             expected);
}

// clang-format off
void TestTdCommands::toAscii7_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("printable ASCII") << "101|2|a b~" << QByteArray("101|2|a b~");
    // The explicit length 5 carries the text past its NUL. The literal is split before "b", which
    // would otherwise be read as another hex digit of the escape.
    QTest::newRow("NUL, CR and DEL kept") << QString::fromUtf16(u"a\0\r\x7f" "b", 5) << QByteArray("a\0\r\x7f" "b", 5);
    QTest::newRow("first above 127") << QString(QChar(0x80)) << QByteArray("?");
    QTest::newRow("Latin-1 letter") << "Zürich" << QByteArray("Z?rich");
    QTest::newRow("euro sign") << "5 €" << QByteArray("5 ?");
    QTest::newRow("CJK") << "漢字" << QByteArray("??");
    // Two UTF-16 units, one character, so one question mark.
    QTest::newRow("surrogate pair is one character") << QString::fromUtf8("a\xF0\x9F\x98\x80" "b") << QByteArray("a?b");
    QTest::newRow("lone high surrogate") << QString::fromUtf16(u"a\xD83D" "b", 3) << QByteArray("a?b");
    QTest::newRow("lone low surrogate at end") << QString::fromUtf16(u"a\xDE00", 2) << QByteArray("a?");
    // The first high surrogate has no low one after it and gives one "?"; the second pairs with
    // the low one and gives the other, so three units become two bytes.
    QTest::newRow("two high surrogates then low") << QString::fromUtf16(u"\xD83D\xD83D\xDE00", 3) << QByteArray("??");
}
// clang-format on

void TestTdCommands::toAscii7()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(::toAscii7(text), expected);
}

// The command set carries the own address and name the link's last connect operation gave.
void TestTdCommands::commandSetNamesThisEndAsTheLastConnect()
{
    // Declared before the link so that it is destroyed after it: the link is given a pointer to
    // this log.
    LogCapture capture;
    ServerLink link(&capture.log);
    // Made once, before any connect. The later builds expect the new address and name, so the set
    // must take them from the link at each build, not keep a copy.
    const TdCommandSet commands(link);
    QCOMPARE(
        commands.build(QStringLiteral("x"), TdCommandType::SerialProtocol, TdSyntaxNumber::None),
        QStringLiteral("101|2|||x"));
    // Nothing waits for a connection or needs a server on this port: the expected text follows
    // from the call alone.
    link.switchConnection(QStringLiteral("127.0.0.1"), 8711, 0, false);
    QCOMPARE(commands.build(QString(), TdCommandType::ClearAll, TdSyntaxNumber::None),
             QStringLiteral("101|0||DI_TEST"));
    // The braces hold the own address, then the name; both replace what the default connect left.
    link.switchConnectionAs({QStringLiteral("10.1.1.1"), QStringLiteral("ME")},
                            QStringLiteral("127.0.0.1"), 8711, 0, false);
    QCOMPARE(
        commands.build(QStringLiteral("cmd"), TdCommandType::SerialProtocol, TdSyntaxNumber::None),
        QStringLiteral("101|2|10.1.1.1|ME|cmd"));
}

QTEST_GUILESS_MAIN(TestTdCommands)
#include "tst_td_commands.moc"
