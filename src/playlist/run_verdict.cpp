/*
 * Turns the counters and latency histogram of one or more run reports into an ordered list of
 * checks. Each report is added to figures of its own and to a total, and the same thresholds are
 * applied to both. The total's results become the threshold checks; a feed's own results only name
 * the feeds over a limit and decide that feed's check. All judging happens in the constructor, and
 * the later queries just scan the finished list.
 */
#include "run_verdict.h"

#include "playlist/run_report.h"

namespace {

QString ms(double value)
{
    // The text is rounded but the comparison is not, so 50.0004 against a limit of 50 reads
    // "50.000 ms > 50 ms".
    return QString::number(value, 'f', 3) + QStringLiteral(" ms");
}

QString limit(double value)
{
    // Format 'g' drops trailing zeros, so limits of 50 and 2.5 read "50" and "2.5".
    return QString::number(value, 'g', 15);
}

// What the verdict reads of one feed's report, or of several added up.
struct Figures
{
    qint64 due = 0;
    qint64 sent = 0;
    qint64 notSent = 0;
    qint64 notConnected = 0;
    qint64 missed = 0;
    qint64 awaiting = 0;
    qint64 timeouts = 0;
    // Starts true because add() only ANDs into it: one report with a line unsent turns it false
    // for good.
    bool allSent = true;
    LogHistogram latency;

    void add(const RunReport &report)
    {
        due += report.linesDue();
        sent += report.linesSent();
        notSent += report.linesNotSent();
        notConnected += report.linesNotConnected();
        missed += report.linesMissed();
        awaiting += report.linesAwaitingAcknowledgement();
        timeouts += report.acknowledgementTimeouts();
        allSent = allSent && report.allSent();
        // Merging keeps the samples' distribution, so a p95 over several feeds is taken from all
        // their answers; it could not be derived from the feeds' separate p95s.
        latency.merge(report.acknowledgementLatency());
    }

    QString counts() const
    {
        return QStringLiteral("linesDue=%1 linesSent=%2 linesNotSent=%3 linesDueNotConnected=%4 "
                              "linesMissed=%5 linesAwaitingAcknowledgement=%6 ackTimeouts=%7")
            .arg(due)
            .arg(sent)
            .arg(notSent)
            .arg(notConnected)
            .arg(missed)
            .arg(awaiting)
            .arg(timeouts);
    }
};

// The measured value and count must come from the same histogram, since count alone tells a real
// figure from an empty one.
RunVerdict::Check latencyCheck(const char *name, const char *what, double measured, double allowed,
                               qint64 count)
{
    RunVerdict::Check check{QString::fromLatin1(name), QStringLiteral("--max-ack-ms"),
                            RunVerdict::State::NotAsked, QString()};
    // Zero is a real limit; only a negative one leaves the check NotAsked with empty figures.
    if (allowed < 0)
        return check;
    // A limit on latencies that nobody measured would pass a server that never answered.
    if (count == 0) {
        check.state = RunVerdict::State::Failed;
        check.figures = QStringLiteral("no acknowledgement latency was measured (limit %1 ms)")
                            .arg(limit(allowed));
        return check;
    }
    const bool passed = measured <= allowed;
    check.state = passed ? RunVerdict::State::Passed : RunVerdict::State::Failed;
    // The four strings go in with one call, which leaves %5 as the lowest marker for the count.
    check.figures = QStringLiteral("acknowledgement latency %1 %2 %3 %4 ms (%5 measured)")
                        .arg(QLatin1String(what), ms(measured),
                             passed ? QStringLiteral("<=") : QStringLiteral(">"), limit(allowed))
                        .arg(count);
    return check;
}

// The name doubles as the option without its dashes: "max-missed" gives "--max-missed". The text
// in what must have its own markers filled already, or the last arg() would put the limit into a
// leftover one.
RunVerdict::Check countCheck(const char *name, qint64 measured, qint64 allowed, const QString &what)
{
    RunVerdict::Check check{QString::fromLatin1(name),
                            QStringLiteral("--") + QString::fromLatin1(name),
                            RunVerdict::State::NotAsked, QString()};
    if (allowed < 0)
        return check;
    // The limit itself still passes: with 0 allowed, 0 passes and 1 fails.
    const bool passed = measured <= allowed;
    check.state = passed ? RunVerdict::State::Passed : RunVerdict::State::Failed;
    check.figures = QStringLiteral("%1 %2 %3 %4")
                        .arg(measured)
                        .arg(what, passed ? QStringLiteral("<=") : QStringLiteral(">"))
                        .arg(allowed);
    return check;
}

// The four thresholds on figures, in the order of checks().
QList<RunVerdict::Check> thresholdChecks(const Figures &figures, const RunThresholds &thresholds)
{
    const LogHistogram &latency = figures.latency;
    // Returns an entry for each threshold even when it is not asked for, because the constructor
    // matches the total's checks with a feed's by index. Refused and unconnected lines share one
    // limit: 2 and 3 make 5, which breaks a limit of 4.
    return {latencyCheck("max-ack-ms p95", "p95", latency.quantile(0.95), thresholds.maxAckP95Ms,
                         latency.count()),
            latencyCheck("max-ack-ms max", "max", latency.max(), thresholds.maxAckMaxMs,
                         latency.count()),
            countCheck("max-missed", figures.missed, thresholds.maxMissed,
                       QStringLiteral("lines missed by late ticks")),
            countCheck("max-not-sent", figures.notSent + figures.notConnected,
                       thresholds.maxNotSent,
                       QStringLiteral("lines due not sent (%1 refused by the link, %2 due while "
                                      "not connected)")
                           .arg(figures.notSent)
                           .arg(figures.notConnected))};
}

// Gives "feed 2" for one number and "feeds 1, 3" for more.
QString feedList(const QList<int> &feeds)
{
    QStringList numbers;
    for (int feed : feeds)
        numbers.append(QString::number(feed));
    return (feeds.size() == 1 ? QStringLiteral("feed ") : QStringLiteral("feeds ")) +
           numbers.join(QStringLiteral(", "));
}

} // namespace

RunVerdict::RunVerdict(const RunReport &report, const RunThresholds &thresholds,
                       bool playListLoaded)
    : RunVerdict(QList<const RunReport *>{&report}, thresholds, playListLoaded)
{
}

RunVerdict::RunVerdict(const QList<const RunReport *> &feeds, const RunThresholds &thresholds,
                       bool playListLoaded)
{
    QList<Figures> perFeed;
    Figures total;
    // Each pointer is dereferenced, so none may be null; the reports are read here and not kept.
    for (const RunReport *report : feeds) {
        perFeed.append(Figures());
        perFeed.last().add(*report);
        total.add(*report);
    }
    const bool several = feeds.size() > 1;
    // The totals say so: a reader must not take them for one feed's.
    const QString together =
        several ? QStringLiteral("%1 feeds together: ").arg(feeds.size()) : QString();

    Check run{QStringLiteral("run"), QString(), State::Passed, QString(), Kind::Run};
    run.figures = together +
                  QStringLiteral("playListLoaded=%1 ")
                      .arg(playListLoaded ? QStringLiteral("true") : QStringLiteral("false")) +
                  total.counts();
    // Without a loaded play list the run fails whatever the counters say.
    if (!playListLoaded || !total.allSent)
        run.state = State::Failed;
    // Must be appended first, as runPassed() reads the first check.
    m_checks.append(run);

    QList<Check> aggregate = thresholdChecks(total, thresholds);
    QList<QList<Check>> ownChecks;
    // Each feed is held to the full limit, not a share of it. With 5 missed lines allowed, two
    // feeds missing 3 each pass on their own while the total of 6 fails.
    for (const Figures &figures : std::as_const(perFeed))
        ownChecks.append(thresholdChecks(figures, thresholds));
    for (qsizetype t = 0; t < aggregate.size(); ++t) {
        Check &check = aggregate[t];
        if (!several || check.state == State::NotAsked) {
            m_checks.append(check);
            continue;
        }
        // Collects the feeds that break this limit alone, even where the total passes: 20 slow
        // answers from one feed among 1000 can leave the joint p95 low. The state stays the
        // total's; only the text changes.
        QList<int> over;
        for (qsizetype f = 0; f < ownChecks.size(); ++f) {
            if (ownChecks.at(f).at(t).state == State::Failed)
                over.append(int(f + 1));
        }
        check.figures.prepend(together);
        if (!over.isEmpty())
            check.figures +=
                QStringLiteral("; on %1 own over the limit: %2")
                    .arg(over.size() == 1 ? QStringLiteral("its") : QStringLiteral("their"),
                         feedList(over));
        m_checks.append(check);
    }
    if (!several)
        return;

    for (qsizetype f = 0; f < perFeed.size(); ++f) {
        const Figures &figures = perFeed.at(f);
        // Kind::Feed keeps this check out of thresholdBroken() and brokenThresholds(), even when a
        // threshold made it fail.
        Check check{QStringLiteral("feed %1").arg(f + 1), QStringLiteral("--feeds"), State::Passed,
                    QString(), Kind::Feed};
        QStringList faults;
        if (!figures.allSent)
            faults.append(QStringLiteral("not every line due was sent and acknowledged"));
        // These are the feed's unaltered checks, so their figures carry no "feeds together"
        // prefix.
        for (const Check &own : ownChecks.at(f)) {
            if (own.state == State::Failed)
                faults.append(QStringLiteral("--") + own.name + QStringLiteral(": ") + own.figures);
        }
        const LogHistogram &latency = figures.latency;
        const QString measured =
            figures.counts() + QStringLiteral(" acknowledgementLatencyMs.count=%1 "
                                              "acknowledgementLatencyMs.p95=%2 "
                                              "acknowledgementLatencyMs.max=%3")
                                   .arg(latency.count())
                                   .arg(RunReport::roundedMs(latency.quantile(0.95)))
                                   .arg(RunReport::roundedMs(latency.max()));
        // Faults come first and the measured figures last; a passing feed shows the figures alone.
        if (!faults.isEmpty()) {
            check.state = State::Failed;
            faults.append(measured);
            check.figures = faults.join(QStringLiteral("; "));
        } else {
            check.figures = measured;
        }
        m_checks.append(check);
    }
}

// A feed over a limit on its own does not count here while the total keeps within it.
bool RunVerdict::thresholdBroken() const
{
    for (const Check &check : m_checks)
        if (check.kind == Kind::Threshold && check.state == State::Failed)
            return true;
    return false;
}

QStringList RunVerdict::brokenThresholds() const
{
    QStringList lines;
    for (const Check &check : m_checks) {
        // Uses the name rather than the option, so that the two latency limits stay apart:
        // "--max-ack-ms p95" and "--max-ack-ms max". A line reads "threshold broken: --max-missed:
        // 7 lines missed by late ticks <sign> 5", with ">" as the sign.
        if (check.kind == Kind::Threshold && check.state == State::Failed)
            lines.append(QStringLiteral("threshold broken: --") + check.name +
                         QStringLiteral(": ") + check.figures);
    }
    return lines;
}
