#include "fake_playlist_host.h"
#include "log_capture.h"
#include "playlist/follow_up_rule.h"
#include "playlist/line_length_limit.h"
#include "playlist/playlist_runner.h"
#include "playlist/run_report.h"
#include "playlist/runner_phrases.h"
#include "recording_reporter.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using FakeHost = FakePlayListHost;

class TestPlayListRunner : public QObject
{
    Q_OBJECT

private:
    void writePlayList(const QByteArray &bytes)
    {
        QFile file(m_capture->dir.filePath(PlayListRunner::PlayListFileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::unique_ptr<LogCapture> m_capture;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<PlayListRunner> m_runner;
    RecordingReporter m_errors;
    QStringList &m_boxes = m_errors.boxes;

private Q_SLOTS:
    void init()
    {
        m_capture = std::make_unique<LogCapture>();
        m_host = std::make_unique<FakeHost>();
        m_boxes.clear();
        m_runner = std::make_unique<PlayListRunner>(m_host.get(), &m_capture->log,
                                                    m_capture->dir.path() + QLatin1Char('/'),
                                                    nullptr, PlayListTimings{}, &m_errors);
    }
    void cleanup() { m_runner.reset(); }

    void followUpRule_data();
    void followUpRule();
    void missingFile();
    void lineOverTheLimitIsRefused();
    void timedModeLoopsAndSendsFollowUps();
    void notConnectedRetriesSameLine();
    void acknowledgementMode();
    void lineOutcomes_data();
    void lineOutcomes();
    void emptyPlayList_data();
    void emptyPlayList();
    void emptyLineHasNoFollowUp();
    void stopAndRestart();
    void backgroundStartSaysWhatPlaySays_data();
    void backgroundStartSaysWhatPlaySays();
    void backgroundLoadLeavesTheEventLoopRunning();
    void backgroundLoadDroppedUnplayed_data();
    void backgroundLoadDroppedUnplayed();
    void playPositionCountsFromOne();
    void startFromLine_data();
    void startFromLine();
    void startFromLineKeepsFollowUpState();
    void acknowledgementTimeout_data();
    void acknowledgementTimeout();
};

// clang-format off
void TestPlayListRunner::followUpRule_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("followUps");

    QTest::newRow("7 5 8") << QStringList{"7,a", "5,b", "8,c"} << QStringList{"200", "", "201"};
    QTest::newRow("8 alone") << QStringList{"8,a"} << QStringList{""};
    QTest::newRow("7 7 8 8") << QStringList{"7", "7", "8", "8"} << QStringList{"200", "200", "201", ""};
    QTest::newRow("leading zero, blanks, quotes") << QStringList{"07,x", " \t7 ,x", "\"7\",x", "8"} << QStringList{"200", "200", "200", "201"};
    QTest::newRow("hex forms") << QStringList{"$7", "0x8", "x7", "0X8"} << QStringList{"200", "201", "200", "201"};
    QTest::newRow("signed hex") << QStringList{"+$7,a", "+0x8,b", "-$7", "8"} << QStringList{"200", "201", "", ""};
    QTest::newRow("out of range") << QStringList{"$100000007", "4294967303", "7"} << QStringList{"", "", "200"};
    QTest::newRow("not numbers") << QStringList{"7abc,1", "7.0", "\"7\"x", "+7", "-7"} << QStringList{"", "", "200", "200", ""};
    QTest::newRow("field ends at a blank or NUL") << QStringList{"7 1,2", QStringLiteral("8") + QChar(u'\0') + QStringLiteral("1")} << QStringList{"200", "201"};
}
// clang-format on

void TestPlayListRunner::followUpRule()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, followUps);

    bool outstanding = false;
    QStringList actual;
    for (const QString &line : lines)
        actual.append(FollowUpRule::followUp(line, outstanding));
    QCOMPARE(actual, followUps);
}

void TestPlayListRunner::missingFile()
{
    const QString path = m_capture->dir.path() + QStringLiteral("/_Election_Playlist.txt");
    m_runner->startPlayList();
    QCOMPARE(m_boxes, (QStringList{RunnerPhrases::fileMissingBox(path),
                                   RunnerPhrases::CannotRunBox.toString()}));
    QCOMPARE(m_host->status, QStringList{RunnerPhrases::fileMissingStatus(path)});
    QCOMPARE(m_capture->take(), QStringList{RunnerPhrases::fileMissing(path)});
    QVERIFY(!m_runner->active());
    QVERIFY(!m_runner->timer().enabled());
}

void TestPlayListRunner::lineOverTheLimitIsRefused()
{
    writePlayList("7,a\r\n" + QByteArray(LineLengthLimit::MaxLineBytes + 1, 'x') + "\r\n8,b\r\n");
    m_runner->startPlayList();
    const QString text = RunnerPhrases::runFailure(u"Line 2 is longer than 1048576 bytes (1 MiB), "
                                                   u"the longest line the program plays");
    QCOMPARE(m_host->status, QStringList{text});
    QCOMPARE(m_capture->take(), QStringList{text});
    QVERIFY(!m_runner->active());
    QVERIFY(m_runner->playList().isEmpty());
}

void TestPlayListRunner::timedModeLoopsAndSendsFollowUps()
{
    writePlayList("7,a\r\n5,b\r\n8,c");
    m_runner->startPlayList();
    QCOMPARE(m_runner->timer().interval(), 1000);
    QVERIFY(m_runner->timer().enabled());
    for (int tick = 0; tick < 4; ++tick)
        m_runner->tick();

    QCOMPARE(m_host->sent, (QStringList{"7,a", "200", "5,b", "8,c", "201", "7,a", "200"}));
    QCOMPARE(m_runner->timer().interval(), 3000);
    QCOMPARE(m_host->status.mid(0, 3), (QStringList{RunnerPhrases::PlayListStarted.toString(),
                                                    RunnerPhrases::dataSentStatus(u"7,a"),
                                                    RunnerPhrases::dataSentStatus(u"200")}));
    const QStringList log = m_capture->take();
    QCOMPARE(log.mid(0, 3),
             (QStringList{RunnerPhrases::PlayListStarted.toString(),
                          RunnerPhrases::tickSent(u"7,a"), RunnerPhrases::tickSent(u"5,b")}));
    QVERIFY(m_runner->followUp200Outstanding());
}

void TestPlayListRunner::notConnectedRetriesSameLine()
{
    writePlayList("1\n2\n");
    m_runner->startPlayList();
    m_host->connected = false;
    m_host->waitAck = true;
    m_runner->tick();
    QCOMPARE(m_host->sent, QStringList());
    QCOMPARE(m_host->status.last(), RunnerPhrases::NotConnectedStatus);
    QCOMPARE(m_capture->take().last(), RunnerPhrases::TickNotConnected);
    QVERIFY(m_runner->timer().enabled()); // even in acknowledgement mode
    QCOMPARE(m_runner->timer().interval(), 1000);

    m_host->connected = true;
    m_host->waitAck = false;
    m_runner->tick();
    m_host->connected = false;
    m_runner->tick();
    m_host->connected = true;
    m_runner->tick();
    QCOMPARE(m_host->sent, (QStringList{"1", "2"})); // nothing skipped or doubled
}

void TestPlayListRunner::acknowledgementMode()
{
    writePlayList("1\n2\n");
    m_host->waitAck = true;
    m_runner->startPlayList();
    m_runner->tick();
    QVERIFY(!m_runner->timer().enabled());
    QCOMPARE(m_host->status.last(), RunnerPhrases::WaitingForAckStatus);
    QCOMPARE(m_capture->take().last(), RunnerPhrases::waitForAck(u"1"));

    // Unticking the box while waiting changes nothing until a "*" arrives.
    m_host->waitAck = false;
    QVERIFY(!m_runner->timer().enabled());
    m_runner->takeAcknowledgement(QStringLiteral("*"));
    QVERIFY(m_runner->timer().enabled());
    QCOMPARE(m_runner->timer().interval(), 3000);
    QCOMPARE(m_host->status.last(), RunnerPhrases::AckReceivedStatus);
    QCOMPARE(m_capture->take(), QStringList{RunnerPhrases::AckReceived.toString()});

    // A "*" while idle only logs.
    m_runner->stopPlayList();
    m_runner->takeAcknowledgement(QStringLiteral("*"));
    QVERIFY(!m_runner->timer().enabled());
}

// clang-format off
// clang-format off
void TestPlayListRunner::lineOutcomes_data()
{
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<bool>("sendsFail");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("outcomes");

    // Two ticks over "7,a" and "8,b", two "*" after the first, one after the second. Only the
    // first "*" after a write carries a latency; the line it names is the one written last.
    // The next "*" answers the follow-up, with the follow-up's own latency.
    QTest::newRow("timed") << false << false << true << QStringList{"sent 1", "followUp 1 200", "ack 1 latency", "ack 1 200 followUpLatency", "sent 2", "followUp 2 201", "ack 2 latency"};
    QTest::newRow("acknowledgement mode") << true << false << true << QStringList{"sent 1 waits", "followUp 1 200", "ack 1 latency waited", "ack 1 200 followUpLatency", "sent 2 waits", "followUp 2 201", "ack 2 latency waited"};
    QTest::newRow("sends fail") << false << true << true << QStringList{"notSent 1", "followUpNotSent 1 200", "ack 0", "ack 0", "notSent 2", "followUpNotSent 2 201", "ack 0"};
    QTest::newRow("link down") << false << false << false << QStringList{"notConnected 1", "ack 0", "ack 0", "notConnected 1", "ack 0"};
}
// clang-format on

// The one account of each line that the run report, the Play List window and the trace keep.
void TestPlayListRunner::lineOutcomes()
{
    QFETCH(bool, waitAck);
    QFETCH(bool, sendsFail);
    QFETCH(bool, connected);
    QFETCH(QStringList, outcomes);

    writePlayList("7,a\n8,b\n");
    m_host->waitAck = waitAck;
    m_host->sendsFail = sendsFail;
    m_host->connected = connected;
    QStringList seen;
    connect(m_runner.get(), &PlayListRunner::lineOutcome, this, [&seen](const LineOutcome &o) {
        using Kind = LineOutcome::Kind;
        static const QHash<Kind, QString> names{
            {Kind::Sent, QStringLiteral("sent")},
            {Kind::NotSent, QStringLiteral("notSent")},
            {Kind::FollowUpSent, QStringLiteral("followUp")},
            {Kind::FollowUpNotSent, QStringLiteral("followUpNotSent")},
            {Kind::Acknowledged, QStringLiteral("ack")},
            {Kind::NotConnected, QStringLiteral("notConnected")},
            {Kind::Missed, QStringLiteral("missed")}};
        QString text = names.value(o.kind) + QLatin1Char(' ') + QString::number(o.line);
        if (o.followUpCommand)
            text += QLatin1Char(' ') + QString::number(o.followUpCommand);
        if (o.kind == Kind::Acknowledged && o.latencyUs >= 0)
            text += QStringLiteral(" latency");
        if (o.kind == Kind::Acknowledged && o.followUpLatencyUs >= 0)
            text += QStringLiteral(" followUpLatency");
        if (o.waitsForAcknowledgement)
            text +=
                o.kind == Kind::Acknowledged ? QStringLiteral(" waited") : QStringLiteral(" waits");
        seen.append(text);
    });
    m_runner->startPlayList();
    m_runner->timer().setEnabled(false);
    const QString ack = QStringLiteral("*");
    m_runner->tick();
    m_runner->takeAcknowledgement(ack);
    m_runner->takeAcknowledgement(ack);
    m_runner->tick();
    m_runner->takeAcknowledgement(ack);
    QCOMPARE(seen, outcomes);
}

void TestPlayListRunner::emptyPlayList_data()
{
    QTest::addColumn<bool>("waitAck");
    QTest::newRow("timed") << false;
    QTest::newRow("acknowledgement") << true;
}
// clang-format on

void TestPlayListRunner::emptyPlayList()
{
    QFETCH(bool, waitAck);
    writePlayList(QByteArray());
    m_host->waitAck = waitAck;
    m_runner->startPlayList();
    QVERIFY(m_runner->active());
    m_capture->take();
    m_runner->tick();
    QCOMPARE(m_host->sent, QStringList());
    const QStringList log = m_capture->take();
    QCOMPARE(log.size(), 1);
    QVERIFY(log[0].startsWith(QLatin1String("ERROR - tmr_PlayList_IntervalTimer: ")));
    QCOMPARE(m_host->status.last(), log[0]);
    // In acknowledgement mode the runner stalls: the timer was disabled before the failure.
    QCOMPARE(m_runner->timer().enabled(), !waitAck);
}

void TestPlayListRunner::emptyLineHasNoFollowUp()
{
    writePlayList("7\r\n\r\n8\r\n");
    m_runner->startPlayList();
    m_capture->take();
    for (int tick = 0; tick < 3; ++tick)
        m_runner->tick();
    QCOMPARE(m_host->sent, (QStringList{"7", "200", "", "8", "201"}));
    QVERIFY(m_host->status.contains(RunnerPhrases::dataSentStatus(u"")));
    const QStringList log = m_capture->take();
    QCOMPARE(log.filter(RunnerPhrases::FollowUpHead.toString()).size(), 1);
}

void TestPlayListRunner::stopAndRestart()
{
    writePlayList("7\n8\n");
    m_runner->stopPlayList(); // while idle: written all the same
    QCOMPARE(m_host->status, QStringList{RunnerPhrases::PlayListStoppedStatus.toString()});
    QCOMPARE(m_capture->take(), QStringList{RunnerPhrases::PlayListStopped.toString()});

    m_runner->startPlayList();
    m_runner->tick();
    m_runner->stopPlayList();
    QVERIFY(!m_runner->timer().enabled());
    // The outstanding "200" survives Stop and Start.
    writePlayList("8\n");
    m_runner->startPlayList();
    QCOMPARE(m_runner->timer().interval(), 1000);
    m_runner->tick();
    QCOMPARE(m_host->sent, (QStringList{"7", "200", "8", "201"}));
}

// The position is shown as "line N of M": the first line is line 1, the last line M.
void TestPlayListRunner::playPositionCountsFromOne()
{
    writePlayList("a\nb\nc\n");
    RunReport report;
    connect(m_runner.get(), &PlayListRunner::positionChanged, m_runner.get(),
            [&report](int line, int lines) { report.setPlayPosition(line, lines); });
    QSignalSpy positions(m_runner.get(), &PlayListRunner::positionChanged);
    m_runner->startPlayList();

    QStringList shown;
    for (int tick = 0; tick < 4; ++tick) {
        m_runner->tick();
        shown.append(
            QStringLiteral("%1 of %2").arg(report.playPosition()).arg(report.playListLines()));
    }
    QCOMPARE(shown, (QStringList{"1 of 3", "2 of 3", "3 of 3", "1 of 3"}));
    QCOMPARE(positions.size(), 4);
    QCOMPARE(positions.at(2), (QVariantList{3, 3}));
    QVERIFY(report.toKeyValueText().contains(QLatin1String("\nplayPosition=1\n")));
    QVERIFY(report.toKeyValueText().contains(QLatin1String("\nplayListLines=3\n")));
    QCOMPARE(report.toJson().value(QStringLiteral("playPosition")).toInt(), 1);
}

// clang-format off
void TestPlayListRunner::startFromLine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("index"); // -1: Play itself
    QTest::addColumn<bool>("started");
    QTest::addColumn<QStringList>("sent"); // by the first three ticks

    const QByteArray list = "7,a\r\n8,b\r\n5,c\r\n";
    QTest::newRow("first line") << list << 0 << true << QStringList{"7,a", "200", "8,b", "201", "5,c"};
    QTest::newRow("middle line") << list << 1 << true << QStringList{"8,b", "5,c", "7,a", "200"};
    QTest::newRow("last line") << list << 2 << true << QStringList{"5,c", "7,a", "200", "8,b", "201"};
    QTest::newRow("past the end") << list << 3 << false << QStringList();
    QTest::newRow("negative") << list << -1 << false << QStringList();
    QTest::newRow("empty list") << QByteArray() << 0 << false << QStringList();
}
// clang-format on

void TestPlayListRunner::startFromLine()
{
    QFETCH(QByteArray, file);
    QFETCH(int, index);
    QFETCH(bool, started);
    QFETCH(QStringList, sent);

    writePlayList(file);
    QCOMPARE(m_runner->startFromLine(index), started);
    QCOMPARE(m_runner->active(), started);
    QCOMPARE(m_runner->timer().enabled(), started);
    QVERIFY(m_boxes.isEmpty());
    const QStringList written =
        started ? QStringList{RunnerPhrases::PlayListStarted.toString()} : QStringList();
    QCOMPARE(m_host->status, written);
    QCOMPARE(m_capture->take(), written);
    if (!started)
        return;
    QCOMPARE(m_runner->timer().interval(), 1000);
    for (int tick = 0; tick < 3; ++tick)
        m_runner->tick();
    QCOMPARE(m_host->sent, sent);
    // From then on everything is as after Play.
    QCOMPARE(m_host->status.at(1), RunnerPhrases::dataSentStatus(sent.first()));
}

void TestPlayListRunner::startFromLineKeepsFollowUpState()
{
    // A missing file is reported exactly as Play reports it.
    QCOMPARE(m_runner->playFromLine(0), PlayListRunner::StartOutcome::NotLoaded);
    QCOMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes.last(), RunnerPhrases::CannotRunBox);

    // The "200" outstanding from the earlier run survives, as it does across Stop and Play.
    writePlayList("7\n");
    m_runner->startPlayList();
    m_runner->tick();
    writePlayList("5\n8\n");
    QCOMPARE(m_runner->playFromLine(1), PlayListRunner::StartOutcome::Started);
    m_runner->tick();
    QCOMPARE(m_host->sent, (QStringList{"7", "200", "8", "201"}));
}

// clang-format off
void TestPlayListRunner::acknowledgementTimeout_data()
{
    QTest::addColumn<QString>("meanwhile"); // what happens while line 1 waits for "*"
    QTest::addColumn<bool>("timesOut");

    QTest::newRow("no answer") << "" << true;
    QTest::newRow("answered") << "ack" << false;
    QTest::newRow("stopped") << "stop" << false;
    QTest::newRow("restarted") << "reload" << false;
    // The server went away with the line: play goes on, by the NOT Connected ticks, and the
    // line due goes out once the link is back.
    QTest::newRow("server restarts") << "disconnect" << true;
}
// clang-format on

void TestPlayListRunner::acknowledgementTimeout()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, timesOut);
    constexpr int TimeoutMs = 50;
    writePlayList("7,a\n5,b\n");
    m_host->waitAck = true;
    m_runner->setAcknowledgementTimeoutMs(TimeoutMs);
    QList<LineOutcome> timeouts;
    connect(m_runner.get(), &PlayListRunner::lineOutcome, this, [&timeouts](const LineOutcome &o) {
        if (o.kind == LineOutcome::Kind::AcknowledgementTimedOut)
            timeouts.append(o);
    });
    m_runner->startPlayList();
    m_runner->tick();
    QVERIFY(!m_runner->timer().enabled());
    if (meanwhile == QLatin1String("ack"))
        m_runner->takeAcknowledgement(QStringLiteral("*"));
    else if (meanwhile == QLatin1String("stop"))
        m_runner->stopPlayList();
    else if (meanwhile == QLatin1String("reload"))
        m_runner->startPlayList();
    else if (meanwhile == QLatin1String("disconnect"))
        m_host->connected = false;
    m_capture->take();
    m_host->status.clear();

    if (!timesOut) {
        QTest::qWait(TimeoutMs * 4); // nothing more may come
        QVERIFY(timeouts.isEmpty());
        QVERIFY(!m_capture->take().join(u'\n').contains(RunnerPhrases::AckTimedOutHead));
        return;
    }
    QTRY_COMPARE(timeouts.size(), 1);
    QCOMPARE(timeouts.constFirst().line, 1);
    QCOMPARE(timeouts.constFirst().timeoutMs, TimeoutMs);
    const QString text = RunnerPhrases::ackTimedOut(u"0.05");
    QCOMPARE(m_capture->take(), QStringList{text});
    QCOMPARE(m_host->status, QStringList{text});
    // Played on as after a "*": the next line one interval from now.
    QVERIFY(m_runner->timer().enabled());
    QCOMPARE(m_runner->timer().interval(), 3000);
    QTest::qWait(TimeoutMs * 2);
    QCOMPARE(timeouts.size(), 1);

    m_runner->tick();
    if (meanwhile == QLatin1String("disconnect")) {
        QCOMPARE(m_host->sent, (QStringList{"7,a", "200"}));
        m_host->connected = true;
        m_runner->tick();
    }
    QCOMPARE(m_host->sent, (QStringList{"7,a", "200", "5,b"}));
}

// What a start shows and logs, the way Play does it and the way the window's Play does it with
// the file read on the loader thread: the same boxes, status and event-log lines, the same
// state, the first tick a second after the list is in.
void TestPlayListRunner::backgroundStartSaysWhatPlaySays_data()
{
    QTest::addColumn<QByteArray>("file"); // "-": none
    QTest::addColumn<int>("index");       // -1: Play itself
    QTest::addColumn<bool>("starts");

    QTest::newRow("a list") << QByteArray("7,a\r\n5,b\r\n8,c") << -1 << true;
    QTest::newRow("from its second line") << QByteArray("7,a\r\n5,b\r\n8,c") << 1 << true;
    QTest::newRow("no file") << QByteArray("-") << -1 << false;
    QTest::newRow("no file, from a line") << QByteArray("-") << 0 << false;
    QTest::newRow("an empty file") << QByteArray() << -1 << true;
    QTest::newRow("a line over the limit")
        << QByteArray("7,a\r\n" + QByteArray(LineLengthLimit::MaxLineBytes + 1, 'x') + "\r\n") << -1
        << false;
    QTest::newRow("from past its end") << QByteArray("7,a\r\n") << 1 << false;
}

void TestPlayListRunner::backgroundStartSaysWhatPlaySays()
{
    QFETCH(QByteArray, file);
    QFETCH(int, index);
    QFETCH(bool, starts);
    if (file != "-")
        writePlayList(file);

    struct Seen
    {
        QStringList boxes, status, log, sent;
        bool active = false;
        bool timerOn = false;
        int interval = 0;
        qsizetype lines = 0;
    };
    const auto seen = [this] {
        m_runner->tick(); // the first tick: what it plays, or that it plays nothing
        return Seen{m_boxes,
                    m_host->status,
                    m_capture->take(),
                    m_host->sent,
                    m_runner->active(),
                    m_runner->timer().enabled(),
                    m_runner->timer().interval(),
                    m_runner->playList().size()};
    };

    const std::optional<int> from = index < 0 ? std::nullopt : std::optional<int>(index);
    if (from)
        m_runner->playFromLine(index);
    else
        m_runner->startPlayList();
    const Seen direct = seen();

    // A second runner on the same folder, from nothing seen.
    m_runner.reset();
    m_boxes.clear();
    m_capture->take();
    m_host = std::make_unique<FakeHost>();
    m_runner = std::make_unique<PlayListRunner>(m_host.get(), &m_capture->log,
                                                m_capture->dir.path() + QLatin1Char('/'), nullptr,
                                                PlayListTimings{}, &m_errors);
    QSignalSpy settled(m_runner.get(), &PlayListRunner::startSettled);
    QSignalSpy readIn(m_runner.get(), &PlayListRunner::listReadIn);
    m_runner->startInBackground(from);
    QVERIFY(m_runner->loading());
    QVERIFY(!m_runner->active());
    QVERIFY(!m_runner->timer().enabled());
    QVERIFY(m_host->status.isEmpty() && m_boxes.isEmpty() && m_capture->take().isEmpty());
    QVERIFY(settled.wait(10000));
    QCOMPARE(readIn.size(), 1);
    QCOMPARE(settled.size(), 1);
    QCOMPARE(settled.at(0).at(0).value<PlayListRunner::StartOutcome>() ==
                 PlayListRunner::StartOutcome::Started,
             starts);
    QVERIFY(!m_runner->loading());
    if (starts) {
        // The first tick comes a second after the list is in, as after Play.
        QVERIFY(m_runner->timer().enabled());
        QCOMPARE(m_runner->timer().interval(), PlayListRunner::FirstTickMs);
    }
    const Seen background = seen();
    QCOMPARE(background.boxes, direct.boxes);
    QCOMPARE(background.status, direct.status);
    QCOMPARE(background.log, direct.log);
    QCOMPARE(background.sent, direct.sent);
    QCOMPARE(background.active, direct.active);
    QCOMPARE(background.timerOn, direct.timerOn);
    QCOMPARE(background.interval, direct.interval);
    QCOMPARE(background.lines, direct.lines);
    QCOMPARE(direct.active, starts);
}

namespace {
// Holds the loader in its read of the list until let go, and says where the read ran. Shared
// with the hook, so a test that fails while the read is held leaves it nothing dangling.
struct HeldRead : std::enable_shared_from_this<HeldRead>
{
    QSemaphore letGo;
    std::atomic<bool> inRead{false};
    std::atomic<int> reads{0};
    std::atomic<Qt::HANDLE> thread{nullptr};

    WholeFileReading reading()
    {
        WholeFileReading reading;
        reading.beforeOpen = [self = shared_from_this()] {
            self->thread = QThread::currentThreadId();
            self->inRead = true;
            ++self->reads;
            // Bounded, should the test fail before it lets go.
            self->letGo.tryAcquire(1, 10000);
            self->inRead = false;
        };
        return reading;
    }
};
} // namespace

// The window stays live while the list is read: the event loop serves a timer while the read
// is held, and the read is not on the GUI thread. The first tick keeps to the press's time.
void TestPlayListRunner::backgroundLoadLeavesTheEventLoopRunning()
{
    writePlayList("7,a\r\n5,b\r\n");
    const auto held = std::make_shared<HeldRead>();
    m_runner->setListReading(held->reading());
    QSignalSpy settled(m_runner.get(), &PlayListRunner::startSettled);
    const auto beforePress = std::chrono::steady_clock::now();
    m_runner->startInBackground();
    const auto afterPress = std::chrono::steady_clock::now();
    QTRY_VERIFY_WITH_TIMEOUT(held->inRead, 5000);
    bool servedDuringRead = false;
    QTimer::singleShot(0, this, [&] { servedDuringRead = held->inRead; });
    QTRY_VERIFY_WITH_TIMEOUT(servedDuringRead, 5000);
    QVERIFY(held->thread != QThread::currentThreadId());
    QVERIFY(m_runner->loading());
    QVERIFY(m_host->status.isEmpty());
    QTest::qWait(100); // a read that takes its time
    held->letGo.release();
    QVERIFY(settled.wait(10000));
    QCOMPARE(m_host->status, QStringList{RunnerPhrases::PlayListStarted.toString()});
    QVERIFY(m_runner->active());
    // The first tick is due a second after the press, however long the read took.
    const auto due = m_runner->timer().nextTickDue();
    QVERIFY(due >= beforePress + std::chrono::milliseconds(PlayListRunner::FirstTickMs));
    QVERIFY(due <= afterPress + std::chrono::milliseconds(PlayListRunner::FirstTickMs));
}

// Stop, a start from the session, a replay or the runner's end while the list is read: the
// read is dropped, nothing of it is shown, logged or played, and a later tick sends nothing.
void TestPlayListRunner::backgroundLoadDroppedUnplayed_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("Stop") << "stop";
    QTest::newRow("Play again") << "play";
    QTest::newRow("the runner goes") << "destroy";
}

void TestPlayListRunner::backgroundLoadDroppedUnplayed()
{
    QFETCH(QString, meanwhile);
    writePlayList("7,a\r\n5,b\r\n");
    const auto held = std::make_shared<HeldRead>();
    m_runner->setListReading(held->reading());
    QSignalSpy settled(m_runner.get(), &PlayListRunner::startSettled);
    QSignalSpy loaded(m_runner.get(), &PlayListRunner::playListLoaded);
    m_runner->startInBackground();
    QTRY_VERIFY_WITH_TIMEOUT(held->inRead, 5000);

    QStringList status;
    QStringList log;
    if (meanwhile == u"stop") {
        m_runner->stopPlayList();
        status = QStringList{RunnerPhrases::PlayListStoppedStatus.toString()};
        log = QStringList{RunnerPhrases::PlayListStopped.toString()};
    } else if (meanwhile == u"play") {
        // The second start reads the file after the first read: the same list, one start.
        m_runner->startInBackground();
        status = QStringList{RunnerPhrases::PlayListStarted.toString()};
        log = status;
        held->letGo.release();
    }
    held->letGo.release();
    if (meanwhile == u"destroy") {
        m_runner.reset();
        QTest::qWait(200); // the dropped read's call, were it queued, would come now
        QVERIFY(m_host->status.isEmpty());
        QVERIFY(m_capture->take().isEmpty());
        return;
    }
    if (meanwhile == u"play")
        QVERIFY(settled.wait(10000));
    // A fixed wait: the dropped read comes in meanwhile, and past the first tick's second.
    QTest::qWait(PlayListRunner::FirstTickMs + 300);
    QCOMPARE(settled.size(), meanwhile == u"play" ? 1 : 0);
    QCOMPARE(loaded.size(), meanwhile == u"play" ? 1 : 0);
    QCOMPARE(m_host->status.mid(0, status.size()), status);
    QCOMPARE(m_capture->take().mid(0, log.size()), log);
    if (meanwhile == u"stop") {
        QCOMPARE(m_host->status, status);
        QVERIFY(!m_runner->active());
        QVERIFY(!m_runner->timer().enabled());
        QVERIFY(m_runner->playList().isEmpty());
        QVERIFY(m_host->sent.isEmpty());
    } else {
        QCOMPARE(held->reads.load(), 2);
        QCOMPARE(m_host->sent, (QStringList{"7,a", "200"}));
    }
    QVERIFY(!m_runner->loading());
}

QTEST_GUILESS_MAIN(TestPlayListRunner)
#include "tst_playlist_runner.moc"
