/*
 * Feeds event logs and JSON traces to RecordedRun and checks the commands it extracts, with their
 * time offsets and its counts of lines left out. An event log yields command texts and a trace
 * yields line numbers, whose texts are then filled in from a play list. The gap rule that copes
 * with clock changes is also tested alone, as is telling the two formats from a play list.
 */
#include "platform/text_lines.h"
#include "playlist/recorded_run.h"
#include "playlist/runner_phrases.h"

#include <QTest>

// Reading the commands and their gaps out of an event log or a trace.
class TestRecordedRun : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void gapRule_data();
    void gapRule();
    void detect_data();
    void detect();
    void traceTakesTextFromPlayList();
};

namespace {
// Builds one event log line, CR LF included. The wording comes from RunnerPhrases, so the test
// data follows the phrase if it is changed.
QByteArray sent(const char *stamp, const char *line)
{
    return QByteArray(stamp) + ": " + RunnerPhrases::tickSent(QString::fromUtf8(line)).toUtf8() +
           "\r\n";
}
} // namespace

// clang-format off
void TestRecordedRun::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("trace");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("lines");
    // Microseconds since the first command, which therefore stands at 0.
    QTest::addColumn<QList<qint64>>("offsetsUs");
    // Counts lines that could not be understood. Well-formed lines about other events are passed
    // over without being counted.
    QTest::addColumn<int>("ignored");
    QTest::addColumn<int>("followUps");

    // From 07.042 to 10.542 seconds is 3.5 s, or 3500000 µs. The acknowledgement between them is
    // neither a command nor an ignored line, and the blank inside "5,B, x" is kept.
    QTest::newRow("event log, other lines left out")
        << sent("2024/03/02 - 09:05:07:042", "7,GEN,A") +
           "2024/03/02 - 09:05:07:043: " + RunnerPhrases::AckReceived.toUtf8() + "\r\n" +
           sent("2024/03/02 - 09:05:10:542", "5,B, x")
        << false << QStringList{"7,GEN,A", "5,B, x"} << QList<int>{0, 0}
        << QList<qint64>{0, 3500000} << 0 << 0;
    // The date takes part in the calculation: 100 ms before and 100 ms after midnight make 200000
    // µs.
    QTest::newRow("event log, midnight")
        << sent("2024/03/02 - 23:59:59:900", "5,A") + sent("2024/03/03 - 00:00:00:100", "5,B")
        << false << QStringList{"5,A", "5,B"} << QList<int>{0, 0} << QList<qint64>{0, 200000}
        << 0 << 0;
    // 200 and 201 are follow-ups and not commands of their own. The two ignored lines are the free
    // text and the one with month 13; the blank line does not count.
    QTest::newRow("event log, follow-ups skipped, garbage counted")
        << sent("2024/03/02 - 10:00:00:000", "7,A") + sent("2024/03/02 - 10:00:00:001", "200") +
           "not a log line\r\n\r\n2024/13/02 - 10:00:00:000: bad month\r\n" +
           sent("2024/03/02 - 10:00:01:000", "8,B") + sent("2024/03/02 - 10:00:01:001", "201")
        << false << QStringList{"7,A", "8,B"} << QList<int>{0, 0} << QList<qint64>{0, 1000000}
        << 2 << 2;
    // The stamps go back by 3598 s. Taken as the repeated hour, 3600 s are added, which leaves 2
    // s.
    QTest::newRow("event log, autumn hour repeated")
        << sent("2024/10/27 - 02:59:59:000", "5,A") + sent("2024/10/27 - 02:00:01:000", "5,B")
        << false << QStringList{"5,A", "5,B"} << QList<int>{0, 0} << QList<qint64>{0, 2000000}
        << 0 << 0;
    // Three hours back is too much for a clock change, so that gap counts as 0. The next one is
    // measured from the new time, giving 250 ms.
    QTest::newRow("event log, clock stepped back")
        << sent("2024/03/02 - 12:00:00:000", "5,A") + sent("2024/03/02 - 09:00:00:000", "5,B") +
           sent("2024/03/02 - 09:00:00:250", "5,C")
        << false << QStringList{"5,A", "5,B", "5,C"} << QList<int>{0, 0, 0}
        << QList<qint64>{0, 0, 250000} << 0 << 0;
    QTest::newRow("event log, UTF-8 line")
        << sent("2024/03/02 - 10:00:00:000", "5,Z\xc3\xbcrich")
        << false << QStringList{QStringLiteral("5,Z\u00fcrich")} << QList<int>{0}
        << QList<qint64>{0} << 0 << 0;
    // Offsets start at the first sent command, not at "connected": 2250100 - 1000100 = 1250000.
    // Ignored are the garbage, the sent entry without a time and the one whose time is far out of
    // range. The "notSent" entry adds neither a command nor an ignored line.
    QTest::newRow("trace")
        << QByteArray("{\"timeUs\":100,\"event\":\"connected\"}\n"
                      "{\"timeUs\":1000100,\"event\":\"sent\",\"line\":3}\n"
                      "{\"timeUs\":1000120,\"event\":\"followUp\",\"line\":3,\"command\":\"200\"}\n"
                      "{\"timeUs\":1000500,\"event\":\"acknowledged\",\"line\":3,\"latencyUs\":400}\n"
                      "garbage\n"
                      "{\"timeUs\":1500000,\"event\":\"notSent\",\"line\":4}\n"
                      "{\"event\":\"sent\",\"line\":5}\n"
                      "{\"timeUs\":1e300,\"event\":\"sent\",\"line\":5}\n"
                      "{\"timeUs\":2250100,\"event\":\"sent\",\"line\":1}\n")
        << true << QStringList{QString(), QString()} << QList<int>{3, 1}
        << QList<qint64>{0, 1250000} << 3 << 1;
    // Feeds 2 and 3 contribute nothing, not even to the follow-up count, which stays at 1. The
    // offset is taken between the two commands of feed 1: 4000 - 1000.
    QTest::newRow("trace of three feeds: feed 1 only")
        << QByteArray("{\"timeUs\":1000,\"event\":\"sent\",\"line\":1,\"feed\":1}\n"
                      "{\"timeUs\":1010,\"event\":\"followUp\",\"line\":1,\"feed\":1,\"command\":\"200\"}\n"
                      "{\"timeUs\":2000,\"event\":\"sent\",\"line\":1,\"feed\":2}\n"
                      "{\"timeUs\":2010,\"event\":\"followUp\",\"line\":1,\"feed\":2,\"command\":\"200\"}\n"
                      "{\"timeUs\":3000,\"event\":\"sent\",\"line\":1,\"feed\":3}\n"
                      "{\"timeUs\":4000,\"event\":\"sent\",\"line\":2,\"feed\":1}\n")
        << true << QStringList{QString(), QString()} << QList<int>{1, 2}
        << QList<qint64>{0, 3000} << 0 << 1;
}
// clang-format on

void TestRecordedRun::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, trace);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, lines);
    QFETCH(QList<qint64>, offsetsUs);
    RecordedRun run;
    if (trace)
        run.addTrace(bytes);
    else
        run.addEventLog(bytes);
    // Collected into plain lists so that a mismatch reports the differing element.
    QStringList gotTexts;
    QList<int> gotLines;
    QList<qint64> gotOffsets;
    for (const RecordedRun::Command &command : run.commands()) {
        gotTexts += command.text;
        gotLines += command.line;
        gotOffsets += command.offsetUs;
    }
    QCOMPARE(gotTexts, texts);
    QCOMPARE(gotLines, lines);
    QCOMPARE(gotOffsets, offsetsUs);
    QTEST(int(run.ignoredLines()), "ignored");
    QTEST(int(run.skippedFollowUps()), "followUps");
}

void TestRecordedRun::gapRule_data()
{
    // Two readings of the same gap in milliseconds, followed by the gap and the kind of step
    // expected from them.
    QTest::addColumn<qint64>("wall");
    QTest::addColumn<qint64>("zone");
    QTest::addColumn<qint64>("gap");
    QTest::addColumn<int>("step");
    const int none = int(RecordedRun::Step::None);
    const int fallBack = int(RecordedRun::Step::FallBack);
    const int spring = int(RecordedRun::Step::SpringForward);
    const int clockStep = int(RecordedRun::Step::ClockStep);
    QTest::newRow("plain") << qint64(1500) << qint64(1500) << qint64(1500) << none;
    // The wall clock jumped an hour ahead, so the smaller zone reading of one second is the true
    // gap.
    QTest::newRow("spring hour skipped")
        << qint64(3601000) << qint64(1000) << qint64(1000) << spring;
    // Here the wall reading is the smaller one and is kept, without reporting a step.
    QTest::newRow("autumn hour, zone sees it")
        << qint64(60000) << qint64(3660000) << qint64(60000) << none;
    // Both readings are negative, but by less than an hour: -3540000 + 3600000 = 60000.
    QTest::newRow("autumn back a minute")
        << qint64(-3540000) << qint64(-3540000) << qint64(60000) << fallBack;
    // Exactly an hour still belongs to the clock change. One millisecond more, as in the next row,
    // makes it a clock step with a gap of 0.
    QTest::newRow("back exactly an hour") << qint64(-3600000) << qint64(0) << qint64(0) << fallBack;
    QTest::newRow("back more than an hour")
        << qint64(-3600001) << qint64(-3600001) << qint64(0) << clockStep;
}

void TestRecordedRun::gapRule()
{
    QFETCH(qint64, wall);
    QFETCH(qint64, zone);
    RecordedRun::Step step = RecordedRun::Step::None;
    // Has to come before the check of the step, because this call fills it in.
    QTEST(RecordedRun::gapMs(wall, zone, &step), "gap");
    QTEST(int(step), "step");
}

void TestRecordedRun::detect_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");
    // Blank lines at the start must not hide the format.
    QTest::newRow("event log after blank lines")
        << QByteArray("\r\n") + sent("2024/03/02 - 10:00:00:000", "5,A")
        << int(RecordedRun::Format::EventLog);
    QTest::newRow("trace") << QByteArray("{\"timeUs\":1,\"event\":\"connected\"}\n")
                           << int(RecordedRun::Format::Trace);
    QTest::newRow("play list") << QByteArray("7,GEN,A\r\n8,GEN,A\r\n")
                               << int(RecordedRun::Format::None);
    // An opening brace alone does not make a trace.
    QTest::newRow("play list line in braces")
        << QByteArray("{not json\r\n") << int(RecordedRun::Format::None);
    QTest::newRow("empty") << QByteArray() << int(RecordedRun::Format::None);
}

void TestRecordedRun::detect()
{
    QFETCH(QByteArray, bytes);
    QTEST(int(RecordedRun::detect(bytes)), "format");
}

void TestRecordedRun::traceTakesTextFromPlayList()
{
    RecordedRun run;
    // The play list lines are sent in reverse, which shows that texts are found by line number,
    // counted from 1, while the commands keep the order in which they were sent.
    run.addTrace("{\"timeUs\":5,\"event\":\"sent\",\"line\":2}\n"
                 "{\"timeUs\":9,\"event\":\"sent\",\"line\":1}\n");
    QString error;
    QVERIFY(run.resolveLines(TextLines(QByteArray("5,A\r\n5,B\r\n")), &error));
    QCOMPARE(run.commands().at(0).text, QStringLiteral("5,B"));
    QCOMPARE(run.commands().at(1).text, QStringLiteral("5,A"));

    RecordedRun beyond;
    beyond.addTrace("{\"timeUs\":5,\"event\":\"sent\",\"line\":3}\n");
    QVERIFY(!beyond.resolveLines(TextLines(QByteArray("5,A\r\n5,B\r\n")), &error));
    QVERIFY2(error.contains(QStringLiteral("line 3")), qPrintable(error));
}

// No widgets are involved, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestRecordedRun)
#include "tst_recorded_run.moc"
