#include "run_verdict.h"

#include "playlist/run_report.h"

namespace {

QString ms(double value)
{
    return QString::number(value, 'f', 3) + QStringLiteral(" ms");
}

QString limit(double value)
{
    return QString::number(value, 'g', 15);
}

RunVerdict::Check latencyCheck(const char *name, const char *what, double measured, double allowed,
                               qint64 count)
{
    RunVerdict::Check check{QString::fromLatin1(name), QStringLiteral("--max-ack-ms"),
                            RunVerdict::State::NotAsked, QString()};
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
    check.figures = QStringLiteral("acknowledgement latency %1 %2 %3 %4 ms (%5 measured)")
                        .arg(QLatin1String(what), ms(measured),
                             passed ? QStringLiteral("<=") : QStringLiteral(">"), limit(allowed))
                        .arg(count);
    return check;
}

RunVerdict::Check countCheck(const char *name, qint64 measured, qint64 allowed, const QString &what)
{
    RunVerdict::Check check{QString::fromLatin1(name),
                            QStringLiteral("--") + QString::fromLatin1(name),
                            RunVerdict::State::NotAsked, QString()};
    if (allowed < 0)
        return check;
    const bool passed = measured <= allowed;
    check.state = passed ? RunVerdict::State::Passed : RunVerdict::State::Failed;
    check.figures = QStringLiteral("%1 %2 %3 %4")
                        .arg(measured)
                        .arg(what, passed ? QStringLiteral("<=") : QStringLiteral(">"))
                        .arg(allowed);
    return check;
}

} // namespace

RunVerdict::RunVerdict(const RunReport &report, const RunThresholds &thresholds,
                       bool playListLoaded)
{
    Check run{QStringLiteral("run"), QString(), State::Passed, QString()};
    run.figures = QStringLiteral("playListLoaded=%1 linesDue=%2 linesSent=%3 linesNotSent=%4 "
                                 "linesDueNotConnected=%5 linesMissed=%6 "
                                 "linesAwaitingAcknowledgement=%7 ackTimeouts=%8")
                      .arg(playListLoaded ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(report.linesDue())
                      .arg(report.linesSent())
                      .arg(report.linesNotSent())
                      .arg(report.linesNotConnected())
                      .arg(report.linesMissed())
                      .arg(report.linesAwaitingAcknowledgement())
                      .arg(report.acknowledgementTimeouts());
    if (!playListLoaded || !report.allSent())
        run.state = State::Failed;
    m_checks.append(run);

    const LogHistogram &latency = report.acknowledgementLatency();
    m_checks.append(latencyCheck("max-ack-ms p95", "p95", latency.quantile(0.95),
                                 thresholds.maxAckP95Ms, latency.count()));
    m_checks.append(latencyCheck("max-ack-ms max", "max", latency.max(), thresholds.maxAckMaxMs,
                                 latency.count()));
    m_checks.append(countCheck("max-missed", report.linesMissed(), thresholds.maxMissed,
                               QStringLiteral("lines missed by late ticks")));
    const qint64 notSent = report.linesNotSent() + report.linesNotConnected();
    m_checks.append(countCheck("max-not-sent", notSent, thresholds.maxNotSent,
                               QStringLiteral("lines due not sent (%1 refused by the link, %2 "
                                              "due while not connected)")
                                   .arg(report.linesNotSent())
                                   .arg(report.linesNotConnected())));
}

bool RunVerdict::thresholdBroken() const
{
    for (qsizetype i = 1; i < m_checks.size(); ++i)
        if (m_checks.at(i).state == State::Failed)
            return true;
    return false;
}

QStringList RunVerdict::brokenThresholds() const
{
    QStringList lines;
    for (qsizetype i = 1; i < m_checks.size(); ++i) {
        const Check &check = m_checks.at(i);
        if (check.state == State::Failed)
            lines.append(QStringLiteral("threshold broken: --") + check.name +
                         QStringLiteral(": ") + check.figures);
    }
    return lines;
}
