// The verdict on a run: where each threshold's limit lies, what counts against it, and the
// run as a whole.
#include "playlist/run_report.h"
#include "playlist/run_verdict.h"

#include <QtTest>

namespace {

// "sent", "waits" (a line that waits for "*"), "ack:MS", "notSent", "notConnected",
// "missed:N", "timeout": what the runner would have said, in order.
RunReport reportOf(const QStringList &events)
{
    RunReport report;
    for (const QString &event : events) {
        LineOutcome outcome;
        outcome.line = 1;
        const QString name = event.section(u':', 0, 0);
        const qint64 value = event.section(u':', 1).toLongLong();
        if (name == u"sent" || name == u"waits") {
            outcome.kind = LineOutcome::Kind::Sent;
            outcome.waitsForAcknowledgement = name == u"waits";
        } else if (name == u"ack") {
            outcome.kind = LineOutcome::Kind::Acknowledged;
            outcome.latencyUs = value * 1000;
        } else if (name == u"notSent") {
            outcome.kind = LineOutcome::Kind::NotSent;
        } else if (name == u"notConnected") {
            outcome.kind = LineOutcome::Kind::NotConnected;
        } else if (name == u"missed") {
            outcome.kind = LineOutcome::Kind::Missed;
            outcome.missed = value;
        } else {
            outcome.kind = LineOutcome::Kind::AcknowledgementTimedOut;
            outcome.timeoutMs = 1000;
        }
        report.take(outcome);
    }
    return report;
}

} // namespace

class TestRunVerdict : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void thresholds_data();
    void thresholds();
};

// clang-format off
void TestRunVerdict::thresholds_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("option"); // "--max-ack-ms" and the like, with its value
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("figures"); // "" when not looked at
    QTest::addColumn<bool>("runPassed");

    const int passed = int(RunVerdict::State::Passed);
    const int failed = int(RunVerdict::State::Failed);
    const int notAsked = int(RunVerdict::State::NotAsked);
    QTest::newRow("p95 at the limit") << QStringList{"sent", "ack:100"} << "p95=100" << "max-ack-ms p95" << passed << "acknowledgement latency p95 100.000 ms <= 100 ms (1 measured)" << true;
    QTest::newRow("p95 above") << QStringList{"sent", "ack:101"} << "p95=100" << "max-ack-ms p95" << failed << "acknowledgement latency p95 101.000 ms > 100 ms (1 measured)" << true;
    QTest::newRow("max above, p95 within") << QStringList{"sent", "ack:10", "sent", "ack:10", "sent", "ack:500"} << "max=400" << "max-ack-ms max" << failed << "acknowledgement latency max 500.000 ms > 400 ms (3 measured)" << true;
    QTest::newRow("nothing measured") << QStringList{"sent"} << "p95=100" << "max-ack-ms p95" << failed << "no acknowledgement latency was measured (limit 100 ms)" << true;
    QTest::newRow("missed at the limit") << QStringList{"missed:2"} << "missed=2" << "max-missed" << passed << "2 lines missed by late ticks <= 2" << false;
    QTest::newRow("missed above") << QStringList{"missed:3"} << "missed=2" << "max-missed" << failed << "3 lines missed by late ticks > 2" << false;
    QTest::newRow("not sent counts both") << QStringList{"notSent", "notConnected", "sent"} << "notSent=1" << "max-not-sent" << failed << "2 lines due not sent (1 refused by the link, 1 due while not connected) > 1" << false;
    QTest::newRow("not asked") << QStringList{"notSent"} << "" << "max-not-sent" << notAsked << "" << false;
    QTest::newRow("a timed-out wait fails the run") << QStringList{"waits", "timeout"} << "" << "run" << failed << "" << false;
    QTest::newRow("an answered wait passes it") << QStringList{"waits", "ack:5"} << "" << "run" << passed << "" << true;
}
// clang-format on

void TestRunVerdict::thresholds()
{
    QFETCH(QStringList, events);
    QFETCH(QString, option);
    QFETCH(QString, check);
    QFETCH(int, state);
    QFETCH(QString, figures);
    QFETCH(bool, runPassed);

    RunThresholds thresholds;
    const double limit = option.section(u'=', 1).toDouble();
    if (option.startsWith(u"p95"))
        thresholds.maxAckP95Ms = limit;
    else if (option.startsWith(u"max"))
        thresholds.maxAckMaxMs = limit;
    else if (option.startsWith(u"missed"))
        thresholds.maxMissed = qint64(limit);
    else if (option.startsWith(u"notSent"))
        thresholds.maxNotSent = qint64(limit);

    const RunVerdict verdict(reportOf(events), thresholds, true);
    QCOMPARE(verdict.runPassed(), runPassed);
    QCOMPARE(verdict.checks().size(), 5);
    for (const RunVerdict::Check &c : verdict.checks()) {
        if (c.name != check)
            continue;
        QCOMPARE(int(c.state), state);
        if (!figures.isEmpty())
            QCOMPARE(c.figures, figures);
    }
    const bool broken = state == int(RunVerdict::State::Failed) && check != u"run";
    QCOMPARE(verdict.thresholdBroken(), broken);
    QCOMPARE(verdict.brokenThresholds().size(), broken ? 1 : 0);
    if (broken)
        QCOMPARE(verdict.brokenThresholds().constFirst(),
                 QStringLiteral("threshold broken: --") + check + QStringLiteral(": ") + figures);
}

QTEST_GUILESS_MAIN(TestRunVerdict)
#include "tst_run_verdict.moc"
