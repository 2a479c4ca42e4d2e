#include "binary_run.h"
#include "fake_playlist_host.h"
#include "link/link_phrases.h"
#include "link/server_link.h"
#include "log_capture.h"
#include "playlist/run_report.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first to supply the rows of its namesake. The two helpers stay outside the slots section so that
// they are not run as tests.
class TestRunReport : public QObject
{
    Q_OBJECT

private:
    // Latency goes in as microseconds and is read back as milliseconds, so 1500 becomes 1.5. The
    // default of -1 means no measurement: such an acknowledgement is counted but adds no latency
    // sample.
    static LineOutcome outcome(LineOutcome::Kind kind, bool waits = false, qint64 latencyUs = -1)
    {
        LineOutcome outcome;
        outcome.kind = kind;
        // The line number is the same for each outcome, yet accounting() expects three lines
        // played, so a repeated number must count as a new playing of the line.
        outcome.line = 1;
        outcome.waitsForAcknowledgement = waits;
        outcome.latencyUs = latencyUs;
        return outcome;
    }

    // A report that is absent or no valid JSON gives an empty object, whose numbers read as 0 and
    // flags as false. A caller that expects zeros therefore also needs a check that fails on an
    // empty object.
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
    void clipboardHasTheJsonFields();
    void reportNamesItsRun();
    void figuresKeepWhatTheHistogramTells_data();
    void figuresKeepWhatTheHistogramTells();
};

// clang-format off
void TestRunReport::quantiles_data()
{
    // The type of each column must be the very type named in QFETCH, or the test aborts when it
    // fetches the value.
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("median");
    QTest::addColumn<double>("p99");

    // With the values 1 to 1000, the quantile q lies at q times 1000, which gives 500 for the
    // median and 990 for p99.
    QList<double> ramp;
    for (int i = 1; i <= 1000; ++i)
        ramp.append(i);
    QTest::newRow("1..1000 ms") << ramp << 500.0 << 990.0;
    QTest::newRow("one value") << QList<double>{42.0} << 42.0 << 42.0;
    // At this size 3 % is next to nothing, so the fixed 0.002 in the tolerance carries the check:
    // the median may lie between about 0 and 0.004.
    QTest::newRow("below the smallest bucket") << QList<double>{0.001, 0.002, 0.003} << 0.002 << 0.003;
}
// clang-format on

void TestRunReport::quantiles()
{
    QFETCH(QList<double>, values);
    QFETCH(double, median);
    QFETCH(double, p99);

    // The tolerance grows with the expected value: for a median of 500 it is 500 * 0.03 + 0.002 =
    // 15.002, so 485 to 515 pass.
    LogHistogram histogram;
    for (double value : values)
        histogram.add(value);
    // Within the width of one bucket (about 2 %), and never outside what was seen.
    QVERIFY2(qAbs(histogram.quantile(0.5) - median) <= median * 0.03 + 0.002,
             qPrintable(QString::number(histogram.quantile(0.5))));
    QVERIFY2(qAbs(histogram.quantile(0.99) - p99) <= p99 * 0.03 + 0.002,
             qPrintable(QString::number(histogram.quantile(0.99))));
    // The extremes get no bucket tolerance, so the histogram has to keep them apart from its
    // buckets. A row needs at least one value, since the iterator found here is dereferenced.
    QCOMPARE(histogram.min(), *std::min_element(values.begin(), values.end()));
    QCOMPARE(histogram.max(), *std::max_element(values.begin(), values.end()));
}

// Follows one report through a line with a follow-up, a plain acknowledged line, a lost connection
// and a failed send. Line counters and command counters differ because a follow-up is a command of
// its own but belongs to its line.
void TestRunReport::accounting()
{
    RunReport report;
    // The first connection is no reconnect; the one after the loss below is, which makes the count
    // 1.
    report.connectionChanged(true);
    using Kind = LineOutcome::Kind;
    report.take(outcome(Kind::Sent, true)); // a 7 line in acknowledgement mode, with its follow-up
    report.take(outcome(Kind::FollowUpSent));
    report.take(outcome(Kind::Acknowledged, true, 1500));
    report.take(outcome(Kind::Acknowledged)); // the follow-up's "*": no second latency
    // Both the line and its follow-up have been answered by now, so nothing is outstanding.
    QVERIFY(report.allSent());
    QCOMPARE(report.acknowledgementLatency().count(), 1);
    QCOMPARE(report.acknowledgementLatency().max(), 1.5);

    report.take(outcome(Kind::Sent, true));
    QVERIFY(!report.allSent()); // still waiting for its "*"
    report.take(outcome(Kind::Acknowledged, true, 2000));
    QVERIFY(report.allSent());

    report.connectionChanged(false);
    // A line that falls due without a connection is not counted as played or as not sent: the
    // totals below come from two Sent and one NotSent.
    report.take(outcome(Kind::NotConnected));
    report.connectionChanged(true);
    report.take(outcome(Kind::NotSent));
    QCOMPARE(report.linesPlayed(), 3);
    QCOMPARE(report.linesSent(), 2);
    QCOMPARE(report.linesNotSent(), 1);
    // Two lines and one follow-up went out, hence three commands for two lines sent.
    QCOMPARE(report.commandsSent(), 3);
    QCOMPARE(report.commandsNotSent(), 1);
    QCOMPARE(report.followUpsSent(), 1);
    // Three answers arrived, though only two of them carried a latency.
    QCOMPARE(report.acknowledgements(), 3);
    QCOMPARE(report.reconnects(), 1);
    QVERIFY(!report.allSent());

    // The newline on both sides makes each search match a whole line, so linesSent=2 cannot be
    // found inside linesSent=20 or behind a longer name.
    const QString text = report.toKeyValueText();
    QVERIFY(text.contains(QLatin1String("\nlinesPlayed=3\n")));
    QVERIFY(text.contains(QLatin1String("\nlinesSent=2\n")));
    QVERIFY(text.contains(QLatin1String("\nlinesNotSent=1\n")));
    QVERIFY(text.contains(QLatin1String("\nallSent=false\n")));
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
    // The next tick was due one interval after the stall began, so it comes 3.5 intervals late,
    // and the three whole ones are missed lines.
    QTest::newRow("4.5 intervals") << 4.5 << 3;
}
// clang-format on

// The event loop is blocked inside a tick (a frozen window, a slow disk) across several
// intervals: the lines the schedule called for meanwhile are due, and were not sent.
void TestRunReport::stalledTicksCountAsDue()
{
    QFETCH(double, stallIntervals);
    QFETCH(int, missed);
    // Stalls end on half an interval to leave room for a slow machine. At 2.5 intervals the tick
    // is 300 ms late, and up to 399 ms still counts as one missed line.
    constexpr int IntervalMs = 200;
    constexpr int Ticks = 5;

    QTemporaryDir dir;
    QFile file(dir.filePath(PlayListRunner::PlayListFileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Three lines serve five ticks, so the runner has to start over at the top of the list.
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
    // Runner and receiver live in the same thread, so the slot is called directly and its sleep
    // holds up the event loop that the tick timer depends on.
    QObject::connect(&runner, &PlayListRunner::positionChanged, &runner, [&](int line, int) {
        if (line == 2 && runner.timer().enabled() && stallIntervals > 0)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(qint64(stallIntervals * IntervalMs)));
    });
    QSignalSpy ticks(&runner, &PlayListRunner::ticked);

    runner.startPlayList();
    // The waiting macro runs the event loop, without which no tick would fire. Stopping right
    // afterwards keeps the number of played lines at exactly Ticks.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), Ticks, 10000);
    runner.stopPlayList();

    QCOMPARE(report.linesPlayed(), Ticks);
    QCOMPARE(report.linesMissed(), missed);
    // Due lines are the played ones plus the missed ones: after the 4.5 interval stall, 5 + 3 = 8.
    QCOMPARE(report.linesDue(), Ticks + missed);
    // One missed tick is enough to make this false, even though the fake host sent every line it
    // was given.
    QCOMPARE(report.allSent(), missed == 0);
    QCOMPARE(report.toJson().value(QStringLiteral("linesDue")).toInt(), Ticks + missed);
    QVERIFY(report.toKeyValueText().contains(QStringLiteral("\nlinesMissed=%1\n").arg(missed)));
}

// clang-format off
void TestRunReport::missedTicksAtTheirBoundaries_data()
{
    // Lateness is in microseconds and the interval in milliseconds. The casts in the rows are
    // needed because a plain literal would be an int and not match the column's type.
    QTest::addColumn<qint64>("latenessUs");
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<qint64>("missed");
    QTest::newRow("early") << qint64(-3000) << qint64(200) << qint64(0);
    QTest::newRow("just under one interval late") << qint64(199'999) << qint64(200) << qint64(0);
    // The boundary belongs to the missed side: 200'000 us is exactly one interval of 200 ms and
    // counts as 1, while one microsecond less counts as 0.
    QTest::newRow("one interval late") << qint64(200'000) << qint64(200) << qint64(1);
    QTest::newRow("just under two intervals late") << qint64(399'999) << qint64(200) << qint64(1);
    QTest::newRow("two intervals late") << qint64(400'000) << qint64(200) << qint64(2);
    // An interval of zero must give 0 and not lead to a division by it.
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
    // The line counted as sent a moment ago moves over to not sent, while its own command stays
    // counted as sent. That leaves one command on each side.
    report.take(outcome(Kind::FollowUpNotSent));
    QCOMPARE(report.linesPlayed(), 1);
    QCOMPARE(report.linesSent(), 0);
    QCOMPARE(report.linesNotSent(), 1);
    QCOMPARE(report.commandsSent(), 1);
    QCOMPARE(report.commandsNotSent(), 1);
    QVERIFY(!report.allSent());
    QVERIFY(report.toKeyValueText().contains(QLatin1String("\nallSent=false\n")));

    // Neither the line nor its follow-up: the line is not counted twice.
    report.take(outcome(Kind::NotSent));
    report.take(outcome(Kind::FollowUpNotSent));
    QCOMPARE(report.linesSent(), 0);
    // The second line adds one to the earlier 1. Counting its follow-up as well would give 3.
    QCOMPARE(report.linesNotSent(), 2);
}

// Runs the whole program against a server that holds back its answers and expects that delay in
// the reported median. Settings and playlist are written before the program starts, and the report
// is read after it has ended.
void TestRunReport::acknowledgementDelayShowsInMedian()
{
    if (standInUnavailable())
        QSKIP(StandInNotUnderWine);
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
    // At least two samples are asked for, not three, so the last answer may be cut off by the
    // program's end. On failure the message shows what the server received.
    QVERIFY2(latency.value(QStringLiteral("count")).toInt() >= 2, run.received.constData());
    const double median = latency.value(QStringLiteral("median")).toDouble();
    // Wide on purpose: a shared machine adds its own delay to every answer.
    QVERIFY2(median >= 145 && median <= 400, qPrintable(QString::number(median)));
    QCOMPARE(report.value(QStringLiteral("commandsNotSent")).toInt(), 0);
    QVERIFY(report.value(QStringLiteral("allSent")).toBool());
    // Exit code 0 goes with a run that sent everything; the refused run in the next test ends with
    // 3.
    QCOMPARE(run.app.exitCode(), 0);
}

void TestRunReport::refusingServerFailsTheRun()
{
    if (standInUnavailable())
        QSKIP(StandInNotUnderWine);
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(false);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "1,GEN,A\r\n");
    QVERIFY(run.startServer({QStringLiteral("--refuse")}));
    QVERIFY(run.run({QStringLiteral("--play"), QStringLiteral("--quit-after"), QStringLiteral("3"),
                     QStringLiteral("--report"), run.path(QStringLiteral("report.json"))}));
    QCOMPARE(run.app.exitCode(), 3);
    const QJsonObject report = readReport(run);
    // This check also proves that a report was written, since the zero and the false expected
    // below would be read from an empty object too.
    QVERIFY(report.value(QStringLiteral("linesDueNotConnected")).toInt() >= 1);
    QCOMPARE(report.value(QStringLiteral("linesPlayed")).toInt(), 0);
    // The report's "NOT Sent" count is the event log's.
    QCOMPARE(report.value(QStringLiteral("commandsNotSent")).toInt(),
             int(run.eventLog().count(LinkPhrases::CommandNotSentHead.toUtf8())));
    QVERIFY(!report.value(QStringLiteral("allSent")).toBool());
}

// A server that accepts and never reads: the lines the link cannot hand over within its bound
// are "NOT Sent", and the report counts them as the event log does.
void TestRunReport::serverThatNeverReadsFailsTheReport()
{
    QTcpServer server;
    // Port 0 lets the system choose a free port, which serverPort() gives to the link later.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        peer = server.nextPendingConnection();
        peer->setReadBufferSize(1); // its event loop takes one byte from the system, then stops
    });

    // Sixty lines of 400'000 bytes make about 24 MB, far more than the link may hold unsent, so
    // that sends begin to fail while the connection is still up.
    constexpr int Lines = 60;
    constexpr qsizetype LineBytes = 400'000;
    QTemporaryDir dir;
    QFile file(dir.filePath(PlayListRunner::PlayListFileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first field runs from 1 to 6 and starts again, which keeps out 7 lines and the
    // follow-ups they can bring. Each failed line then stands for one failed command.
    for (int i = 0; i < Lines; ++i)
        QVERIFY(file.write(QByteArray::number(i % 6 + 1) + ',' + QByteArray(LineBytes, 'x') +
                           "\r\n") > 0);
    file.close();

    // Declaration order matters: the link uses the capture's log and the host refers to the link,
    // so each must be destroyed after its user.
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
            // Without this reset, the success of an earlier line would be returned for one that
            // did not go out.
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
    // Nothing in this test passes the link's connection changes on to the report, so it is told
    // once by hand.
    report.connectionChanged(true);

    link.switchConnection(QStringLiteral("127.0.0.1"), server.serverPort(), 0, true);
    QTRY_VERIFY(link.isConnected());
    // The link can be connected before the server's side has been accepted. Waiting for the peer
    // makes sure its read limit is set before the first line goes out.
    QTRY_VERIFY(peer != nullptr);
    qint64 notSentLogged = 0;
    QObject::connect(&runner, &PlayListRunner::positionChanged, &runner, [&] {
        // A failure here leaves only the lambda; the test is marked as failed but the run goes on.
        QVERIFY(link.unsentBytes() <= ClientSocket::MaxUnsentBytes);
        for (const QString &message : capture.take())
            notSentLogged += message.contains(LinkPhrases::CommandNotSentHead);
    });
    runner.startPlayList();
    QTRY_VERIFY_WITH_TIMEOUT(report.linesNotSent() >= 3, 20000);
    runner.stopPlayList();
    // Messages logged since the last position change are still in the capture and have to be added
    // before the totals are compared.
    for (const QString &message : capture.take())
        notSentLogged += message.contains(LinkPhrases::CommandNotSentHead);

    // With the connection still up, the failed lines are due to the full send buffer and not to a
    // lost link.
    QVERIFY(link.isConnected());
    QVERIFY(report.linesSent() >= 1);
    QCOMPARE(report.linesNotSent(), notSentLogged);
    QCOMPARE(report.linesSent() + report.linesNotSent(), report.linesPlayed());
    QVERIFY(!report.allSent());
    QCOMPARE(report.toJson().value(QStringLiteral("allSent")).toBool(), false);
}

// Provides a QCoreApplication without a GUI, which the timers and sockets used here need. The
// class declaration above is enough for it, so test bodies may follow.
QTEST_GUILESS_MAIN(TestRunReport)
// The clipboard is the JSON flattened: the same names ("object.field" within an object), the
// same values, nothing more.
void TestRunReport::clipboardHasTheJsonFields()
{
    using Kind = LineOutcome::Kind;
    RunReport report;
    report.setContext({QStringLiteral("10.0.0.5"), 8711, 2, 1, QStringLiteral("/x/list.txt"), 120,
                       QStringLiteral("1.2.3")});
    report.connectionChanged(true);
    report.take(outcome(Kind::Sent, true));
    report.take(outcome(Kind::Acknowledged, true, 192752));

    QHash<QString, QString> clipboard;
    // The split is made at the first equals sign only, so a=b=c gives the name a and the value
    // b=c.
    for (const QString &line : report.toKeyValueText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        clipboard.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    const QJsonObject json = report.toJson();
    QHash<QString, QJsonValue> flat;
    // Objects are flattened one level deep, which turns max inside acknowledgementLatencyMs into
    // acknowledgementLatencyMs.max.
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!it.value().isObject()) {
            flat.insert(it.key(), it.value());
            continue;
        }
        const QJsonObject inner = it.value().toObject();
        for (auto in = inner.begin(); in != inner.end(); ++in)
            flat.insert(it.key() + QLatin1Char('.') + in.key(), in.value());
    }
    // Comparing the sets of names fails on a field that either side has alone; the loop below,
    // which goes through the JSON, would not notice an extra one in the clipboard.
    QCOMPARE(QSet<QString>(clipboard.keyBegin(), clipboard.keyEnd()),
             QSet<QString>(flat.keyBegin(), flat.keyEnd()));
    for (auto it = flat.begin(); it != flat.end(); ++it) {
        const QString &shown = clipboard.value(it.key());
        // Numbers are compared by value, so their spelling in the text may differ from the JSON's.
        if (it.value().isDouble()) {
            // durationMs and endedAt move on between the two reads.
            if (it.key() != QLatin1String("durationMs") &&
                it.key() != QLatin1String("linesPerMinute"))
                QCOMPARE(shown.toDouble(), it.value().toDouble());
        } else if (it.value().isBool()) {
            QCOMPARE(shown, QLatin1String(it.value().toBool() ? "true" : "false"));
        } else if (it.key() != QLatin1String("endedAt")) {
            QCOMPARE(shown, it.value().toString());
        }
    }
    QCOMPARE(clipboard.value(QStringLiteral("acknowledgementLatencyMs.max")),
             QStringLiteral("192.752"));
    QCOMPARE(clipboard.value(QStringLiteral("version")), QStringLiteral("1"));
}

// Checks three things in turn: a report without context, one with context and a measured duration,
// and the precision of the latency figures.
void TestRunReport::reportNamesItsRun()
{
    RunReport bare;
    QJsonObject json = bare.toJson();
    QCOMPARE(json.value(QStringLiteral("version")).toInt(), RunReport::FormatVersion);
    // Unknown context is left out, not filled with a guess.
    for (const char *key : {"server", "port", "intervalSeconds", "waitForAcknowledgement",
                            "playListPath", "playListBytes", "programVersion"})
        QVERIFY2(!json.contains(QLatin1String(key)), key);

    RunReport report;
    report.setContext({QStringLiteral("10.0.0.5"), 8711, 2, 0, QStringLiteral("/x/list.txt"), 120,
                       QStringLiteral("1.2.3")});
    for (int i = 0; i < 6; ++i)
        report.take(outcome(LineOutcome::Kind::Sent));
    // Gives the run a known shortest duration. With at least 30 ms for six lines, the rate cannot
    // exceed 6 * 60000 / 30 = 12000 lines per minute.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    json = report.toJson();
    QCOMPARE(json.value(QStringLiteral("server")).toString(), QStringLiteral("10.0.0.5"));
    QCOMPARE(json.value(QStringLiteral("port")).toInt(), 8711);
    QCOMPARE(json.value(QStringLiteral("intervalSeconds")).toInt(), 2);
    // Compares the JSON value itself, because toBool() would also give false for a field that is
    // not there.
    QCOMPARE(json.value(QStringLiteral("waitForAcknowledgement")), QJsonValue(false));
    QCOMPARE(json.value(QStringLiteral("playListPath")).toString(), QStringLiteral("/x/list.txt"));
    QCOMPARE(json.value(QStringLiteral("playListBytes")).toInt(), 120);
    QCOMPARE(json.value(QStringLiteral("programVersion")).toString(), QStringLiteral("1.2.3"));

    // Wall-clock times with their offset from UTC, the duration between them.
    static const QRegularExpression iso(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d)$)"));
    const QString started = json.value(QStringLiteral("startedAt")).toString();
    const QString ended = json.value(QStringLiteral("endedAt")).toString();
    QVERIFY2(iso.match(started).hasMatch(), qPrintable(started));
    QVERIFY2(iso.match(ended).hasMatch(), qPrintable(ended));
    const qint64 between = QDateTime::fromString(started, Qt::ISODateWithMs)
                               .msecsTo(QDateTime::fromString(ended, Qt::ISODateWithMs));
    const double durationMs = json.value(QStringLiteral("durationMs")).toDouble();
    QVERIFY2(durationMs >= 30, qPrintable(QString::number(durationMs)));
    // The two figures may differ by up to a second, which leaves room for a small step of the wall
    // clock during the run.
    QVERIFY2(qAbs(double(between) - durationMs) < 1000, qPrintable(QString::number(between)));
    // Six lines in the duration, per minute.
    const double perMinute = json.value(QStringLiteral("linesPerMinute")).toDouble();
    QVERIFY2(perMinute > 0 && perMinute <= 6 * 60000.0 / 30,
             qPrintable(QString::number(perMinute)));

    // In the report: quantiles to the bucket, the smallest, largest and mean to the microsecond.
    report = RunReport();
    report.take(outcome(LineOutcome::Kind::Sent, true));
    report.take(outcome(LineOutcome::Kind::Acknowledged, true, 192752));
    report.take(outcome(LineOutcome::Kind::Sent, true));
    report.take(outcome(LineOutcome::Kind::Acknowledged, true, 100000));
    const QJsonObject latency =
        report.toJson().value(QStringLiteral("acknowledgementLatencyMs")).toObject();
    QCOMPARE(latency.value(QStringLiteral("min")).toDouble(), 100.0);
    QCOMPARE(latency.value(QStringLiteral("max")).toDouble(), 192.752);
    // The mean of 100 and 192.752 is 146.376. A mean worked out from buckets would miss the last
    // digits.
    QCOMPARE(latency.value(QStringLiteral("mean")).toDouble(), 146.376);
    for (const char *key : {"median", "p95", "p99"}) {
        const double shown = latency.value(QLatin1String(key)).toDouble();
        // Rounding a figure that is already rounded changes nothing, so this holds only if the
        // report has rounded its quantiles.
        QCOMPARE(shown, RunReport::roundedMs(shown));
    }
}

// Figures keep three significant digits, about what a 2 % bucket can tell, but no digit below the
// microsecond.
void TestRunReport::figuresKeepWhatTheHistogramTells_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");
    QTest::newRow("hundreds") << 192.75218729208206 << 193.0;
    QTest::newRow("tens") << 19.275218 << 19.3;
    QTest::newRow("units") << 1.9275218 << 1.93;
    QTest::newRow("below one") << 0.19275218 << 0.193;
    // Three significant digits would give 0.0193; the limit of three decimals makes it 0.019.
    QTest::newRow("below the microsecond") << 0.0192752 << 0.019;
    // Rounding also reaches digits before the decimal point, so 19275.218 becomes 19300.
    QTest::newRow("thousands") << 19275.218 << 19300.0;
    // Zero has no leading digit to count from and must come back unchanged.
    QTest::newRow("nothing") << 0.0 << 0.0;
}

void TestRunReport::figuresKeepWhatTheHistogramTells()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(RunReport::roundedMs(value), rounded);
}

#include "tst_run_report.moc"
