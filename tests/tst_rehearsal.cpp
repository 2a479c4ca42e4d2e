// The built program's rehearsal options, run against the election-server stand-in: a wait for
// "*" that ends (--ack-timeout, [Rehearsal] AckTimeoutSeconds), thresholds that end a run with
// exit status 6, and a JUnit file that a real XML validator accepts.
#include "binary_run.h"
#include "link/link_phrases.h"
#include "playlist/runner_phrases.h"

#include <QJsonDocument>
#include <QJsonObject>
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

    // Each test case by name: its failure's message, "skipped" or "passed".
    QMap<QString, QString> cases;
    QXmlStreamAttributes suite;
    QString systemOut;
    QXmlStreamReader xml(readAll(junit));
    QString current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == u"testcase")
            current.clear();
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == u"testsuite") {
            suite = xml.attributes();
        } else if (name == u"testcase") {
            current = xml.attributes().value("name").toString();
            cases[current] = QStringLiteral("passed");
        } else if (name == u"failure") {
            cases[current] = xml.attributes().value("message").toString();
        } else if (name == u"skipped") {
            cases[current] = QStringLiteral("skipped");
        } else if (name == u"system-out") {
            const QString text = xml.readElementText();
            if (current.isEmpty())
                systemOut = text;
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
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
