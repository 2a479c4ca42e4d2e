// The feeds of a multi-feed run: where each starts, and that each plays the list on its own
// connection with its own follow-up state.
#include "eventlog/event_log.h"
#include "feeds/feed_fleet.h"
#include "feeds/feeds_run.h"
#include "link/link_phrases.h"
#include "playlist/recorded_run.h"
#include "playlist/replay_schedule.h"
#include "playlist/trace_writer.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class TestFeeds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startOffsets_data();
    void startOffsets();
    void eachFeedPlaysInOrder();
    void logThatDoesNotKeepUpDrops();
    void ownThreadStopsEveryFeed();
    void replayWaitsForEachAnswer();
};

// clang-format off
void TestFeeds::startOffsets_data()
{
    QTest::addColumn<int>("feeds");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QList<qint64>>("offsets");

    QTest::newRow("one feed") << 1 << 3000 << QList<qint64>{1000};
    QTest::newRow("three over 3 s") << 3 << 3000 << QList<qint64>{1000, 2000, 3000};
    QTest::newRow("four over 3 s") << 4 << 3000 << QList<qint64>{1000, 1750, 2500, 3250};
    // Rounded down, never past the next interval: the last feed starts before feed 1's second.
    QTest::newRow("three over 1 s") << 3 << 1000 << QList<qint64>{1000, 1333, 1666};
}
// clang-format on

void TestFeeds::startOffsets()
{
    QFETCH(int, feeds);
    QFETCH(int, intervalMs);
    QFETCH(QList<qint64>, offsets);
    FeedPlan plan;
    plan.feeds = feeds;
    plan.intervalMs = intervalMs;
    QList<qint64> got;
    for (int feed = 1; feed <= feeds; ++feed)
        got += plan.startOffsetMs(feed);
    QCOMPARE(got, offsets);
    // A thousand feeds still start within one interval of the first.
    plan.feeds = 1000;
    QVERIFY(plan.startOffsetMs(1000) < plan.firstTickMs + plan.intervalMs);
    QVERIFY(plan.startOffsetMs(2) > plan.startOffsetMs(1));
}

// Feeds 2 and 3 against a loopback server that answers every piece with "*": each connection
// gets the list in order with the follow-ups its own state calls for, and the trace and the
// event log carry the feed's number.
void TestFeeds::eachFeedPlaysInOrder()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QMap<QTcpSocket *, QByteArray> received;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            received[socket];
            connect(socket, &QTcpSocket::readyRead, this, [&received, socket] {
                received[socket] += socket->readAll();
                socket->write("*");
            });
        }
    });

    QTemporaryDir folder;
    const QString traceFile = folder.filePath(QStringLiteral("trace.jsonl"));
    TraceWriter trace;
    QVERIFY(trace.open(traceFile));
    EventLog eventLog;
    QVERIFY(eventLog.enable(folder.path(), 15, 1, true));

    FeedPlan plan;
    plan.lines = TextLines(QByteArray("7,A\r\n8,B\r\n5,C\r\n"));
    plan.address = QStringLiteral("127.0.0.1");
    plan.port = server.serverPort();
    plan.intervalMs = 60;
    plan.firstTickMs = 50;
    plan.waitForAcknowledgement = true;
    plan.feeds = 3;
    FeedFleet fleet(&eventLog, &trace);
    fleet.start(plan);
    const auto played = [&fleet] {
        for (const auto &feed : fleet.feeds()) {
            if (feed->report().linesAcknowledged() < 4)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(played(), 20000);
    fleet.stop();
    for (const QString &line : fleet.takePendingLog())
        eventLog.addEvent(line);

    QCOMPARE(received.size(), 2);
    for (const QByteArray &bytes : std::as_const(received)) {
        // 7 sends 200; 8 answers it with 201; the list loops and 7 starts again.
        QVERIFY2(bytes.startsWith("7,A2008,B2015,C7,A200"), bytes.constData());
    }
    for (const auto &feed : fleet.feeds()) {
        QCOMPARE(feed->report().linesNotSent(), 0);
        QVERIFY(feed->report().allSent() || feed->waitingForAcknowledgement());
    }

    QVERIFY(trace.finish());
    QFile file(traceFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QSet<int> feedsTraced;
    for (const QByteArray &record : file.readAll().split('\n')) {
        if (record.contains("\"event\":\"sent\""))
            feedsTraced.insert(QJsonDocument::fromJson(record).object().value("feed").toInt());
    }
    QCOMPARE(feedsTraced, (QSet<int>{2, 3}));
    const QStringList queued = eventLog.queuedLines();
    const QString sentByFeed3 =
        QStringLiteral(": [feed 3] ") +
        LinkPhrases::commandSent(u"127.0.0.1", QString::number(plan.port), u"201");
    QVERIFY(std::any_of(queued.begin(), queued.end(),
                        [&](const QString &line) { return line.contains(sentByFeed3); }));
}

// While the event log has not taken the last batch, lines beyond the bound are dropped, not
// queued without end, and their number is logged with the next batch.
void TestFeeds::logThatDoesNotKeepUpDrops()
{
    EventLog eventLog;
    FeedFleet fleet(&eventLog, nullptr);
    for (int i = 0; i < FeedFleet::MaxPendingLogLines + 7; ++i)
        fleet.feedLog(2, QStringLiteral("STATUS - line"));
    QCOMPARE(fleet.droppedLogLines(), 7);
    const QStringList batch = fleet.takePendingLog();
    QCOMPARE(batch.size(), FeedFleet::MaxPendingLogLines + 1);
    QCOMPARE(batch.first(), QStringLiteral("[feed 2] STATUS - line"));
    QCOMPARE(batch.last(), QStringLiteral("ERROR - Feeds: 7 event log lines dropped (the event log "
                                          "did not keep up)"));
    // Counted once: the next batch starts clean.
    fleet.feedLog(3, QStringLiteral("STATUS - next"));
    QCOMPARE(fleet.takePendingLog(), QStringList{QStringLiteral("[feed 3] STATUS - next")});
}

// The feeds on a thread of their own, as with a window shown: they play, and stop() closes
// every connection and leaves each feed's figures for the report.
void TestFeeds::ownThreadStopsEveryFeed()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> sockets;
    int withData = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            sockets += socket;
            connect(socket, &QTcpSocket::readyRead, this, [&withData, socket] {
                if (!socket->property("seen").toBool())
                    ++withData;
                socket->setProperty("seen", true);
                socket->readAll();
            });
        }
    });
    FeedPlan plan;
    plan.lines = TextLines(QByteArray("5,A\r\n5,B\r\n"));
    plan.address = QStringLiteral("127.0.0.1");
    plan.port = server.serverPort();
    plan.intervalMs = 40;
    plan.firstTickMs = 20;
    plan.feeds = 4;
    FeedsRun run(nullptr, nullptr, FeedsRun::Thread::Own);
    run.start(plan);
    QTRY_COMPARE_WITH_TIMEOUT(withData, 3, 20000);
    run.stop();
    QVERIFY(!run.running());
    const auto closed = [&sockets] {
        return std::all_of(sockets.begin(), sockets.end(), [](QTcpSocket *socket) {
            return socket->state() == QAbstractSocket::UnconnectedState;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(closed(), 20000);
    RunReport feedOne;
    const QJsonArray perFeed = run.toJson(feedOne).value(QStringLiteral("perFeed")).toArray();
    QCOMPARE(perFeed.size(), 4);
    QVERIFY(perFeed.at(3).toObject().value(QStringLiteral("linesSent")).toInt() >= 1);
}

// A replay on feeds 2 and 3 in acknowledgement mode against a server that answers 150 ms late,
// with commands due 50 ms apart: each command waits for the "*" before it and then goes at once,
// counted as late, not squeezed in at its due; each feed finishes after its last "*".
void TestFeeds::replayWaitsForEachAnswer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QMap<QTcpSocket *, QByteArray> received;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            received[socket];
            connect(socket, &QTcpSocket::readyRead, this, [this, &received, socket] {
                received[socket] += socket->readAll();
                QTimer::singleShot(150, this, [socket] { socket->write("*"); });
            });
        }
    });
    RecordedRun recording;
    recording.addEventLog("2024/05/01 - 20:00:00:000: STATUS - tmr_PlayList_IntervalTimer - DATA "
                          "SENT: 5,A\r\n"
                          "2024/05/01 - 20:00:00:050: STATUS - tmr_PlayList_IntervalTimer - DATA "
                          "SENT: 5,B\r\n"
                          "2024/05/01 - 20:00:00:100: STATUS - tmr_PlayList_IntervalTimer - DATA "
                          "SENT: 5,C\r\n");
    QCOMPARE(recording.commands().size(), 3);
    FeedPlan plan;
    plan.schedule = std::make_shared<const ReplaySchedule>(recording, 1.0);
    plan.address = QStringLiteral("127.0.0.1");
    plan.port = server.serverPort();
    plan.intervalMs = 60;
    plan.firstTickMs = 50;
    plan.waitForAcknowledgement = true;
    plan.feeds = 3;
    FeedFleet fleet(nullptr, nullptr);
    QSignalSpy finished(&fleet, &FeedFleet::allFinished);
    fleet.start(plan);
    QVERIFY(finished.wait(20000));
    // Once, after the last feed's last "*".
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    fleet.stop();

    QCOMPARE(received.size(), 2);
    for (const QByteArray &bytes : std::as_const(received))
        QCOMPARE(bytes, QByteArray("5,A5,B5,C"));
    for (const auto &feed : fleet.feeds()) {
        QCOMPARE(feed->report().linesAcknowledged(), 3);
        QVERIFY(feed->report().allSent());
        QCOMPARE(feed->replayLate(), 2);
        QCOMPARE(feed->position(), 3);
    }
}

QTEST_GUILESS_MAIN(TestFeeds)
#include "tst_feeds.moc"
