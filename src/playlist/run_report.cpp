#include "run_report.h"

#include <QJsonValue>
#include <QLocale>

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
    m_sum += ms;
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

QString wallClockWithOffset(const QDateTime &time)
{
    // Written out, since Qt writes "Z" for UTC.
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

RunReport::RunReport()
    : m_downSince(Clock::now()), m_startedAt(QDateTime::currentDateTime()),
      m_startedClock(m_downSince)
{
}

double RunReport::durationMs() const
{
    return std::chrono::duration<double, std::milli>(Clock::now() - m_startedClock).count();
}

double RunReport::linesPerMinute() const
{
    const double minutes = durationMs() / 60000.0;
    return minutes > 0 ? double(m_linesPlayed) / minutes : 0;
}

double RunReport::roundedMs(double ms)
{
    if (!(ms > 0) || !std::isfinite(ms))
        return ms;
    const int decimals = std::min(3, 3 - int(std::ceil(std::log10(ms))));
    const double scale = std::pow(10.0, decimals);
    return std::round(ms * scale) / scale;
}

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

// To the microsecond the clock measured.
double microseconds(double ms)
{
    return std::round(ms * 1000.0) / 1000.0;
}

QJsonObject distribution(const LogHistogram &histogram, bool withTail)
{
    // The smallest and largest are kept exactly, the quantiles only to a bucket.
    QJsonObject object{{QStringLiteral("count"), double(histogram.count())},
                       {QStringLiteral("min"), microseconds(histogram.min())},
                       {QStringLiteral("median"), RunReport::roundedMs(histogram.quantile(0.5))},
                       {QStringLiteral("mean"), microseconds(histogram.mean())},
                       {QStringLiteral("max"), microseconds(histogram.max())}};
    if (withTail) {
        object.insert(QStringLiteral("p95"), RunReport::roundedMs(histogram.quantile(0.95)));
        object.insert(QStringLiteral("p99"), RunReport::roundedMs(histogram.quantile(0.99)));
    }
    return object;
}

QString wallClock(const QDateTime &time)
{
    return wallClockWithOffset(time);
}

QString keyValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return QString();
    }
}

void appendKeyValues(QString &text, const QString &prefix, const QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isObject()) {
            appendKeyValues(text, prefix + it.key() + QLatin1Char('.'), it.value().toObject());
            continue;
        }
        // A text is one line on the clipboard, whatever it holds.
        QString value = keyValue(it.value());
        value.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '));
        text += prefix + it.key() + QLatin1Char('=') + value + QLatin1Char('\n');
    }
}

} // namespace

QJsonObject RunReport::toJson() const
{
    QJsonObject json{
        {QStringLiteral("version"), FormatVersion},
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
        {QStringLiteral("disconnectedMs"), microseconds(disconnectedMs())},
        {QStringLiteral("playPosition"), m_position},
        {QStringLiteral("playListLines"), m_lines},
        {QStringLiteral("allSent"), allSent()},
        {QStringLiteral("startedAt"), wallClock(m_startedAt)},
        {QStringLiteral("endedAt"), wallClock(QDateTime::currentDateTime())},
        {QStringLiteral("durationMs"), microseconds(durationMs())},
        {QStringLiteral("linesPerMinute"), std::round(linesPerMinute() * 100.0) / 100.0},
    };
    const RunContext &c = m_context;
    if (!c.server.isEmpty())
        json.insert(QStringLiteral("server"), c.server);
    if (c.port >= 0)
        json.insert(QStringLiteral("port"), c.port);
    if (c.intervalSeconds >= 0)
        json.insert(QStringLiteral("intervalSeconds"), c.intervalSeconds);
    if (c.waitForAcknowledgement >= 0)
        json.insert(QStringLiteral("waitForAcknowledgement"), c.waitForAcknowledgement == 1);
    if (!c.playListPath.isEmpty())
        json.insert(QStringLiteral("playListPath"), c.playListPath);
    if (c.playListBytes >= 0)
        json.insert(QStringLiteral("playListBytes"), double(c.playListBytes));
    if (!c.programVersion.isEmpty())
        json.insert(QStringLiteral("programVersion"), c.programVersion);
    return json;
}

QString RunReport::toKeyValueText() const
{
    QString text;
    appendKeyValues(text, QString(), toJson());
    return text;
}
