// The built program's rehearsal options, run against the election-server stand-in: a wait for
// "*" that ends (--ack-timeout, [Rehearsal] AckTimeoutSeconds), thresholds that end a run with
// exit status 6, and a JUnit file that a real XML validator accepts.
#include "binary_run.h"
#include "link/link_phrases.h"
#include "playlist/runner_phrases.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

QJsonObject readJson(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString schema()
{
    return TestSupport::sourceDir() + QStringLiteral("/docs/junit.xsd");
}

// xmllint's verdict on file against the JUnit schema: its exit status, -1 when it is missing.
int validate(const QString &file, QByteArray *output)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return -1;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--schema"), schema(), file});
    if (!process.waitForFinished(30000))
        return -1;
    *output = process.readAll();
    return process.exitCode();
}

// A JUnit file's test cases by name (its failure's message, "skipped" or "passed"), its suite's
// attributes and the suite's own <system-out>.
struct JunitCases
{
    QMap<QString, QString> cases;
    QMap<QString, QString> classNames;
    QXmlStreamAttributes suite;
    QString systemOut;
    QString error;
};

JunitCases readJunit(const QByteArray &bytes)
{
    JunitCases read;
    QXmlStreamReader xml(bytes);
    QString current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == u"testcase")
            current.clear();
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == u"testsuite") {
            read.suite = xml.attributes();
        } else if (name == u"testcase") {
            current = xml.attributes().value("name").toString();
            read.cases[current] = QStringLiteral("passed");
            read.classNames[current] = xml.attributes().value("classname").toString();
        } else if (name == u"failure") {
            read.cases[current] = xml.attributes().value("message").toString();
        } else if (name == u"skipped") {
            read.cases[current] = QStringLiteral("skipped");
        } else if (name == u"system-out") {
            const QString text = xml.readElementText();
            if (current.isEmpty())
                read.systemOut = text;
        }
    }
    if (xml.hasError())
        read.error = xml.errorString();
    return read;
}

// What each connection the stand-in accepted received, piece by piece, by its number: from its
// lines "conn 2 piece 1 (7 bytes): 5,GEN,A".
QMap<int, QStringList> piecesByConnection(const QByteArray &output)
{
    QMap<int, QStringList> pieces;
    static const QRegularExpression piece(
        QStringLiteral("conn (\\d+) piece \\d+ \\(\\d+ bytes\\): (.*)"));
    for (const QByteArray &text : output.split('\n')) {
        const QRegularExpressionMatch match = piece.match(QString::fromLatin1(text));
        if (match.hasMatch())
            pieces[match.captured(1).toInt()] += match.captured(2).trimmed();
    }
    return pieces;
}

// Two feeds at the shortest interval, 3 s: feed 1 plays its first line at 1 s, feed 2 (the
// stand-in's connection 2) at 2.5 s.
void prepareTwoFeeds(BinaryRun &run, bool waitAck, const QByteArray &extraSettings = {})
{
    run.writeFile(QStringLiteral("Brevanto_DI.ini"),
                  TestSupport::playSettings(run.port, waitAck) + extraSettings);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"),
                  "5,GEN,A\r\n5,GEN,B\r\n5,GEN,C\r\n5,GEN,D\r\n");
}

} // namespace

class TestRehearsal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ackTimeoutPlaysOn_data();
    void ackTimeoutPlaysOn();
    void thresholds_data();
    void thresholds();
    void junitValidates();
    void everyFeedIsJudged_data();
    void everyFeedIsJudged();
    void ackTimeoutEndsEachFeedsWait_data();
    void ackTimeoutEndsEachFeedsWait();
    void junitHasACasePerFeed();
    void checkForAcknowledgementMode();
};

// clang-format off
void TestRehearsal::ackTimeoutPlaysOn_data()
{
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<QByteArray>("playList");
    QTest::addColumn<bool>("fromSettings");

    // The server answers the line and its "200" in one piece: "**" is no acknowledgement.
    QTest::newRow("glued ack") << QStringList{"--glued-ack"} << QByteArray("7,GEN,A\r\n5,GEN,B\r\n") << false;
    QTest::newRow("never ack") << QStringList{"--no-ack"} << QByteArray("5,GEN,A\r\n5,GEN,B\r\n") << false;
    // An empty line puts nothing on the wire, so nothing answers it.
    QTest::newRow("empty line") << QStringList{} << QByteArray("\r\n5,GEN,B\r\n") << false;
    QTest::newRow("never ack, settings key") << QStringList{"--no-ack"} << QByteArray("5,GEN,A\r\n5,GEN,B\r\n") << true;
}
// clang-format on

// Line 1 goes out at 1 s and waits; one second later the wait ends, and line 2 follows one
// interval (3 s) after that, 2.5 s before the end. Without the timeout line 2 never goes out.
void TestRehearsal::ackTimeoutPlaysOn()
{
    QFETCH(QStringList, serverOptions);
    QFETCH(QByteArray, playList);
    QFETCH(bool, fromSettings);
    BinaryRun run;
    QVERIFY(run.prepare());
    QByteArray settings = TestSupport::playSettings(run.port, true);
    if (fromSettings)
        settings += "[Rehearsal]\r\nAckTimeoutSeconds=1\r\n";
    run.writeFile(QStringLiteral("Brevanto_DI.ini"), settings);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), playList);
    QVERIFY(run.startServer(serverOptions));
    const QString report = run.path(QStringLiteral("report.json"));
    const QString trace = run.path(QStringLiteral("trace.jsonl"));
    QStringList arguments{QStringLiteral("--play"),
                          QStringLiteral("--quit-after"),
                          QStringLiteral("7.5"),
                          QStringLiteral("--report"),
                          report,
                          QStringLiteral("--trace"),
                          trace};
    if (!fromSettings)
        arguments += {QStringLiteral("--ack-timeout"), QStringLiteral("1")};
    QVERIFY(run.run(arguments));

    QVERIFY2(run.received.contains("5,GEN,B"), run.received.constData());
    const QByteArray log = run.eventLog();
    QVERIFY2(log.contains(": " + RunnerPhrases::ackTimedOut(u"1").toUtf8() + "\r\n"),
             log.constData());
    if (serverOptions.contains(QStringLiteral("--glued-ack")))
        QVERIFY(log.contains(": " + LinkPhrases::received(u"**").toUtf8() + "\r\n"));
    const QJsonObject json = readJson(report);
    QVERIFY(json.value(QStringLiteral("ackTimeouts")).toInt() >= 1);
    // A line given up on was not acknowledged: the run did not deliver everything.
    QCOMPARE(json.value(QStringLiteral("allSent")), QJsonValue(false));
    QCOMPARE(run.app.exitCode(), 3);
    QVERIFY2(run.standardError.contains(" got no \"*\" within --ack-timeout"),
             run.standardError.constData());
    QVERIFY2(readAll(trace).contains(R"("event":"ackTimeout","line":1,"timeoutMs":1000})"),
             readAll(trace).constData());
}

// clang-format off
void TestRehearsal::thresholds_data()
{
    QTest::addColumn<QStringList>("serverOptions"); // no server at all when it holds "none"
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errorStart");
    QTest::addColumn<QByteArray>("errorEnd");

    QTest::newRow("latency p95 broken") << QStringList{"--ack-delay", "400"} << QStringList{"--max-ack-ms", "100"} << 6 << QByteArray("Brevanto_DI: threshold broken: --max-ack-ms p95: acknowledgement latency p95 ") << QByteArray(" ms > 100 ms (1 measured)\n");
    QTest::newRow("latency max broken") << QStringList{"--ack-delay", "400"} << QStringList{"--max-ack-ms", "5000,100"} << 6 << QByteArray("Brevanto_DI: threshold broken: --max-ack-ms max: acknowledgement latency max ") << QByteArray(" ms > 100 ms (1 measured)\n");
    QTest::newRow("no latency measured") << QStringList{"--no-ack"} << QStringList{"--max-ack-ms", "100"} << 6 << QByteArray("Brevanto_DI: threshold broken: --max-ack-ms p95: no acknowledgement latency was measured (limit 100 ms)\n") << QByteArray();
    QTest::newRow("not sent broken") << QStringList{"none"} << QStringList{"--max-not-sent", "0"} << 6 << QByteArray("Brevanto_DI: threshold broken: --max-not-sent: ") << QByteArray(" due while not connected) > 0\n");
    QTest::newRow("not sent within") << QStringList{"none"} << QStringList{"--max-not-sent", "1000"} << 0 << QByteArray() << QByteArray();
    QTest::newRow("all kept") << QStringList{} << QStringList{"--max-ack-ms", "5000,10000", "--max-missed", "0", "--max-not-sent", "0"} << 0 << QByteArray() << QByteArray();
    // Nothing played, so nothing broke a threshold; the run ends by itself all the same.
    QTest::newRow("no play list") << QStringList{"none", "no list"} << QStringList{"--max-not-sent", "0"} << 3 << QByteArray("Brevanto_DI: exit status 3: the run failed: playListLoaded=false ") << QByteArray(" ackTimeouts=0\n");
    // Known before anything is played.
    QTest::newRow("JUnit file unwritable") << QStringList{"none"} << QStringList{"--junit", "/nonexistent/verdict.xml"} << 4 << QByteArray("Brevanto_DI: cannot write the JUnit file to /nonexistent/verdict.xml: ") << QByteArray("\n");
}
// clang-format on

// In timed mode: one line at 1 s, its "*" measured; --quit-after ends the run before the next.
void TestRehearsal::thresholds()
{
    QFETCH(QStringList, serverOptions);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errorStart);
    QFETCH(QByteArray, errorEnd);
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(false);
    if (!serverOptions.contains(QStringLiteral("no list")))
        run.writeFile(QStringLiteral("_Election_Playlist.txt"), "5,GEN,A\r\n");
    if (!serverOptions.contains(QStringLiteral("none")))
        QVERIFY(run.startServer(serverOptions));
    // Without a play list no --quit-after is needed: nobody need close the two boxes.
    QStringList played{QStringLiteral("--play")};
    if (!serverOptions.contains(QStringLiteral("no list")))
        played += {QStringLiteral("--quit-after"), QStringLiteral("2.5")};
    QVERIFY(run.run(played + arguments));
    QCOMPARE(run.app.exitCode(), exitCode);
    if (errorStart.isEmpty()) {
        QCOMPARE(run.standardError, QByteArray());
        return;
    }
    QVERIFY2(run.standardError.startsWith(errorStart), run.standardError.constData());
    QVERIFY2(run.standardError.endsWith(errorEnd), run.standardError.constData());
    QCOMPARE(run.standardError.count('\n'), 1);
}

// The JUnit file passes the schema in docs/junit.xsd, holds one test case for the run and one
// per threshold, and carries the broken threshold's figures; the schema itself refuses a test
// case without a name, so passing it means something.
void TestRehearsal::junitValidates()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(false);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "5,GEN,A\r\n");
    QVERIFY(run.startServer({QStringLiteral("--ack-delay"), QStringLiteral("400")}));
    const QString junit = run.path(QStringLiteral("verdict.xml"));
    QVERIFY(run.run({QStringLiteral("--play"), QStringLiteral("--quit-after"),
                     QStringLiteral("2.5"), QStringLiteral("--max-ack-ms"), QStringLiteral("100"),
                     QStringLiteral("--max-missed"), QStringLiteral("0"), QStringLiteral("--junit"),
                     junit}));
    QCOMPARE(run.app.exitCode(), 6);

    QByteArray output;
    const int valid = validate(junit, &output);
    if (valid < 0)
        QSKIP("xmllint (libxml2-utils) is not installed");
    QVERIFY2(valid == 0, output.constData());

    const JunitCases junitCases = readJunit(readAll(junit));
    QVERIFY2(junitCases.error.isEmpty(), qPrintable(junitCases.error));
    const QMap<QString, QString> &cases = junitCases.cases;
    const QXmlStreamAttributes &suite = junitCases.suite;
    const QString &systemOut = junitCases.systemOut;
    QCOMPARE(suite.value("tests"), QStringLiteral("5"));
    QCOMPARE(suite.value("failures"), QStringLiteral("1"));
    QCOMPARE(suite.value("skipped"), QStringLiteral("2"));
    QCOMPARE(cases.keys(), (QStringList{"max-ack-ms max", "max-ack-ms p95", "max-missed",
                                        "max-not-sent", "run"}));
    QCOMPARE(cases.value("run"), QStringLiteral("passed"));
    QCOMPARE(cases.value("max-missed"), QStringLiteral("passed"));
    QCOMPARE(cases.value("max-not-sent"), QStringLiteral("skipped"));
    const QString p95 = cases.value("max-ack-ms p95");
    QVERIFY2(p95.startsWith("acknowledgement latency p95 ") &&
                 p95.endsWith(" ms > 100 ms (1 measured)"),
             qPrintable(p95));
    QVERIFY2(systemOut.contains("acknowledgementLatencyMs.count=1\n"), qPrintable(systemOut));

    QByteArray doctored = readAll(junit);
    QVERIFY(doctored.contains("<testcase name=\"run\""));
    doctored.replace("<testcase name=\"run\"", "<testcase");
    run.writeFile(QStringLiteral("doctored.xml"), doctored);
    QVERIFY(validate(run.path(QStringLiteral("doctored.xml")), &output) != 0);
}

// clang-format off
void TestRehearsal::everyFeedIsJudged_data()
{
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("errorStart");

    // Feed 2's answers come 400 ms late; feed 1's at once.
    QTest::newRow("latency of feed 2") << QStringList{"--ack-delay", "400", "--only-conn", "2"} << QStringList{"--max-ack-ms", "100"} << QByteArray("Brevanto_DI: threshold broken: --max-ack-ms p95: 2 feeds together: acknowledgement latency p95 ");
    QTest::newRow("latency max of feed 2") << QStringList{"--ack-delay", "400", "--only-conn", "2"} << QStringList{"--max-ack-ms", "5000,100"} << QByteArray("Brevanto_DI: threshold broken: --max-ack-ms max: 2 feeds together: acknowledgement latency max ");
    // Feed 2's connection is closed after its first line: its next tick finds it down.
    QTest::newRow("not sent by feed 2") << QStringList{"--close-after", "1", "--only-conn", "2"} << QStringList{"--max-not-sent", "0"} << QByteArray("Brevanto_DI: threshold broken: --max-not-sent: 2 feeds together: 1 lines due not sent (0 refused by the link, 1 due while not connected) > 0");
}
// clang-format on

// Only feed 2 breaks the threshold: the run ends with the threshold's status all the same, and
// standard error names feed 2.
void TestRehearsal::everyFeedIsJudged()
{
    QFETCH(QStringList, serverOptions);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, errorStart);
    BinaryRun run;
    QVERIFY(run.prepare());
    prepareTwoFeeds(run, false);
    QVERIFY(run.startServer(serverOptions));
    // Feed 1 plays at 1 and 4 s, feed 2 at 2.5 and 5.5 s.
    QVERIFY(run.run(QStringList{QStringLiteral("--play"), QStringLiteral("--feeds"),
                                QStringLiteral("2"), QStringLiteral("--quit-after"),
                                QStringLiteral("5.8")} +
                    arguments));
    QVERIFY2(run.app.exitCode() == 6, run.standardError.constData());
    QVERIFY2(run.standardError.startsWith(errorStart), run.standardError.constData());
    QVERIFY2(run.standardError.endsWith("; on its own over the limit: feed 2\n"),
             run.standardError.constData());
    QCOMPARE(run.standardError.count('\n'), 1);
}

// clang-format off
void TestRehearsal::ackTimeoutEndsEachFeedsWait_data()
{
    QTest::addColumn<bool>("fromSettings");
    QTest::newRow("--ack-timeout") << false;
    QTest::newRow("[Rehearsal] AckTimeoutSeconds") << true;
}
// clang-format on

// Feed 2's server never answers: its wait ends on its own after a second, with its own log line,
// trace record and count, and it plays on; feed 1 is answered and never times out.
void TestRehearsal::ackTimeoutEndsEachFeedsWait()
{
    QFETCH(bool, fromSettings);
    BinaryRun run;
    QVERIFY(run.prepare());
    prepareTwoFeeds(run, true,
                    fromSettings ? QByteArray("[Rehearsal]\r\nAckTimeoutSeconds=1\r\n")
                                 : QByteArray());
    QVERIFY(run.startServer(
        {QStringLiteral("--no-ack"), QStringLiteral("--only-conn"), QStringLiteral("2")}));
    const QString report = run.path(QStringLiteral("report.json"));
    const QString trace = run.path(QStringLiteral("trace.jsonl"));
    QStringList arguments{QStringLiteral("--play"),
                          QStringLiteral("--feeds"),
                          QStringLiteral("2"),
                          QStringLiteral("--quit-after"),
                          QStringLiteral("6.8"),
                          QStringLiteral("--report"),
                          report,
                          QStringLiteral("--trace"),
                          trace};
    if (!fromSettings)
        arguments += {QStringLiteral("--ack-timeout"), QStringLiteral("1")};
    QVERIFY(run.run(arguments));

    // Feed 2: line 1 at 2.5 s, given up on at 3.5 s, line 2 one interval later.
    const QMap<int, QStringList> pieces = piecesByConnection(run.received);
    QVERIFY2(pieces.value(2) == (QStringList{QStringLiteral("5,GEN,A"), QStringLiteral("5,GEN,B")}),
             run.received.constData());
    const QByteArray log = run.eventLog();
    QVERIFY2(log.contains(": [feed 2] STATUS - tmr_PlayList_IntervalTimer - no ACK \"*\" within 1 "
                          "s: playing on\r\n"),
             log.constData());
    // Feed 1's own line would carry no mark.
    QVERIFY(!log.contains(": STATUS - tmr_PlayList_IntervalTimer - no ACK"));
    const QJsonObject feeds = readJson(report).value(QStringLiteral("feeds")).toObject();
    const QJsonArray perFeed = feeds.value(QStringLiteral("perFeed")).toArray();
    QCOMPARE(perFeed.size(), 2);
    QCOMPARE(perFeed.at(0).toObject().value(QStringLiteral("ackTimeouts")).toInt(), 0);
    const int timeouts = perFeed.at(1).toObject().value(QStringLiteral("ackTimeouts")).toInt();
    QVERIFY(timeouts >= 1);
    QCOMPARE(feeds.value(QStringLiteral("aggregate"))
                 .toObject()
                 .value(QStringLiteral("ackTimeouts"))
                 .toInt(),
             timeouts);
    QVERIFY2(readAll(trace).contains(R"("event":"ackTimeout","line":1,"feed":2,"timeoutMs":1000})"),
             readAll(trace).constData());
    // A feed's line given up on was not acknowledged: the run did not deliver everything.
    QCOMPARE(run.app.exitCode(), 3);
}

// A run of two feeds: a test case per feed besides the run's and the thresholds', feed 2's
// failing with its own figures, and the file still passes the schema.
void TestRehearsal::junitHasACasePerFeed()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    prepareTwoFeeds(run, false);
    QVERIFY(run.startServer({QStringLiteral("--ack-delay"), QStringLiteral("400"),
                             QStringLiteral("--only-conn"), QStringLiteral("2")}));
    const QString junit = run.path(QStringLiteral("verdict.xml"));
    QVERIFY(run.run({QStringLiteral("--play"), QStringLiteral("--feeds"), QStringLiteral("2"),
                     QStringLiteral("--quit-after"), QStringLiteral("3.2"),
                     QStringLiteral("--max-ack-ms"), QStringLiteral("5000,100"),
                     QStringLiteral("--junit"), junit}));
    QCOMPARE(run.app.exitCode(), 6);

    QByteArray output;
    const int valid = validate(junit, &output);
    if (valid < 0)
        QSKIP("xmllint (libxml2-utils) is not installed");
    QVERIFY2(valid == 0, output.constData());
    const JunitCases read = readJunit(readAll(junit));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.suite.value("tests"), QStringLiteral("7"));
    QCOMPARE(read.suite.value("failures"), QStringLiteral("2"));
    QCOMPARE(read.cases.keys(), (QStringList{"feed 1", "feed 2", "max-ack-ms max", "max-ack-ms p95",
                                             "max-missed", "max-not-sent", "run"}));
    QCOMPARE(read.cases.value("feed 1"), QStringLiteral("passed"));
    QCOMPARE(read.classNames.value("feed 2"), QStringLiteral("Brevanto_DI.feeds"));
    const QString feed2 = read.cases.value("feed 2");
    QVERIFY2(feed2.startsWith("--max-ack-ms max: acknowledgement latency max ") &&
                 feed2.contains(" ms > 100 ms (1 measured); linesDue=1 linesSent=1 "),
             qPrintable(feed2));
    QVERIFY2(read.cases.value("max-ack-ms max").endsWith("; on its own over the limit: feed 2"),
             qPrintable(read.cases.value("max-ack-ms max")));
    QCOMPARE(read.cases.value("max-ack-ms p95"), QStringLiteral("passed"));
}

// --check --wait-ack reaches the check: the protocol-7 line's glued answers are warned of, with
// the way out; without it the same list has nothing to report.
void TestRehearsal::checkForAcknowledgementMode()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeFile(QStringLiteral("list.txt"), "7,GEN,A\r\n5,GEN,B\r\n");
    const QString list = run.path(QStringLiteral("list.txt"));
    QVERIFY(run.run({QStringLiteral("--check"), list, QStringLiteral("--wait-ack")}, 10000, false));
    QCOMPARE(run.app.exitCode(), 1);
    QVERIFY2(run.standardOutput.contains("Warning: 1 line is followed by a \"200\" or \"201\""),
             run.standardOutput.constData());
    QVERIFY(run.standardOutput.contains("\nHint: --ack-timeout S "));

    BinaryRun timed;
    QVERIFY(timed.prepare());
    timed.writeFile(QStringLiteral("list.txt"), "7,GEN,A\r\n5,GEN,B\r\n");
    QVERIFY(timed.run({QStringLiteral("--check"), timed.path(QStringLiteral("list.txt"))}, 10000,
                      false));
    QCOMPARE(timed.app.exitCode(), 0);
    QVERIFY(!timed.standardOutput.contains("--ack-timeout"));
}

QTEST_GUILESS_MAIN(TestRehearsal)
#include "tst_rehearsal.moc"
