#include "platform/interval_timer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <vector>

class TestIntervalTimer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ticksPeriodicallyOnceEnabled();
    void countdownRestartsOnlyOnRealChange_data();
    void countdownRestartsOnlyOnRealChange();
    void staysSilent_data();
    void staysSilent();
    void lateTickReportsItsLatenessAndCatchesNothingUp();
};

void TestIntervalTimer::ticksPeriodicallyOnceEnabled()
{
    IntervalTimer timer(50);
    QVERIFY(!timer.enabled());
    QSignalSpy ticks(&timer, &IntervalTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    timer.setEnabled(true);
    QVERIFY(timer.enabled());
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 2000);
    // Three full intervals, not a single-shot and not a burst.
    QVERIFY2(clock.elapsed() >= 140, qPrintable(QString::number(clock.elapsed())));
}

// A 400 ms timer is touched 200 ms after it was enabled. Left alone its tick comes at about
// 400 ms; restarted, at about 600 ms. 500 ms splits the two with room for a loaded machine.
// clang-format off
void TestIntervalTimer::countdownRestartsOnlyOnRealChange_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("restarts");
    QTest::newRow("enable again") << "enable" << false;
    QTest::newRow("same interval") << "same interval" << false;
    QTest::newRow("new interval") << "new interval" << true;
    QTest::newRow("disable and enable") << "disable enable" << true;
}
// clang-format on

void TestIntervalTimer::countdownRestartsOnlyOnRealChange()
{
    QFETCH(QString, action);
    QFETCH(bool, restarts);

    IntervalTimer timer(400);
    QElapsedTimer clock;
    qint64 firstTick = -1;
    connect(&timer, &IntervalTimer::timeout, this, [&] {
        if (firstTick < 0)
            firstTick = clock.elapsed();
    });
    clock.start();
    timer.setEnabled(true);
    QTest::qWait(200);
    QCOMPARE(firstTick, qint64(-1));

    if (action == QLatin1String("enable")) {
        timer.setEnabled(true);
    } else if (action == QLatin1String("same interval")) {
        timer.setInterval(400);
    } else if (action == QLatin1String("new interval")) {
        timer.setInterval(401);
        QCOMPARE(timer.interval(), 401);
    } else {
        timer.setEnabled(false);
        timer.setEnabled(true);
    }

    QTRY_VERIFY_WITH_TIMEOUT(firstTick >= 0, 2000);
    if (restarts)
        QVERIFY2(firstTick > 500, qPrintable(QString::number(firstTick)));
    else
        QVERIFY2(firstTick < 500, qPrintable(QString::number(firstTick)));
}

// clang-format off
void TestIntervalTimer::staysSilent_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("enable");
    QTest::newRow("disabled, interval changed") << 30 << false;
    QTest::newRow("enabled, zero interval") << 0 << true;
}
// clang-format on

void TestIntervalTimer::staysSilent()
{
    QFETCH(int, interval);
    QFETCH(bool, enable);

    IntervalTimer timer(20);
    QSignalSpy ticks(&timer, &IntervalTimer::timeout);
    timer.setEnabled(enable);
    timer.setInterval(interval);
    QCOMPARE(timer.enabled(), enable);
    QTest::qWait(200);
    QCOMPARE(ticks.count(), 0);
}

// The first tick's handler stalls the loop for two and a half intervals, past the second tick's
// slot: that tick says how late it came, and the third follows a full interval after it instead
// of at once to make up for the slot lost.
void TestIntervalTimer::lateTickReportsItsLatenessAndCatchesNothingUp()
{
    IntervalTimer timer(100);
    QElapsedTimer clock;
    std::vector<qint64> at;
    std::vector<qint64> latenessUs;
    connect(&timer, &IntervalTimer::timeout, this, [&] {
        at.push_back(clock.elapsed());
        latenessUs.push_back(timer.lastLatenessUs());
        if (at.size() == 1)
            QThread::msleep(250);
    });
    clock.start();
    timer.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 3, 3000);
    timer.setEnabled(false);
    // Due at 200 ms, handled after 350 ms at the earliest.
    QVERIFY2(latenessUs[1] >= 140'000, qPrintable(QString::number(latenessUs[1])));
    QVERIFY2(at[2] - at[1] >= 95, qPrintable(QString::number(at[2] - at[1])));
}

QTEST_GUILESS_MAIN(TestIntervalTimer)
#include "tst_interval_timer.moc"
