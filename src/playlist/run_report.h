#pragma once

#include "playlist/line_outcome.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <array>
#include <chrono>

// A distribution kept in fixed log-scale buckets (32 to an octave, 10 µs to about 5 days), so
// adding a value is O(1) and the memory fixed; quantiles are read within about 1 %.
class LogHistogram
{
public:
    static constexpr int BucketsPerOctave = 32;
    static constexpr int Octaves = 35;
    static constexpr int BucketCount = BucketsPerOctave * Octaves;
    static constexpr double SmallestMs = 0.01;

    void add(double ms);
    // Adds every value of other, as if each had been added here.
    void merge(const LogHistogram &other);
    qint64 count() const { return m_count; }
    double min() const { return m_count ? m_min : 0; }
    double max() const { return m_count ? m_max : 0; }
    double mean() const { return m_count ? m_sum / double(m_count) : 0; }
    // The value below which the fraction q (0..1) of all values lies.
    double quantile(double q) const;
    const std::array<quint32, BucketCount> &buckets() const { return m_buckets; }
    static double bucketLowerMs(int bucket);

private:
    std::array<quint32, BucketCount> m_buckets{};
    qint64 m_count = 0;
    double m_sum = 0;
    double m_min = 0;
    double m_max = 0;
};

// ISO 8601 to the millisecond with the offset from UTC, "2026-12-30T18:10:43.123+01:00" (also
// "+00:00", never "Z").
QString wallClockWithOffset(const QDateTime &time);

// What a run was played against, for the report's reader: the settings as they are when the
// report is read, the play list last loaded and the program's version. Empty texts and negative
// numbers are unknown and left out of the report.
struct RunContext
{
    QString server;
    int port = -1;
    int intervalSeconds = -1;
    int waitForAcknowledgement = -1; // 0 timed, 1 waits for each "*"
    QString playListPath;
    qint64 playListBytes = -1;
    QString programVersion;
};

// The figures of one run, for operators and automation: what was played, sent and
// acknowledged, how long acknowledgements took (from the write of a line to the next "*"), how
// well the ticks kept their schedule, and how long the link was down. Kept as the run goes,
// O(1) per event, from the runner's line outcomes (the latency is the runner's measurement);
// it adds nothing to the status pane or the event log. Owned by the play session, read on the
// GUI thread; it cannot fail.
class RunReport
{
public:
    using Clock = std::chrono::steady_clock;

    RunReport();

    // What became of a line, its follow-up or a "*" (see LineOutcome).
    void take(const LineOutcome &outcome);
    void tickLateness(qint64 latenessUs);
    void connectionChanged(bool connected);
    void setPlayPosition(int line, int lines);

    qint64 linesPlayed() const { return m_linesPlayed; }
    // A line counts as sent when it and its follow-up, if it has one, went out.
    qint64 linesSent() const { return m_linesSent; }
    qint64 linesNotSent() const { return m_linesNotSent; }
    qint64 linesNotConnected() const { return m_linesNotConnected; }
    qint64 linesMissed() const { return m_linesMissed; }
    // Lines the schedule called for: handed to the link, due while it was down, or skipped by
    // a late tick.
    qint64 linesDue() const { return m_linesPlayed + m_linesNotConnected + m_linesMissed; }
    qint64 commandsSent() const { return m_commandsSent; }
    qint64 commandsNotSent() const { return m_commandsNotSent; }
    qint64 followUpsSent() const { return m_followUpsPlayed; }
    qint64 acknowledgements() const { return m_acknowledgements; }
    qint64 linesAcknowledged() const { return m_linesAcknowledged; }
    qint64 linesAwaitingAcknowledgement() const { return m_linesWaiting; }
    // Waits for "*" that ran out (an acknowledgement timeout set): each line given up on.
    qint64 acknowledgementTimeouts() const { return m_acknowledgementTimeouts; }
    qint64 reconnects() const { return m_reconnects; }
    double disconnectedMs() const;
    const LogHistogram &acknowledgementLatency() const { return m_latency; }
    const LogHistogram &tickDeviation() const { return m_tickDeviation; }
    int playPosition() const { return m_position; }
    int playListLines() const { return m_lines; }

    // Every line due went out (no tick found the link down or came too late, no send failed)
    // and, where it waited for one, was acknowledged (no wait for "*" timed out).
    bool allSent() const;

    // The layout of toJson() and toKeyValueText(); raised when a field changes its meaning,
    // never for a field added.
    static constexpr int FormatVersion = 1;

    void setContext(const RunContext &context) { m_context = context; }
    const RunContext &context() const { return m_context; }
    // When the figures began to be kept, on the wall clock.
    QDateTime startedAt() const { return m_startedAt; }
    double durationMs() const;
    // Lines handed to the link per minute of the run so far.
    double linesPerMinute() const;

    QJsonObject toJson() const;
    // "key=value" lines, the same fields under the same names as toJson() (a field of a nested
    // object as "object.field"), in the order of their names, for the clipboard.
    QString toKeyValueText() const;
    // A distribution's figure as precise as the histogram can tell it: three significant
    // digits (one bucket is about 2 % wide), never finer than a microsecond.
    static double roundedMs(double ms);

private:
    qint64 m_linesPlayed = 0;
    qint64 m_linesSent = 0;
    qint64 m_linesNotSent = 0;
    qint64 m_linesNotConnected = 0;
    qint64 m_linesMissed = 0;
    qint64 m_commandsSent = 0;
    qint64 m_commandsNotSent = 0;
    qint64 m_followUpsPlayed = 0;
    qint64 m_acknowledgements = 0;
    qint64 m_linesAcknowledged = 0;
    qint64 m_linesWaiting = 0;
    qint64 m_reconnects = 0;
    qint64 m_acknowledgementTimeouts = 0;
    bool m_lastLineSent = false; // the line played last went out and counts as sent
    LogHistogram m_latency;
    LogHistogram m_tickDeviation;
    bool m_connected = false;
    bool m_everConnected = false;
    Clock::time_point m_downSince;
    Clock::duration m_downTotal{};
    int m_position = 0;
    int m_lines = 0;
    RunContext m_context;
    QDateTime m_startedAt;
    Clock::time_point m_startedClock;
};
