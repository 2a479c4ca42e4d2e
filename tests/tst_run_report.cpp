#include "binary_run.h"
#include "fake_playlist_host.h"
#include "link/server_link.h"
#include "log_capture.h"
#include "playlist/run_report.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

class TestRunReport : public QObject
{
    Q_OBJECT

private:
    static LineOutcome outcome(LineOutcome::Kind kind, bool waits = false, qint64 latencyUs = -1)
    {
        LineOutcome outcome;
        outcome.kind = kind;
        outcome.line = 1;
        outcome.waitsForAcknowledgement = waits;
        outcome.latencyUs = latencyUs;
        return outcome;
    }

    static QJsonObject readReport(const BinaryRun &run)
    {
        QFile file(run.path(QStringLiteral("report.json")));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                              : QJsonObject();
    }

private Q_SLOTS:
    void quantiles_data();
    void quantiles();
    void accounting();
    void stalledTicksCountAsDue_data();
    void stalledTicksCountAsDue();
    void missedTicksAtTheirBoundaries_data();
    void missedTicksAtTheirBoundaries();
    void followUpNotSentFailsItsLine();
    void acknowledgementDelayShowsInMedian();
    void refusingServerFailsTheRun();
    void serverThatNeverReadsFailsTheReport();
};

// clang-format off
void TestRunReport::quantiles_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("median");
    QTest::addColumn<double>("p99");

    QList<double> ramp;
    for (int i = 1; i <= 1000; ++i)
        ramp.append(i);
    QTest::newRow("1..1000 ms") << ramp << 500.0 << 990.0;
    QTest::newRow("one value") << QList<double>{42.0} << 42.0 << 42.0;
    QTest::newRow("below the smallest bucket") << QList<double>{0.001, 0.002, 0.003} << 0.002 << 0.003;
}
// clang-format on

void TestRunReport::quantiles()
{
    QFETCH(QList<double>, values);
    QFETCH(double, median);
    QFETCH(double, p99);

    LogHistogram histogram;
    for (double value : values)
        histogram.add(value);
    // Within the width of one bucket (about 2 %), and never outside what was seen.
    QVERIFY2(qAbs(histogram.quantile(0.5) - median) <= median * 0.03 + 0.002,
             qPrintable(QString::number(histogram.quantile(0.5))));
    QVERIFY2(qAbs(histogram.quantile(0.99) - p99) <= p99 * 0.03 + 0.002,
             qPrintable(QString::number(histogram.quantile(0.99))));
    QCOMPARE(histogram.min(), *std::min_element(values.begin(), values.end()));
    QCOMPARE(histogram.max(), *std::max_element(values.begin(), values.end()));
}

void TestRunReport::accounting()
{
    RunReport report;
    report.connectionChanged(true);
    using Kind = LineOutcome::Kind;
    report.take(outcome(Kind::Sent, true)); // a 7 line in acknowledgement mode, with its follow-up
    report.take(outcome(Kind::FollowUpSent));
    report.take(outcome(Kind::Acknowledged, true, 1500));
    report.take(outcome(Kind::Acknowledged)); // the follow-up's "*": no second latency
    QVERIFY(report.allSent());
    QCOMPARE(report.acknowledgementLatency().count(), 1);
    QCOMPARE(report.acknowledgementLatency().max(), 1.5);

    report.take(outcome(Kind::Sent, true));
    QVERIFY(!report.allSent()); // still waiting for its "*"
    report.take(outcome(Kind::Acknowledged, true, 2000));
    QVERIFY(report.allSent());

    report.connectionChanged(false);
    report.take(outcome(Kind::NotConnected));
    report.connectionChanged(true);
    report.take(outcome(Kind::NotSent));
    QCOMPARE(report.linesPlayed(), 3);
    QCOMPARE(report.linesSent(), 2);
    QCOMPARE(report.linesNotSent(), 1);
    QCOMPARE(report.commandsSent(), 3);
    QCOMPARE(report.commandsNotSent(), 1);
    QCOMPARE(report.followUpsSent(), 1);
    QCOMPARE(report.acknowledgements(), 3);
    QCOMPARE(report.reconnects(), 1);
    QVERIFY(!report.allSent());

    const QString text = report.toKeyValueText();
    QVERIFY(text.startsWith(QLatin1String("lines_played=3\nlines_sent=2\nlines_not_sent=1\n")));
    QVERIFY(text.endsWith(QLatin1String("all_sent=false\n")));
    QCOMPARE(report.toJson().value(QStringLiteral("commandsNotSent")).toInt(), 1);
}

// clang-format off
void TestRunReport::stalledTicksCountAsDue_data()
{
    QTest::addColumn<double>("stallIntervals");
    QTest::addColumn<int>("missed");

    QTest::newRow("no stall") << 0.0 << 0;
    // The next tick comes 1.5 intervals late: one line had no tick, and the ticks after it keep
    // time again (they are not counted late over and over).
    QTest::newRow("2.5 intervals") << 2.5 << 1;
    QTest::newRow("4.5 intervals") << 4.5 << 3;
}
// clang-format on

// The event loop is blocked inside a tick (a frozen window, a slow disk) across several
// intervals: the lines the schedule called for meanwhile are due, and were not sent.
void TestRunReport::stalledTicksCountAsDue()
{
    QFETCH(double, stallIntervals);
    QFETCH(int, missed);
    constexpr int IntervalMs = 200;
    constexpr int Ticks = 5;

    QTemporaryDir dir;
    QFile file(dir.filePath(PlayListRunner::PlayListFileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("1\n2\n3\n");
    file.close();

    FakePlayListHost host;
    host.interval = 1;
    PlayListRunner runner(&host, nullptr, dir.path() + QLatin1Char('/'), nullptr,
                          PlayListTimings{IntervalMs});
    RunReport report;
    report.connectionChanged(true);
    // As the play session feeds it; the fake host sends every line.
    QObject::connect(&runner, &PlayListRunner::lineOutcome, &runner,
                     [&report](const LineOutcome &outcome) { report.take(outcome); });
    QObject::connect(&runner, &PlayListRunner::positionChanged, &runner, [&](int line, int) {
        if (line == 2 && runner.timer().enabled() && stallIntervals > 0)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(qint64(stallIntervals * IntervalMs)));
    });
    QSignalSpy ticks(&runner, &PlayListRunner::ticked);

    runner.startPlayList();
    QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), Ticks, 10000);
    runner.stopPlayList();

    QCOMPARE(report.linesPlayed(), Ticks);
    QCOMPARE(report.linesMissed(), missed);
    QCOMPARE(report.linesDue(), Ticks + missed);
    QCOMPARE(report.allSent(), missed == 0);
    QCOMPARE(report.toJson().value(QStringLiteral("linesDue")).toInt(), Ticks + missed);
    QVERIFY(report.toKeyValueText().contains(QStringLiteral("\nlines_missed=%1\n").arg(missed)));
}

// clang-format off
void TestRunReport::missedTicksAtTheirBoundaries_data()
{
    QTest::addColumn<qint64>("latenessUs");
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<qint64>("missed");
    QTest::newRow("early") << qint64(-3000) << qint64(200) << qint64(0);
    QTest::newRow("just under one interval late") << qint64(199'999) << qint64(200) << qint64(0);
    QTest::newRow("one interval late") << qint64(200'000) << qint64(200) << qint64(1);
    QTest::newRow("just under two intervals late") << qint64(399'999) << qint64(200) << qint64(1);
    QTest::newRow("two intervals late") << qint64(400'000) << qint64(200) << qint64(2);
    QTest::newRow("no interval") << qint64(400'000) << qint64(0) << qint64(0);
}
// clang-format on

void TestRunReport::missedTicksAtTheirBoundaries()
{
    QFETCH(qint64, latenessUs);
    QFETCH(qint64, intervalMs);
    QFETCH(qint64, missed);
    QCOMPARE(PlayListRunner::ticksMissedBy(latenessUs, intervalMs), missed);
}

// A line that went out while its follow-up did not was not sent whole: the run did not send
// everything.
void TestRunReport::followUpNotSentFailsItsLine()
{
    using Kind = LineOutcome::Kind;
    RunReport report;
    report.connectionChanged(true);
    report.take(outcome(Kind::Sent));
    report.take(outcome(Kind::FollowUpNotSent));
    QCOMPARE(report.linesPlayed(), 1);
    QCOMPARE(report.linesSent(), 0);
    QCOMPARE(report.linesNotSent(), 1);
    QCOMPARE(report.commandsSent(), 1);
    QCOMPARE(report.commandsNotSent(), 1);
    QVERIFY(!report.allSent());
    QVERIFY(report.toKeyValueText().endsWith(QLatin1String("all_sent=false\n")));

    // Neither the line nor its follow-up: the line is not counted twice.
    report.take(outcome(Kind::NotSent));
    report.take(outcome(Kind::FollowUpNotSent));
    QCOMPARE(report.linesSent(), 0);
    QCOMPARE(report.linesNotSent(), 2);
}

void TestRunReport::acknowledgementDelayShowsInMedian()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(true);
    // No protocol-7 lines: one answer per line.
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "1,GEN,A\r\n2,GEN,B\r\n3,GEN,C\r\n");
    QVERIFY(run.startServer({QStringLiteral("--ack-delay"), QStringLiteral("150")}));
    QVERIFY(run.run({QStringLiteral("--play"), QStringLiteral("--quit-after"), QStringLiteral("8"),
                     QStringLiteral("--report"), run.path(QStringLiteral("report.json"))}));
    const QJsonObject report = readReport(run);
    const QJsonObject latency = report.value(QStringLiteral("acknowledgementLatencyMs")).toObject();
    QVERIFY2(latency.value(QStringLiteral("count")).toInt() >= 2, run.received.constData());
    const double median = latency.value(QStringLiteral("median")).toDouble();
    // Wide on purpose: a shared machine adds its own delay to every answer.
    QVERIFY2(median >= 145 && median <= 400, qPrintable(QString::number(median)));
    QCOMPARE(report.value(QStringLiteral("commandsNotSent")).toInt(), 0);
    QVERIFY(report.value(QStringLiteral("allSent")).toBool());
    QCOMPARE(run.app.exitCode(), 0);
}

void TestRunReport::refusingServerFailsTheRun()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(false);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "1,GEN,A\r\n");
    QVERIFY(run.startServer({QStringLiteral("--refuse")}));
    QVERIFY(run.run({QStringLiteral("--play"), QStringLiteral("--quit-after"), QStringLiteral("3"),
                     QStringLiteral("--report"), run.path(QStringLiteral("report.json"))}));
    QCOMPARE(run.app.exitCode(), 3);
    const QJsonObject report = readReport(run);
    QVERIFY(report.value(QStringLiteral("linesDueNotConnected")).toInt() >= 1);
    QCOMPARE(report.value(QStringLiteral("linesPlayed")).toInt(), 0);
    // The report's "NOT Sent" count is the event log's.
    QCOMPARE(report.value(QStringLiteral("commandsNotSent")).toInt(),
             int(run.eventLog().count("NOT Sent to Server")));
    QVERIFY(!report.value(QStringLiteral("allSent")).toBool());
}

// A server that accepts and never reads: the lines the link cannot hand over within its bound
// are "NOT Sent", and the report counts them as the event log does.
void TestRunReport::serverThatNeverReadsFailsTheReport()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        peer = server.nextPendingConnection();
        peer->setReadBufferSize(1); // its event loop takes one byte from the system, then stops
    });

    constexpr int Lines = 60;
    constexpr qsizetype LineBytes = 400'000;
    QTemporaryDir dir;
    QFile file(dir.filePath(PlayListRunner::PlayListFileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < Lines; ++i)
        QVERIFY(file.write(QByteArray::number(i % 6 + 1) + ',' + QByteArray(LineBytes, 'x') +
                           "\r\n") > 0);
    file.close();

    LogCapture capture;
    ServerLink link(&capture.log);
    // Sends through the real link and learns, as the play session does, from the link's
    // commandSent() during the call whether the line went out.
    struct LinkHost : FakePlayListHost
    {
        explicit LinkHost(ServerLink &link) : link(link)
        {
            interval = 1;
            QObject::connect(&link, &ServerLink::commandSent, &link, [this] { sentNow = true; });
        }
        bool serverConnected() override { return link.isConnected(); }
        bool sendToServer(const QString &command) override
        {
            sentNow = false;
            link.sendToServer(command);
            return sentNow;
        }
        ServerLink &link;
        bool sentNow = false;
    } host(link);
    PlayListRunner runner(&host, &capture.log, dir.path() + QLatin1Char('/'), nullptr,
                          PlayListTimings{40});
    RunReport report;
    QObject::connect(&runner, &PlayListRunner::lineOutcome, &runner,
                     [&report](const LineOutcome &outcome) { report.take(outcome); });
    report.connectionChanged(true);

    link.switchConnection(QStringLiteral("127.0.0.1"), server.serverPort(), 0, true);
    QTRY_VERIFY(link.isConnected());
    QTRY_VERIFY(peer != nullptr);
    qint64 notSentLogged = 0;
    QObject::connect(&runner, &PlayListRunner::positionChanged, &runner, [&] {
        QVERIFY(link.unsentBytes() <= ClientSocket::MaxUnsentBytes);
        for (const QString &message : capture.take())
            notSentLogged += message.contains(QLatin1String("NOT Sent to Server"));
    });
    runner.startPlayList();
    QTRY_VERIFY_WITH_TIMEOUT(report.linesNotSent() >= 3, 20000);
    runner.stopPlayList();
    for (const QString &message : capture.take())
        notSentLogged += message.contains(QLatin1String("NOT Sent to Server"));

    QVERIFY(link.isConnected());
    QVERIFY(report.linesSent() >= 1);
    QCOMPARE(report.linesNotSent(), notSentLogged);
    QCOMPARE(report.linesSent() + report.linesNotSent(), report.linesPlayed());
    QVERIFY(!report.allSent());
    QCOMPARE(report.toJson().value(QStringLiteral("allSent")).toBool(), false);
}

QTEST_GUILESS_MAIN(TestRunReport)
#include "tst_run_report.moc"
