#include "run_report.h"

#include <algorithm>
#include <cmath>
#include <utility>

void LogHistogram::add(double ms)
{
    if (m_count == 0 || ms < m_min)
        m_min = ms;
    if (m_count == 0 || ms > m_max)
        m_max = ms;
    ++m_count;
    int bucket = 0;
    if (ms > SmallestMs)
        bucket = int(std::log2(ms / SmallestMs) * BucketsPerOctave);
    ++m_buckets[size_t(std::clamp(bucket, 0, BucketCount - 1))];
}

void LogHistogram::merge(const LogHistogram &other)
{
    if (other.m_count == 0)
        return;
    if (m_count == 0 || other.m_min < m_min)
        m_min = other.m_min;
    if (m_count == 0 || other.m_max > m_max)
        m_max = other.m_max;
    m_count += other.m_count;
    for (size_t i = 0; i < m_buckets.size(); ++i)
        m_buckets[i] += other.m_buckets[i];
}

double LogHistogram::bucketLowerMs(int bucket)
{
    return SmallestMs * std::exp2(double(bucket) / BucketsPerOctave);
}

double LogHistogram::quantile(double q) const
{
    if (m_count == 0)
        return 0;
    const double rank = std::clamp(q, 0.0, 1.0) * double(m_count);
    double seen = 0;
    for (int i = 0; i < BucketCount; ++i) {
        const double inBucket = m_buckets[size_t(i)];
        if (inBucket == 0 || seen + inBucket < rank) {
            seen += inBucket;
            continue;
        }
        // Spread evenly over the bucket, and never outside what was seen.
        const double lower = bucketLowerMs(i);
        const double upper = bucketLowerMs(i + 1);
        const double value = lower + (upper - lower) * ((rank - seen) / inBucket);
        return std::clamp(value, m_min, m_max);
    }
    return m_max;
}

RunReport::RunReport() : m_downSince(Clock::now()) {}

void RunReport::take(const LineOutcome &outcome)
{
    switch (outcome.kind) {
    case LineOutcome::Kind::Sent:
        ++m_linesPlayed;
        ++m_linesSent;
        ++m_commandsSent;
        m_lastLineSent = true;
        if (outcome.waitsForAcknowledgement)
            ++m_linesWaiting;
        break;
    case LineOutcome::Kind::NotSent:
        ++m_linesPlayed;
        ++m_linesNotSent;
        ++m_commandsNotSent;
        m_lastLineSent = false;
        break;
    case LineOutcome::Kind::FollowUpSent:
        ++m_followUpsPlayed;
        ++m_commandsSent;
        break;
    case LineOutcome::Kind::FollowUpNotSent:
        ++m_followUpsPlayed;
        ++m_commandsNotSent;
        // The line went out but its follow-up did not: the line was not sent whole.
        if (std::exchange(m_lastLineSent, false)) {
            --m_linesSent;
            ++m_linesNotSent;
        }
        break;
    case LineOutcome::Kind::Acknowledged:
        ++m_acknowledgements;
        if (outcome.latencyUs < 0)
            return;
        m_latency.add(double(outcome.latencyUs) / 1000.0);
        if (m_linesWaiting > 0) {
            --m_linesWaiting;
            ++m_linesAcknowledged;
        }
        break;
    case LineOutcome::Kind::NotConnected:
        ++m_linesNotConnected;
        break;
    case LineOutcome::Kind::Missed:
        m_linesMissed += outcome.missed;
        break;
    case LineOutcome::Kind::AcknowledgementTimedOut:
        ++m_acknowledgementTimeouts;
        // The line waits no more; it counts as timed out, not as awaiting.
        if (m_linesWaiting > 0)
            --m_linesWaiting;
        break;
    }
}

void RunReport::tickLateness(qint64 latenessUs)
{
    m_tickDeviation.add(std::abs(double(latenessUs)) / 1000.0);
}

void RunReport::connectionChanged(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    const auto now = Clock::now();
    if (connected) {
        m_downTotal += now - m_downSince;
        if (m_everConnected)
            ++m_reconnects;
        m_everConnected = true;
    } else {
        m_downSince = now;
    }
}

void RunReport::setPlayPosition(int line, int lines)
{
    m_position = line;
    m_lines = lines;
}

double RunReport::disconnectedMs() const
{
    auto total = m_downTotal;
    if (!m_connected)
        total += Clock::now() - m_downSince;
    return std::chrono::duration<double, std::milli>(total).count();
}

bool RunReport::allSent() const
{
    return m_linesNotSent == 0 && m_linesNotConnected == 0 && m_linesMissed == 0 &&
           m_linesSent == m_linesPlayed && m_linesWaiting == 0 && m_acknowledgementTimeouts == 0;
}

namespace {

QJsonObject distribution(const LogHistogram &histogram, bool withTail)
{
    QJsonObject object{{QStringLiteral("count"), double(histogram.count())},
                       {QStringLiteral("min"), histogram.min()},
                       {QStringLiteral("median"), histogram.quantile(0.5)},
                       {QStringLiteral("max"), histogram.max()}};
    if (withTail) {
        object.insert(QStringLiteral("p95"), histogram.quantile(0.95));
        object.insert(QStringLiteral("p99"), histogram.quantile(0.99));
    }
    return object;
}

QString number(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

QJsonObject RunReport::toJson() const
{
    return QJsonObject{
        {QStringLiteral("linesPlayed"), double(m_linesPlayed)},
        {QStringLiteral("linesSent"), double(m_linesSent)},
        {QStringLiteral("linesNotSent"), double(m_linesNotSent)},
        {QStringLiteral("linesDueNotConnected"), double(m_linesNotConnected)},
        {QStringLiteral("linesMissed"), double(m_linesMissed)},
        {QStringLiteral("linesDue"), double(linesDue())},
        {QStringLiteral("commandsSent"), double(m_commandsSent)},
        {QStringLiteral("commandsNotSent"), double(m_commandsNotSent)},
        {QStringLiteral("followUpsSent"), double(m_followUpsPlayed)},
        {QStringLiteral("acknowledgements"), double(m_acknowledgements)},
        {QStringLiteral("linesAcknowledged"), double(m_linesAcknowledged)},
        {QStringLiteral("linesAwaitingAcknowledgement"), double(m_linesWaiting)},
        {QStringLiteral("acknowledgementLatencyMs"), distribution(m_latency, true)},
        {QStringLiteral("tickDeviationMs"), distribution(m_tickDeviation, false)},
        {QStringLiteral("reconnects"), double(m_reconnects)},
        {QStringLiteral("ackTimeouts"), double(m_acknowledgementTimeouts)},
        {QStringLiteral("disconnectedMs"), disconnectedMs()},
        {QStringLiteral("playPosition"), m_position},
        {QStringLiteral("playListLines"), m_lines},
        {QStringLiteral("allSent"), allSent()},
    };
}

QString RunReport::toKeyValueText() const
{
    QString text;
    const auto line = [&text](const QString &key, const QString &value) {
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    };
    line(QStringLiteral("lines_played"), QString::number(m_linesPlayed));
    line(QStringLiteral("lines_sent"), QString::number(m_linesSent));
    line(QStringLiteral("lines_not_sent"), QString::number(m_linesNotSent));
    line(QStringLiteral("lines_due_not_connected"), QString::number(m_linesNotConnected));
    line(QStringLiteral("lines_missed"), QString::number(m_linesMissed));
    line(QStringLiteral("lines_due"), QString::number(linesDue()));
    line(QStringLiteral("commands_sent"), QString::number(m_commandsSent));
    line(QStringLiteral("commands_not_sent"), QString::number(m_commandsNotSent));
    line(QStringLiteral("follow_ups_sent"), QString::number(m_followUpsPlayed));
    line(QStringLiteral("acknowledgements"), QString::number(m_acknowledgements));
    line(QStringLiteral("lines_acknowledged"), QString::number(m_linesAcknowledged));
    line(QStringLiteral("lines_awaiting_acknowledgement"), QString::number(m_linesWaiting));
    line(QStringLiteral("ack_latency_count"), QString::number(m_latency.count()));
    line(QStringLiteral("ack_latency_min_ms"), number(m_latency.min()));
    line(QStringLiteral("ack_latency_median_ms"), number(m_latency.quantile(0.5)));
    line(QStringLiteral("ack_latency_p95_ms"), number(m_latency.quantile(0.95)));
    line(QStringLiteral("ack_latency_p99_ms"), number(m_latency.quantile(0.99)));
    line(QStringLiteral("ack_latency_max_ms"), number(m_latency.max()));
    line(QStringLiteral("tick_deviation_median_ms"), number(m_tickDeviation.quantile(0.5)));
    line(QStringLiteral("tick_deviation_max_ms"), number(m_tickDeviation.max()));
    line(QStringLiteral("reconnects"), QString::number(m_reconnects));
    line(QStringLiteral("ack_timeouts"), QString::number(m_acknowledgementTimeouts));
    line(QStringLiteral("disconnected_ms"), number(disconnectedMs()));
    line(QStringLiteral("play_position"), QStringLiteral("%1 of %2").arg(m_position).arg(m_lines));
    line(QStringLiteral("all_sent"), allSent() ? QStringLiteral("true") : QStringLiteral("false"));
    return text;
}
