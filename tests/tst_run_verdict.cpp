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
        // An event splits at its colon: "ack:100" gives the name "ack" and the value 100. Without
        // a colon the second section is empty and converts to 0, which the branches for "sent",
        // "waits", "notSent" and "notConnected" leave unused.
        const QString name = event.section(u':', 0, 0);
        const qint64 value = event.section(u':', 1).toLongLong();
        if (name == u"sent" || name == u"waits") {
            outcome.kind = LineOutcome::Kind::Sent;
            outcome.waitsForAcknowledgement = name == u"waits";
        } else if (name == u"ack") {
            outcome.kind = LineOutcome::Kind::Acknowledged;
            // Events give milliseconds, the outcome holds microseconds: "ack:101" becomes 101000,
            // which the figures print as 101.000 ms.
            outcome.latencyUs = value * 1000;
        } else if (name == u"notSent") {
            outcome.kind = LineOutcome::Kind::NotSent;
        } else if (name == u"notConnected") {
            outcome.kind = LineOutcome::Kind::NotConnected;
        } else if (name == u"missed") {
            outcome.kind = LineOutcome::Kind::Missed;
            // One outcome can stand for several lines: "missed:3" is a single event that has to
            // count as three missed lines.
            outcome.missed = value;
        } else {
            // Any name not matched above ends here, so a new kind of event needs its own branch or
            // it is taken for a timeout.
            outcome.kind = LineOutcome::Kind::AcknowledgementTimedOut;
            outcome.timeoutMs = 1000;
        }
        report.take(outcome);
    }
    return report;
}

} // namespace

// Both tests turn rows of event lists into reports, build a verdict and compare the named check
// and the broken thresholds. The first gives the verdict one report, the second a list of them,
// which adds one check per feed after the five common ones.
class TestRunVerdict : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void thresholds_data();
    void thresholds();
    void everyFeedCounts_data();
    void everyFeedCounts();
};

// clang-format off
void TestRunVerdict::thresholds_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("option"); // "--max-ack-ms" and the like, with its value
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("figures"); // "" when not looked at
    // Kept apart from the check's state, because a run can pass while a threshold breaks, and the
    // other way round.
    QTest::addColumn<bool>("runPassed");

    const int passed = int(RunVerdict::State::Passed);
    const int failed = int(RunVerdict::State::Failed);
    const int notAsked = int(RunVerdict::State::NotAsked);
    QTest::newRow("p95 at the limit") << QStringList{"sent", "ack:100"} << "p95=100" << "max-ack-ms p95" << passed << "acknowledgement latency p95 100.000 ms <= 100 ms (1 measured)" << true;
    // The limit itself still passes, so 101 is the first whole millisecond to fail. The run passes
    // all the same: its one line was sent and acknowledged.
    QTest::newRow("p95 above") << QStringList{"sent", "ack:101"} << "p95=100" << "max-ack-ms p95" << failed << "acknowledgement latency p95 101.000 ms > 100 ms (1 measured)" << true;
    QTest::newRow("max above, p95 within") << QStringList{"sent", "ack:10", "sent", "ack:10", "sent", "ack:500"} << "max=400" << "max-ack-ms max" << failed << "acknowledgement latency max 500.000 ms > 400 ms (3 measured)" << true;
    // A latency limit that was asked for fails when there is nothing to measure, instead of
    // passing by default.
    QTest::newRow("nothing measured") << QStringList{"sent"} << "p95=100" << "max-ack-ms p95" << failed << "no acknowledgement latency was measured (limit 100 ms)" << true;
    // Two missed lines are within the threshold (2 <= 2), yet the run itself fails because lines
    // were missed.
    QTest::newRow("missed at the limit") << QStringList{"missed:2"} << "missed=2" << "max-missed" << passed << "2 lines missed by late ticks <= 2" << false;
    QTest::newRow("missed above") << QStringList{"missed:3"} << "missed=2" << "max-missed" << failed << "3 lines missed by late ticks > 2" << false;
    // Both ways of not sending add up: 1 refused + 1 not connected = 2 > 1. The line that was sent
    // does not count.
    QTest::newRow("not sent counts both") << QStringList{"notSent", "notConnected", "sent"} << "notSent=1" << "max-not-sent" << failed << "2 lines due not sent (1 refused by the link, 1 due while not connected) > 1" << false;
    // The empty option sets no threshold, so the check stays NotAsked; the refused line still
    // fails the run.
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
    // The number after "=": "p95=100" gives 100. The empty option converts to 0, but no branch
    // below takes it, so the thresholds keep their defaults.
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
    // A verdict on a single report has the five common checks and no check per feed.
    QCOMPARE(verdict.checks().size(), 5);
    for (const RunVerdict::Check &c : verdict.checks()) {
        if (c.name != check)
            continue;
        QCOMPARE(int(c.state), state);
        if (!figures.isEmpty())
            QCOMPARE(c.figures, figures);
    }
    // A failed "run" check is no threshold, so it must not show up among the broken ones.
    const bool broken = state == int(RunVerdict::State::Failed) && check != u"run";
    QCOMPARE(verdict.thresholdBroken(), broken);
    QCOMPARE(verdict.brokenThresholds().size(), broken ? 1 : 0);
    // The message joins the option's name and the figures, as in "threshold broken: --max-missed:
    // 3 lines missed by late ticks > 2".
    if (broken)
        QCOMPARE(verdict.brokenThresholds().constFirst(),
                 QStringLiteral("threshold broken: --") + check + QStringLiteral(": ") + figures);
}

// clang-format off
void TestRunVerdict::everyFeedCounts_data()
{
    QTest::addColumn<QList<QStringList>>("feeds");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("figures");
    QTest::addColumn<QList<int>>("feedStates");
    QTest::addColumn<QString>("feed2Figures"); // how feed 2's check starts

    const int passed = int(RunVerdict::State::Passed);
    const int failed = int(RunVerdict::State::Failed);
    // The percentile over every acknowledgement: feed 2's one slow answer is the top 5 %.
    QTest::newRow("only feed 2 slow") << QList<QStringList>{{"sent", "ack:10", "sent", "ack:10", "sent", "ack:10"}, {"sent", "ack:500"}} << "p95=100" << "max-ack-ms p95" << failed << "2 feeds together: acknowledgement latency p95 500.000 ms > 100 ms (4 measured); on its own over the limit: feed 2" << QList<int>{passed, failed} << "--max-ack-ms p95: acknowledgement latency p95 500.000 ms > 100 ms (1 measured); linesDue=1 linesSent=1 ";
    // 900 > 400 although two of the three feeds stay at 10, and the figures name feed 3. Feed 2
    // passes, so its own figures begin with the counts and give no reason.
    QTest::newRow("max over all feeds") << QList<QStringList>{{"sent", "ack:10"}, {"sent", "ack:10"}, {"sent", "ack:900"}} << "max=400" << "max-ack-ms max" << failed << "3 feeds together: acknowledgement latency max 900.000 ms > 400 ms (3 measured); on its own over the limit: feed 3" << QList<int>{passed, passed, failed} << "linesDue=1 linesSent=1 ";
    // Each feed is within the limit, their total is not.
    QTest::newRow("missed added up") << QList<QStringList>{{"missed:1"}, {"missed:1"}} << "missed=1" << "max-missed" << failed << "2 feeds together: 2 lines missed by late ticks > 1" << QList<int>{failed, failed} << "not every line due was sent and acknowledged; linesDue=1 ";
    // Feed 2's check gives two reasons, the unsent line first and the broken threshold second.
    // Feed 1 sent its only line and passes.
    QTest::newRow("not sent by feed 2 alone") << QList<QStringList>{{"sent"}, {"sent", "notConnected"}} << "notSent=0" << "max-not-sent" << failed << "2 feeds together: 1 lines due not sent (0 refused by the link, 1 due while not connected) > 0; on its own over the limit: feed 2" << QList<int>{passed, failed} << "not every line due was sent and acknowledged; --max-not-sent: 1 lines due not sent";
    // 1 <= 1 keeps the threshold, but feed 1 still fails its own check because one of its two
    // lines was not sent.
    QTest::newRow("totals within") << QList<QStringList>{{"sent", "notSent"}, {"sent"}} << "notSent=1" << "max-not-sent" << passed << "2 feeds together: 1 lines due not sent (1 refused by the link, 0 due while not connected) <= 1" << QList<int>{failed, passed} << "linesDue=1 linesSent=1 ";
    // No threshold asked: feed 2's timed-out wait fails the run and its own check only.
    QTest::newRow("feed 2 timed out") << QList<QStringList>{{"waits", "ack:5"}, {"waits", "timeout"}} << "" << "run" << failed << "2 feeds together: playListLoaded=true linesDue=2 linesSent=2 linesNotSent=0 linesDueNotConnected=0 linesMissed=0 linesAwaitingAcknowledgement=0 ackTimeouts=1" << QList<int>{passed, failed} << "not every line due was sent and acknowledged; linesDue=1 linesSent=1 linesNotSent=0 linesDueNotConnected=0 linesMissed=0 linesAwaitingAcknowledgement=0 ackTimeouts=1 ";
}
// clang-format on

// A run of several feeds: the thresholds hold the feeds together, and each feed's own check
// fails on that feed's figures alone.
void TestRunVerdict::everyFeedCounts()
{
    QFETCH(QList<QStringList>, feeds);
    QFETCH(QString, option);
    QFETCH(QString, check);
    QFETCH(int, state);
    QFETCH(QString, figures);
    QFETCH(QList<int>, feedStates);
    QFETCH(QString, feed2Figures);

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

    QList<RunReport> reports;
    for (const QStringList &events : std::as_const(feeds))
        reports.append(reportOf(events));
    // Filled only after reports is complete: appending to a QList can move its elements, which
    // would leave earlier pointers dangling. The pointers own nothing, so reports has to outlive
    // their use.
    QList<const RunReport *> pointers;
    for (const RunReport &report : std::as_const(reports))
        pointers.append(&report);
    const RunVerdict verdict(pointers, thresholds, true);

    QCOMPARE(verdict.checks().size(), 5 + feeds.size());
    const auto found = std::find_if(verdict.checks().begin(), verdict.checks().end(),
                                    [&](const RunVerdict::Check &c) { return c.name == check; });
    QVERIFY(found != verdict.checks().end());
    QCOMPARE(int(found->state), state);
    QCOMPARE(found->figures, figures);
    const bool broken = state == int(RunVerdict::State::Failed) && check != u"run";
    QCOMPARE(verdict.thresholdBroken(), broken);
    QCOMPARE(verdict.brokenThresholds(), broken
                                             ? QStringList{QStringLiteral("threshold broken: --") +
                                                           check + QStringLiteral(": ") + figures}
                                             : QStringList());

    QList<int> states;
    // The feed checks follow the five common ones in feed order: index 5 is "feed 1" (5 - 4),
    // index 6 is "feed 2".
    for (qsizetype i = 5; i < verdict.checks().size(); ++i) {
        const RunVerdict::Check &feed = verdict.checks().at(i);
        QCOMPARE(feed.name, QStringLiteral("feed %1").arg(i - 4));
        QCOMPARE(feed.kind, RunVerdict::Kind::Feed);
        states += int(feed.state);
    }
    QCOMPARE(states, feedStates);
    // Index 6 is feed 2, so each row needs at least two feeds.
    const QString feed2 = verdict.checks().at(6).figures;
    QVERIFY2(feed2.startsWith(feed2Figures), qPrintable(feed2));
}

// The class is declared in this .cpp, so the moc output has to be included here, after it.
QTEST_GUILESS_MAIN(TestRunVerdict)
#include "tst_run_verdict.moc"
