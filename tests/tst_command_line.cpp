// The command line as the program reads it before any window exists.
#include "app/command_line.h"

#include <QTemporaryDir>
#include <QtTest>

// Accepted and refused command lines have separate tables because they promise different things:
// an accepted one leaves the error empty and fills in the values, a refused one gives
// Action::Error and an exact message. The remaining tests cover the rehearsal options and the
// check of the start line against a play list file.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void rehearsalOptions();
    void startLineWithinPlayList_data();
    void startLineWithinPlayList();
};

// clang-format off
void TestCommandLine::parses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<qint64>("quitAfterMs");
    QTest::addColumn<int>("startLine");

    // The action travels through the table as an int, which QTest can store and print without
    // further declarations.
    const int run = int(CommandLine::Action::Run);
    QTest::newRow("nothing") << QStringList{} << run << qint64(0) << 0;
    QTest::newRow("whole seconds") << QStringList{"--quit-after", "20"} << run << qint64(20000) << 0;
    QTest::newRow("fraction") << QStringList{"--quit-after", "2.5"} << run << qint64(2500) << 0;
    QTest::newRow("below one second") << QStringList{"--quit-after", "0.25"} << run << qint64(250) << 0;
    QTest::newRow("one millisecond") << QStringList{"--quit-after", "0.001"} << run << qint64(1) << 0;
    QTest::newRow("exponent") << QStringList{"--quit-after", "1.5e1"} << run << qint64(15000) << 0;
    // The upper limit keeps the milliseconds within a 32-bit int: 2147483 s is 2147483000 ms,
    // below 2147483647, while 2147484 s would be 2147484000 ms and is refused in the other table.
    QTest::newRow("longest") << QStringList{"--quit-after", "2147483"} << run << qint64(2147483000) << 0;
    QTest::newRow("start line") << QStringList{"--play", "--start-line", "7"} << run << qint64(0) << 7;
    // Options meant for Qt are passed over together with their values: "offscreen" must not be
    // reported as an unexpected argument, as "list.txt" is after --play.
    QTest::newRow("qt's own options stay for Qt") << QStringList{"-platform", "offscreen", "--style=fusion", "-reverse", "--play"} << run << qint64(0) << 0;
    QTest::newRow("check") << QStringList{"--check", "list.txt"} << int(CommandLine::Action::Check) << qint64(0) << 0;
    QTest::newRow("check json") << QStringList{"--json", "--check", "list.txt"} << int(CommandLine::Action::Check) << qint64(0) << 0;
    QTest::newRow("help") << QStringList{"--play", "--help"} << int(CommandLine::Action::Help) << qint64(0) << 0;
    QTest::newRow("version") << QStringList{"-v"} << int(CommandLine::Action::Version) << qint64(0) << 0;
    QTest::newRow("help-all") << QStringList{"--help-all"} << int(CommandLine::Action::Help) << qint64(0) << 0;
    // Repeating a flag changes nothing and is accepted; repeating an option that carries a value
    // is refused, since the two values could differ.
    QTest::newRow("a flag twice") << QStringList{"--play", "--play"} << run << qint64(0) << 0;
}
// clang-format on

void TestCommandLine::parses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(qint64, quitAfterMs);
    QFETCH(int, startLine);
    // The program name goes in front, as in argv, so the rows list only what follows it.
    const CommandLine line = parseCommandLine(QStringList{"Brevanto_DI"} + arguments);
    // Checked first, so that a row refused by mistake fails with the parser's own message instead
    // of a bare difference in numbers.
    QVERIFY2(line.error.isEmpty(), qPrintable(line.error));
    QCOMPARE(int(line.action), action);
    QCOMPARE(line.quitAfterMs, quitAfterMs);
    QCOMPARE(line.startLine, startLine);
}

// clang-format off
void TestCommandLine::refuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Brevanto_DI: Unknown option 'bogus'.";
    QTest::newRow("positional") << QStringList{"--play", "list.txt"} << "Brevanto_DI: Unexpected argument 'list.txt'; the program " "takes options only.";
    QTest::newRow("missing value") << QStringList{"--report"} << "Brevanto_DI: Missing value after '--report'.";
    QTest::newRow("empty file name") << QStringList{"--trace", ""} << "Brevanto_DI: --trace needs a file name.";
    const QString quitAfter = QStringLiteral(
        "Brevanto_DI: --quit-after takes a number of seconds from 0.001 to 2147483, not '%1'.");
    // The values sit just outside the range (1e-4 and 2147484) or are no plain number. "nan" needs
    // its own row because it compares false with both limits, so a test for too small or too large
    // alone would let it through.
    for (const char *value :
         {"nan", "inf", "-inf", "0", "-1", "1e-4", "2147484", "1e300", "abc", "", "5s"})
        QTest::newRow(qPrintable(QStringLiteral("quit-after %1").arg(value))) << QStringList{"--quit-after", value} << quitAfter.arg(value);
    const QString startLine =
        QStringLiteral("Brevanto_DI: --start-line takes a line number from 1, not '%1'.");
    // Line numbers are whole and count from 1; the last value is too large for a 32-bit int and
    // must be refused rather than wrapped round.
    for (const char *value : {"0", "-3", "1.5", "x", "99999999999"})
        QTest::newRow(qPrintable(QStringLiteral("start-line %1").arg(value))) << QStringList{"--play", "--start-line", value} << startLine.arg(value);
    QTest::newRow("start-line without play") << QStringList{"--start-line", "2"} << "Brevanto_DI: --start-line goes with --play.";
    // "1" and "2" are valid values for all four options, and --play is there because --start-line
    // depends on it, so the repetition is the only thing left to refuse.
    for (const char *option : {"--report", "--trace", "--quit-after", "--start-line"})
        QTest::newRow(qPrintable(QStringLiteral("%1 twice").arg(option))) << QStringList{"--play", option, "1", option, "2"} << QStringLiteral("Brevanto_DI: %1 is given more than once.").arg(option);
    QTest::newRow("check twice") << QStringList{"--check", "a.txt", "--check", "b.txt"} << "Brevanto_DI: --check is given more than once.";
    QTest::newRow("json without check") << QStringList{"--json"} << "Brevanto_DI: --json goes with --check FILE.";
    QTest::newRow("check with play") << QStringList{"--check", "list.txt", "--play"} << "Brevanto_DI: --check cannot be combined with --play.";
    QTest::newRow("check with report") << QStringList{"--report", "r.json", "--check", "list.txt"} << "Brevanto_DI: --check cannot be combined with --report.";
    for (const char *value : {"0", "-1", "1e-4", "2147484", "nan", "x"})
        QTest::newRow(qPrintable(QStringLiteral("ack-timeout %1").arg(value))) << QStringList{"--ack-timeout", value} << QStringLiteral("Brevanto_DI: --ack-timeout takes a number of seconds from 0.001 to 2147483, not '%1'.").arg(value);
    // One or two numbers are allowed. "1," and ",2" each leave one side of the comma empty, and
    // "1,2,3" has one number too many.
    for (const char *value : {"", "x", "-1", "1,2,3", "1,", ",2", "inf"})
        QTest::newRow(qPrintable(QStringLiteral("max-ack-ms '%1'").arg(value))) << QStringList{"--play", "--max-ack-ms", value} << QStringLiteral("Brevanto_DI: --max-ack-ms takes P95[,MAX] in milliseconds from 0, not '%1'.").arg(value);
    QTest::newRow("max-missed negative") << QStringList{"--play", "--max-missed", "-1"} << "Brevanto_DI: --max-missed takes a number of lines from 0, not '-1'.";
    QTest::newRow("max-not-sent fraction") << QStringList{"--play", "--max-not-sent", "1.5"} << "Brevanto_DI: --max-not-sent takes a number of lines from 0, not '1.5'.";
    QTest::newRow("max-missed twice") << QStringList{"--play", "--max-missed", "1", "--max-missed", "2"} << "Brevanto_DI: --max-missed is given more than once.";
    QTest::newRow("junit without a name") << QStringList{"--play", "--junit", ""} << "Brevanto_DI: --junit needs a file name.";
    // The value 0 is itself a valid threshold, so the refusal comes from the absent --play alone.
    QTest::newRow("threshold without play") << QStringList{"--max-missed", "0"} << "Brevanto_DI: --max-missed goes with --play.";
    QTest::newRow("junit without play") << QStringList{"--junit", "v.xml"} << "Brevanto_DI: --junit goes with --play.";
    QTest::newRow("wait-ack without check") << QStringList{"--play", "--wait-ack"} << "Brevanto_DI: --wait-ack goes with --check FILE.";
    QTest::newRow("check with a threshold") << QStringList{"--check", "list.txt", "--max-not-sent", "0"} << "Brevanto_DI: --check cannot be combined with --max-not-sent.";
    QTest::newRow("check with ack-timeout") << QStringList{"--check", "list.txt", "--ack-timeout", "5"} << "Brevanto_DI: --check cannot be combined with --ack-timeout.";
    // Both spellings, with a blank and with "=", count as the same option, and giving the same
    // value twice does not excuse it.
    QTest::newRow("trace twice, the same file") << QStringList{"--trace", "t", "--trace=t"} << "Brevanto_DI: --trace is given more than once.";
}
// clang-format on

void TestCommandLine::refuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const CommandLine line = parseCommandLine(QStringList{"Brevanto_DI"} + arguments);
    QCOMPARE(int(line.action), int(CommandLine::Action::Error));
    QCOMPARE(line.error, error);
}

// The values reach the run as given; the thresholds not given stay unasked.
void TestCommandLine::rehearsalOptions()
{
    // The units differ: --ack-timeout is in seconds, so 2.5 becomes 2500 ms, while --max-ack-ms is
    // already in milliseconds and its two halves arrive as 250 and 1000.5.
    const CommandLine line =
        parseCommandLine({"Brevanto_DI", "--play", "--ack-timeout", "2.5", "--max-ack-ms",
                          "250,1000.5", "--max-not-sent", "0", "--junit", "v.xml"});
    QCOMPARE(int(line.action), int(CommandLine::Action::Run));
    QCOMPARE(line.rehearsal.ackTimeoutMs, 2500);
    QCOMPARE(line.rehearsal.thresholds.maxAckP95Ms, 250.0);
    QCOMPARE(line.rehearsal.thresholds.maxAckMaxMs, 1000.5);
    QCOMPARE(line.rehearsal.thresholds.maxNotSent, 0);
    // -1 marks a threshold that was not given. Zero cannot serve for that, because --max-not-sent
    // 0 above is a real limit.
    QCOMPARE(line.rehearsal.thresholds.maxMissed, -1);
    QCOMPARE(line.rehearsal.junitFile, QStringLiteral("v.xml"));
    QVERIFY(line.rehearsal.wantsVerdict());
    const CommandLine check = parseCommandLine({"Brevanto_DI", "--check", "l.txt", "--wait-ack"});
    QCOMPARE(int(check.action), int(CommandLine::Action::Check));
    QVERIFY(check.rehearsal.checkWaitAck);
    // Plain --play asks for no verdict; thresholds or a JUnit file have to be given for one.
    QVERIFY(!parseCommandLine({"Brevanto_DI", "--play"}).rehearsal.wantsVerdict());
}

// clang-format off
void TestCommandLine::startLineWithinPlayList_data()
{
    QTest::addColumn<QByteArray>("playList");
    QTest::addColumn<int>("startLine");
    QTest::addColumn<QString>("error");

    // The rows are built before the test has its temporary folder, so they carry the word PATH,
    // which the test replaces with the real path before comparing.
    const QString beyond = QStringLiteral("Brevanto_DI: --start-line %1 is beyond the last line "
                                          "of %2 (%3).");
    QTest::newRow("last line") << QByteArray("7,A\r\n8,B\r\n3,C\r\n") << 3 << QString();
    // The CR LF after the third line ends that line and does not open a fourth, so 4 is already
    // beyond the end.
    QTest::newRow("one beyond") << QByteArray("7,A\r\n8,B\r\n3,C\r\n") << 4 << beyond.arg(4).arg("PATH").arg("3 lines");
    // Lines end at CR, LF or CR LF, as Play reads them.
    QTest::newRow("mixed line ends") << QByteArray("a\rb\nc\r\nd") << 4 << QString();
    // The length is given because the text holds NUL bytes: 2 for the mark and 8 for four UTF-16
    // units. The literal is split so that the "a" is not read as another hex digit of \xfe.
    // Decoded, it is "a", CR LF, "b", which makes two lines.
    QTest::newRow("UTF-16 with mark") << QByteArray("\xff\xfe" "a\0\r\0\n\0b\0", 10) << 3 << beyond.arg(3).arg("PATH").arg("2 lines");
    QTest::newRow("empty file") << QByteArray() << 1 << beyond.arg(1).arg("PATH").arg("0 lines");
    QTest::newRow("one line") << QByteArray("x") << 2 << beyond.arg(2).arg("PATH").arg("1 line");
    // A missing file is Play's to report, with its boxes and the event log.
    QTest::newRow("missing file") << QByteArray("missing") << 5 << QString();
}
// clang-format on

void TestCommandLine::startLineWithinPlayList()
{
    QFETCH(QByteArray, playList);
    QFETCH(int, startLine);
    QFETCH(QString, error);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("_Election_Playlist.txt"));
    // "missing" is a marker rather than file content: for that row no file is created.
    if (playList != "missing") {
        // The file is closed at the end of this block, which writes out the buffered bytes before
        // checkStartLine reads the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(playList);
    }
    // No value means the start line is acceptable; it is compared as an empty text, matching the
    // rows with an empty error.
    const std::optional<QString> found = checkStartLine(startLine, path);
    QCOMPARE(found.value_or(QString()), QString(error).replace(QStringLiteral("PATH"), path));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
