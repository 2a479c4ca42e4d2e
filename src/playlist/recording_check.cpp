#include "recording_check.h"

#include "playlist/recorded_run.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <limits>

namespace {

struct Gaps
{
    qint64 smallestUs = -1;
    qint64 largestUs = -1;
    qsizetype smallestBefore = 0; // the command (from 1) after the smallest gap
    qsizetype largestBefore = 0;
};

Gaps gapsOf(const RecordedRun &run)
{
    Gaps gaps;
    const auto &commands = run.commands();
    for (qsizetype i = 1; i < commands.size(); ++i) {
        const qint64 gap = commands.at(i).offsetUs - commands.at(i - 1).offsetUs;
        if (gaps.smallestUs < 0 || gap < gaps.smallestUs) {
            gaps.smallestUs = gap;
            gaps.smallestBefore = i + 1;
        }
        if (gap > gaps.largestUs) {
            gaps.largestUs = gap;
            gaps.largestBefore = i + 1;
        }
    }
    return gaps;
}

// Milliseconds below a second, seconds below a minute, h:mm:ss.zzz above.
QString milliseconds(qint64 us)
{
    if (us < 1000000)
        return QString::number(double(us) / 1000, 'f', 3) + QStringLiteral(" ms");
    if (us < 60000000)
        return QString::number(double(us) / 1000000, 'f', 3) + QStringLiteral(" s");
    const qint64 ms = us / 1000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString speedText(double speed)
{
    if (speed < 0)
        return QStringLiteral("any --speed");
    if (speed == 0)
        return QStringLiteral("no --speed (two commands were recorded at the same time)");
    return QStringLiteral("--speed ") + QString::number(speed, 'g', 6) + QStringLiteral(" or less");
}

} // namespace

double RecordingCheck::speedFor(const RecordedRun &run, qint64 minGapMs)
{
    const Gaps gaps = gapsOf(run);
    if (gaps.smallestUs < 0)
        return -1;
    return double(gaps.smallestUs) / (double(minGapMs) * 1000);
}

int RecordingCheck::checkFiles(const QStringList &paths, bool json, qint64 minGapMs,
                               QTextStream &out)
{
    RecordedRun run;
    QString error;
    if (!run.load(paths, &error)) {
        if (json)
            out << QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson();
        else
            out << error << '\n';
        return 2;
    }
    const Gaps gaps = gapsOf(run);
    const qint64 spanUs = run.commands().constLast().offsetUs;
    const QList<qint64> asked = minGapMs > 0 ? QList<qint64>{minGapMs} : QList<qint64>{100, 1000};
    const bool warnings = run.ignoredLines() > 0 || run.clockSteps() > 0 || gaps.smallestUs == 0;
    const QString format = run.format() == RecordedRun::Format::Trace ? QStringLiteral("trace")
                                                                      : QStringLiteral("event log");

    if (json) {
        QJsonArray speeds;
        for (const qint64 ms : asked) {
            const double speed = speedFor(run, ms);
            speeds.append(QJsonObject{{QStringLiteral("minGapMs"), double(ms)},
                                      {QStringLiteral("speed"), speed < 0 ? QJsonValue() : speed}});
        }
        const QJsonObject result{
            {QStringLiteral("recording"), format},
            {QStringLiteral("commands"), double(run.commands().size())},
            {QStringLiteral("spanMs"), double(spanUs) / 1000},
            {QStringLiteral("smallestGapMs"),
             gaps.smallestUs < 0 ? QJsonValue() : double(gaps.smallestUs) / 1000},
            {QStringLiteral("largestGapMs"),
             gaps.largestUs < 0 ? QJsonValue() : double(gaps.largestUs) / 1000},
            {QStringLiteral("followUpsSkipped"), double(run.skippedFollowUps())},
            {QStringLiteral("linesIgnored"), double(run.ignoredLines())},
            {QStringLiteral("clockChanges"), double(run.clockChanges())},
            {QStringLiteral("clockSteps"), double(run.clockSteps())},
            {QStringLiteral("speeds"), speeds},
        };
        out << QJsonDocument(result).toJson();
        return warnings ? 1 : 0;
    }

    out << paths.join(QStringLiteral(", ")) << QStringLiteral(": a recording (") << format
        << QStringLiteral("), ") << run.commands().size() << QStringLiteral(" commands over ")
        << milliseconds(spanUs) << '\n';
    if (gaps.smallestUs >= 0) {
        out << QStringLiteral("  smallest gap ") << milliseconds(gaps.smallestUs)
            << QStringLiteral(" (before command ") << gaps.smallestBefore << QStringLiteral(")\n");
        out << QStringLiteral("  largest gap ") << milliseconds(gaps.largestUs)
            << QStringLiteral(" (before command ") << gaps.largestBefore << QStringLiteral(")\n");
    }
    if (run.skippedFollowUps() > 0)
        out << QStringLiteral("  follow-ups skipped (the replay makes its own): ")
            << run.skippedFollowUps() << '\n';
    if (run.clockChanges() > 0)
        out << QStringLiteral("  daylight saving changes allowed for: ") << run.clockChanges()
            << '\n';
    if (run.clockSteps() > 0)
        out << QStringLiteral("  warning: the clock went back more than an hour ")
            << run.clockSteps() << QStringLiteral(" times (counted as no gap)\n");
    if (run.ignoredLines() > 0)
        out << QStringLiteral("  warning: lines ignored (neither stamped nor a record): ")
            << run.ignoredLines() << '\n';
    for (const qint64 ms : asked)
        out << QStringLiteral("  at least ") << ms << QStringLiteral(" ms between commands: ")
            << speedText(speedFor(run, ms)) << '\n';
    return warnings ? 1 : 0;
}
