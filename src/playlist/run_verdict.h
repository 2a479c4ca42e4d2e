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
// A run of several feeds is judged on all of them together: the run passes when every feed
// sent every line due, the count thresholds hold the totals over the feeds and the latency
// thresholds the percentiles over every feed's acknowledgements. Each feed also gets a check
// of its own, "feed K", which fails when that feed did not send every line due or its own
// figures break a threshold asked for; it names the feeds at fault and decides no exit status.
class RunVerdict
{
public:
    enum class State { Passed, Failed, NotAsked };
    enum class Kind { Run, Threshold, Feed };
    struct Check
    {
        QString name;   // "run", "max-ack-ms p95", "max-ack-ms max", "max-missed", "max-not-sent",
                        // "feed K"
        QString option; // the option that asked for it, "" for the run
        State state = State::NotAsked;
        QString figures; // what was measured against what was allowed
        Kind kind = Kind::Threshold;
    };

    RunVerdict(const RunReport &report, const RunThresholds &thresholds, bool playListLoaded);
    // A run of feeds.size() feeds, feed 1 first; one feed is judged as above.
    RunVerdict(const QList<const RunReport *> &feeds, const RunThresholds &thresholds,
               bool playListLoaded);

    // The run first, then the four thresholds in the order above, then the feeds' checks (in a
    // run of more than one feed).
    const QList<Check> &checks() const { return m_checks; }
    bool runPassed() const { return m_checks.constFirst().state == State::Passed; }
    bool thresholdBroken() const;
    // One line per broken threshold, each naming its option and the figures.
    QStringList brokenThresholds() const;

private:
    QList<Check> m_checks;
};
