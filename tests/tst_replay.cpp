/*
 * Builds short recordings in memory, turns them into a ReplaySchedule and lets a real
 * PlayListRunner play them against a fake host that notes what was sent. Each case starts the
 * replay, lets the event loop run the runner's timers, and then compares the host's list with the
 * runner's signals. Where the host asks for acknowledgements, the test itself hands the "*" to the
 * runner, or withholds it. The first command goes out about a second after the start, which is why
 * the waits allow several seconds.
 */
#include "fake_playlist_host.h"
#include "log_capture.h"
#include "playlist/playlist_runner.h"
#include "playlist/replay_schedule.h"
#include "recording_reporter.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

// The replay schedule and the runner playing it: every command once, in order, never before
// its due, follow-ups by the rule, a "*" that comes after the next due reported.
class TestReplay : public QObject
{
    Q_OBJECT

private:
    // Makes a recording from pairs of offset in microseconds and command text. The trace holds
    // only times and line numbers, so the texts are joined into a play list of the same order and
    // resolved against it afterwards.
    static RecordedRun recording(const QList<QPair<qint64, QString>> &commands)
    {
        QByteArray bytes;
        for (const auto &[offsetUs, text] : commands)
            bytes += "{\"timeUs\":" + QByteArray::number(offsetUs) +
                     ",\"event\":\"sent\",\"line\":" + QByteArray::number(bytes.count('\n') + 1) +
                     "}\n";
        RecordedRun run;
        run.addTrace(bytes);
        QStringList texts;
        for (const auto &command : commands)
            texts += command.second;
        QString error;
        run.resolveLines(TextLines(texts.join(QStringLiteral("\r\n")).toLatin1()), &error);
        return run;
    }

    std::unique_ptr<LogCapture> m_capture;
    std::unique_ptr<FakePlayListHost> m_host;
    std::unique_ptr<PlayListRunner> m_runner;
    RecordingReporter m_errors;

private Q_SLOTS:
    void init()
    {
        m_capture = std::make_unique<LogCapture>();
        m_host = std::make_unique<FakePlayListHost>();
        m_runner = std::make_unique<PlayListRunner>(m_host.get(), &m_capture->log,
                                                    m_capture->dir.path() + QLatin1Char('/'),
                                                    nullptr, PlayListTimings{}, &m_errors);
    }
    // The runner was given plain pointers to the log, the host and the reporter, so it goes first;
    // otherwise the next init() would replace the log and the host while the old runner still
    // existed.
    void cleanup() { m_runner.reset(); }

    void dueIsOffsetBySpeed_data();
    void dueIsOffsetBySpeed();
    void timedReplayPlaysEachOnceInOrder();
    void lateAcknowledgementIsReportedNotSqueezed();
    void firstLineWaitsForTheConnection();
    void acknowledgementTimeoutPlaysOn();
    void playEndsReplay();
};

void TestReplay::dueIsOffsetBySpeed_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<QList<qint64>>("dues");
    // Dues count from the first command, not from zero: the recorded offsets 7, 1000007 and
    // 2500010 become 0, 1000000 and 2500003.
    QTest::newRow("recorded pace") << 1.0 << QList<qint64>{0, 1000000, 2500003};
    // 2500003 / 20 is 125000.15, and the due is the whole microsecond, 125000.
    QTest::newRow("twenty times") << 20.0 << QList<qint64>{0, 50000, 125000};
    QTest::newRow("half") << 0.5 << QList<qint64>{0, 2000000, 5000006};
    // Dividing by so small a speed gives a number far beyond a 64-bit integer, so the due stops at
    // MaxDueUs; the first command stays at 0.
    QTest::newRow("too slow to wait for")
        << 1e-300 << QList<qint64>{0, ReplaySchedule::MaxDueUs, ReplaySchedule::MaxDueUs};
}

void TestReplay::dueIsOffsetBySpeed()
{
    QFETCH(double, speed);
    const ReplaySchedule schedule(recording({{7, "5,A"}, {1000007, "5,B"}, {2500010, "5,C"}}),
                                  speed);
    QList<qint64> dues;
    for (qsizetype i = 0; i < schedule.size(); ++i)
        dues += schedule.dueUs(i);
    QTEST(dues, "dues");
}

void TestReplay::timedReplayPlaysEachOnceInOrder()
{
    // At speed 2 the offsets 0, 40, 80 and 80 ms fall due at 0, 20, 40 and 40 ms; the two equal
    // ones must still keep their order.
    ReplaySchedule schedule(recording({{0, "7,A"}, {40000, "8,B"}, {80000, "8,C"}, {80000, "5,D"}}),
                            2);
    QSignalSpy finished(m_runner.get(), &PlayListRunner::replayFinished);
    QList<qint64> sentAtMs;
    QElapsedTimer clock;
    connect(m_runner.get(), &PlayListRunner::lineOutcome, this, [&](const LineOutcome &outcome) {
        if (outcome.kind == LineOutcome::Kind::Sent)
            sentAtMs += clock.elapsed();
    });
    // The clock starts before the replay, so a measured time can only be too long. Together with
    // checking lower bounds alone, this keeps a slow machine from failing the test.
    clock.start();
    m_runner->startReplay(&schedule);
    QVERIFY(finished.wait(5000));
    // The rule's follow-ups, not the recording's; the list's follow-up state carries on.
    QCOMPARE(m_host->sent, (QStringList{"7,A", "200", "8,B", "201", "8,C", "5,D"}));
    // Six commands reached the host but only four count as Sent: the follow-ups "200" and "201"
    // report no such outcome of their own.
    QCOMPARE(sentAtMs.size(), 4);
    // Never before its due: a second after the start plus the recorded offset halved.
    const QList<qint64> dueMs{1000, 1020, 1040, 1040};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(sentAtMs.at(i) >= dueMs.at(i), qPrintable(QString::number(sentAtMs.at(i))));
    QVERIFY(!m_runner->active());
    QVERIFY(!m_runner->replaying());
    // Leaves time for a second finish signal or a stray command to show itself.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_host->sent.size(), 6);
}

void TestReplay::lateAcknowledgementIsReportedNotSqueezed()
{
    m_host->waitAck = true;
    ReplaySchedule schedule(recording({{0, "5,A"}, {10000, "5,B"}, {400000, "5,C"}}), 1);
    QSignalSpy late(m_runner.get(), &PlayListRunner::replayLate);
    QSignalSpy finished(m_runner.get(), &PlayListRunner::replayFinished);
    m_runner->startReplay(&schedule);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->sent.size(), 1, 3000);
    // Its due passes, but the line waits for the "*".
    QTest::qWait(60);
    // The second line was due 10 ms after the first and at least 60 ms have gone by, yet nothing
    // more may be sent without the "*".
    QCOMPARE(m_host->sent, QStringList{"5,A"});
    m_runner->takeAcknowledgement(QStringLiteral("*"));
    QTRY_COMPARE(m_host->sent.size(), 2);
    QCOMPARE(late.count(), 1);
    QCOMPARE(late.at(0).at(0).toInt(), 2);
    // Lateness is in microseconds: 60 ms waited less the 10 ms to the due leaves at least 50000.
    QVERIFY(late.at(0).at(1).toLongLong() >= 50000);
    // Answered at once, the third goes at its own due, not late.
    m_runner->takeAcknowledgement(QStringLiteral("*"));
    QTRY_COMPARE(m_host->sent.size(), 3);
    QCOMPARE(late.count(), 1);
    QVERIFY(finished.isEmpty()); // its "*" is still awaited
    m_runner->takeAcknowledgement(QStringLiteral("*"));
    QVERIFY(finished.wait(1000));
    QVERIFY(!m_runner->active());
}

void TestReplay::firstLineWaitsForTheConnection()
{
    // The link is down when the first command falls due. The attempt is reported as NotConnected
    // but does not use the command up: once connected, the replay sends both lines, each once.
    m_host->connected = false;
    ReplaySchedule schedule(recording({{0, "5,A"}, {10000, "5,B"}}), 1);
    QSignalSpy finished(m_runner.get(), &PlayListRunner::replayFinished);
    QSignalSpy outcomes(m_runner.get(), &PlayListRunner::lineOutcome);
    m_runner->startReplay(&schedule);
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), 3000);
    QCOMPARE(outcomes.at(0).at(0).value<LineOutcome>().kind, LineOutcome::Kind::NotConnected);
    m_host->connected = true;
    QVERIFY(finished.wait(3000));
    QCOMPARE(m_host->sent, (QStringList{"5,A", "5,B"}));
}

void TestReplay::acknowledgementTimeoutPlaysOn()
{
    m_host->waitAck = true;
    m_runner->setAcknowledgementTimeoutMs(50);
    ReplaySchedule schedule(recording({{0, "5,A"}, {10000, "5,B"}}), 1);
    QSignalSpy finished(m_runner.get(), &PlayListRunner::replayFinished);
    QList<int> timedOut;
    connect(m_runner.get(), &PlayListRunner::lineOutcome, this, [&](const LineOutcome &outcome) {
        if (outcome.kind == LineOutcome::Kind::AcknowledgementTimedOut)
            timedOut += outcome.line;
    });
    m_runner->startReplay(&schedule);
    // No "*" ever: each wait ends after the timeout, and the replay ends after the last.
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_host->sent, (QStringList{"5,A", "5,B"}));
    QCOMPARE(timedOut, (QList<int>{1, 2}));
}

void TestReplay::playEndsReplay()
{
    // The list must lie in the directory given to the runner in init(), and be closed before
    // startPlayList() so that its text is on disk.
    QFile list(m_capture->dir.filePath(PlayListRunner::PlayListFileName));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("5,L\r\n");
    list.close();
    ReplaySchedule schedule(recording({{0, "5,A"}, {10000, "5,B"}}), 1);
    m_runner->startReplay(&schedule);
    // Starting the list within the replay's first second, before any command is out, must drop the
    // replay at once; the host then gets the list's line first, and neither "5,A" nor "5,B".
    m_runner->startPlayList();
    QVERIFY(!m_runner->replaying());
    QTRY_COMPARE_WITH_TIMEOUT(m_host->sent.size(), 1, 3000);
    QCOMPARE(m_host->sent, QStringList{"5,L"});
}

QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
