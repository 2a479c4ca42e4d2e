#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class RunReport;

// The limits a run is held to on the command line (--max-ack-ms, --max-missed,
// --max-not-sent); a negative limit is not asked for.
struct RunThresholds
{
    double maxAckP95Ms = -1;
    double maxAckMaxMs = -1;
    qint64 maxMissed = -1;
    qint64 maxNotSent = -1;

    bool any() const
    {
        return maxAckP95Ms >= 0 || maxAckMaxMs >= 0 || maxMissed >= 0 || maxNotSent >= 0;
    }
};

// The verdict on one run, for automation: the run as a whole (every line due sent and, where
// waited for, acknowledged) and each threshold, with the figures that decided it. Built once
// from the run report at exit; it holds copies and cannot fail.
class RunVerdict
{
public:
    enum class State { Passed, Failed, NotAsked };
    struct Check
    {
        QString name;   // "run", "max-ack-ms p95", "max-ack-ms max", "max-missed", "max-not-sent"
        QString option; // the option that asked for it, "" for the run
        State state = State::NotAsked;
        QString figures; // what was measured against what was allowed
    };

    RunVerdict(const RunReport &report, const RunThresholds &thresholds, bool playListLoaded);

    // The run first, then the four thresholds in the order above.
    const QList<Check> &checks() const { return m_checks; }
    bool runPassed() const { return m_checks.constFirst().state == State::Passed; }
    bool thresholdBroken() const;
    // One line per broken threshold, each naming its option and the figures.
    QStringList brokenThresholds() const;

private:
    QList<Check> m_checks;
};
