// The run report under any sequence of outcomes, ticks and link changes: its JSON parses back,
// every count is the one an independent tally of the same sequence gives, the counts add up,
// and the clipboard text (the JSON's keys, one a line) says the same.

#include "fuzz_support.h"

#include "playlist/run_report.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <map>

namespace {

struct Tally
{
    qint64 played = 0, sent = 0, notSent = 0, notConnected = 0, missed = 0;
    qint64 commandsSent = 0, commandsNotSent = 0, followUps = 0;
    qint64 acks = 0, latencies = 0, waiting = 0, acknowledged = 0, timeouts = 0;
    bool lastSent = false;
};

qint64 latencyOf(Fuzz::Reader &in)
{
    // -1 (nobody waited) often, else anything from 0 µs to about an hour and a quarter.
    const uint8_t b = in.byte();
    if (b < 64)
        return -1;
    qint64 us = 0;
    for (int i = 0; i < 4; ++i)
        us = (us << 8) | in.byte();
    return us;
}

void apply(Fuzz::Reader &in, RunReport &report, Tally &t)
{
    const uint8_t op = in.byte() % 11;
    LineOutcome outcome;
    outcome.line = in.byte();
    switch (op) {
    case 0:
        outcome.kind = LineOutcome::Kind::Sent;
        outcome.waitsForAcknowledgement = in.byte() & 1;
        ++t.played, ++t.sent, ++t.commandsSent;
        t.waiting += outcome.waitsForAcknowledgement;
        t.lastSent = true;
        break;
    case 1:
        outcome.kind = LineOutcome::Kind::NotSent;
        ++t.played, ++t.notSent, ++t.commandsNotSent;
        t.lastSent = false;
        break;
    case 2:
        outcome.kind = LineOutcome::Kind::FollowUpSent;
        outcome.followUpCommand = 200 + (in.byte() & 1);
        ++t.followUps, ++t.commandsSent;
        break;
    case 3:
        outcome.kind = LineOutcome::Kind::FollowUpNotSent;
        outcome.followUpCommand = 200 + (in.byte() & 1);
        ++t.followUps, ++t.commandsNotSent;
        if (t.lastSent)
            --t.sent, ++t.notSent;
        t.lastSent = false;
        break;
    case 4:
        outcome.kind = LineOutcome::Kind::Acknowledged;
        outcome.latencyUs = latencyOf(in);
        ++t.acks;
        if (outcome.latencyUs >= 0) {
            ++t.latencies;
            if (t.waiting > 0)
                --t.waiting, ++t.acknowledged;
        }
        break;
    case 5:
        outcome.kind = LineOutcome::Kind::NotConnected;
        ++t.notConnected;
        break;
    case 6:
        outcome.kind = LineOutcome::Kind::Missed;
        outcome.missed = in.byte();
        t.missed += outcome.missed;
        break;
    case 7:
        outcome.kind = LineOutcome::Kind::AcknowledgementTimedOut;
        outcome.timeoutMs = qint64(in.byte()) * 100;
        ++t.timeouts;
        if (t.waiting > 0)
            --t.waiting;
        break;
    case 8:
        report.tickLateness((qint64(in.byte()) - 128) * qint64(in.byte()) * 1000);
        return;
    case 9:
        report.connectionChanged(in.byte() & 1);
        return;
    default:
        report.setPlayPosition(in.byte(), in.byte());
        return;
    }
    report.take(outcome);
}

std::map<QString, QString> keyValues(const QString &text)
{
    std::map<QString, QString> values;
    FUZZ_CHECK(text.endsWith(QLatin1Char('\n')));
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        FUZZ_CHECK(eq > 0);
        FUZZ_CHECK(values.emplace(line.left(eq), line.mid(eq + 1)).second);
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Reader in(data, size);
    RunReport report;
    Tally t;
    while (!in.atEnd())
        apply(in, report, t);

    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QJsonDocument(report.toJson()).toJson(), &error);
    FUZZ_CHECK_EQ(int(error.error), int(QJsonParseError::NoError));
    FUZZ_CHECK(doc.isObject());
    const QJsonObject json = doc.object();
    const auto count = [&json](const char *key) {
        const QJsonValue value = json.value(QLatin1String(key));
        FUZZ_CHECK(value.isDouble());
        return qint64(value.toDouble());
    };
    FUZZ_CHECK_EQ(count("linesPlayed"), t.played);
    FUZZ_CHECK_EQ(count("linesSent"), t.sent);
    FUZZ_CHECK_EQ(count("linesNotSent"), t.notSent);
    FUZZ_CHECK_EQ(count("linesDueNotConnected"), t.notConnected);
    FUZZ_CHECK_EQ(count("linesMissed"), t.missed);
    FUZZ_CHECK_EQ(count("commandsSent"), t.commandsSent);
    FUZZ_CHECK_EQ(count("commandsNotSent"), t.commandsNotSent);
    FUZZ_CHECK_EQ(count("followUpsSent"), t.followUps);
    FUZZ_CHECK_EQ(count("acknowledgements"), t.acks);
    FUZZ_CHECK_EQ(count("linesAcknowledged"), t.acknowledged);
    FUZZ_CHECK_EQ(count("linesAwaitingAcknowledgement"), t.waiting);
    FUZZ_CHECK_EQ(count("ackTimeouts"), t.timeouts);

    // The counts add up: every line played was sent or not, every command played went out or
    // not, and the lines due are those played, found the link down or skipped.
    FUZZ_CHECK_EQ(count("linesSent") + count("linesNotSent"), count("linesPlayed"));
    FUZZ_CHECK_EQ(count("commandsSent") + count("commandsNotSent"),
                  count("linesPlayed") + count("followUpsSent"));
    FUZZ_CHECK_EQ(count("linesDue"),
                  count("linesPlayed") + count("linesDueNotConnected") + count("linesMissed"));
    FUZZ_CHECK(count("linesSent") >= 0 && count("linesAwaitingAcknowledgement") >= 0);
    const bool allSent =
        t.notSent == 0 && t.notConnected == 0 && t.missed == 0 && t.waiting == 0 && t.timeouts == 0;
    FUZZ_CHECK(json.value(QLatin1String("allSent")).isBool());
    FUZZ_CHECK_EQ(json.value(QLatin1String("allSent")).toBool(), allSent);

    const QJsonObject latency = json.value(QLatin1String("acknowledgementLatencyMs")).toObject();
    FUZZ_CHECK_EQ(qint64(latency.value(QLatin1String("count")).toDouble(-1)), t.latencies);
    for (const char *key : {"min", "median", "p95", "p99", "max"})
        FUZZ_CHECK(latency.contains(QLatin1String(key)));
    if (t.latencies > 0) {
        const double lo = latency.value(QLatin1String("min")).toDouble();
        const double mid = latency.value(QLatin1String("median")).toDouble();
        const double hi = latency.value(QLatin1String("max")).toDouble();
        // The median is a bucket's estimate (32 buckets an octave, about 2 % wide) shown to
        // three significant figures, so it may stray that far past the exact ends.
        FUZZ_CHECK(lo * 0.97 <= mid && mid <= hi * 1.03);
    }

    // The clipboard text: one key a line, the JSON's keys, and its counts are the JSON's.
    const std::map<QString, QString> text = keyValues(report.toKeyValueText());
    for (const char *key :
         {"linesPlayed", "linesSent", "linesNotSent", "linesMissed", "linesDue", "commandsSent",
          "commandsNotSent", "followUpsSent", "acknowledgements", "linesAcknowledged",
          "linesAwaitingAcknowledgement", "ackTimeouts", "reconnects", "linesDueNotConnected"}) {
        const auto found = text.find(QLatin1String(key));
        FUZZ_CHECK(found != text.end());
        bool ok = false;
        FUZZ_CHECK_EQ(qint64(found->second.toDouble(&ok)), count(key));
        FUZZ_CHECK(ok);
    }
    FUZZ_CHECK_EQ(text.at(QStringLiteral("allSent")),
                  allSent ? QStringLiteral("true") : QStringLiteral("false"));
    return 0;
}
