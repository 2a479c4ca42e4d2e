/*
 * Turns the finished reports of a run into an exit status, with the reasons on standard error. The
 * JUnit file is written before the thresholds decide the status, so a run that broke one still
 * leaves its file behind.
 */
#include "verdict_output.h"

#include "app/command_line.h"
#include "platform/safe_write.h"
#include "playlist/junit_report.h"
#include "playlist/run_report.h"
#include "playlist/run_verdict.h"

#include <cstdio>

namespace {

void printError(const QString &text)
{
    std::fputs((commandLineError(text) + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

int finishVerdict(const QList<const RunReport *> &feeds, const RehearsalOptions &options,
                  bool playListLoaded, const QDateTime &startedAt, double seconds,
                  bool shortfallSaid)
{
    // feeds must hold at least one report: constFirst() has nothing to return from an empty list.
    const RunReport &report = *feeds.constFirst();
    const RunVerdict verdict(feeds, options.thresholds, playListLoaded);
    for (const QString &line : verdict.brokenThresholds())
        printError(line);
    if (!options.junitFile.isEmpty()) {
        QString why;
        const QByteArray xml =
            JunitReport::toXml(verdict, startedAt, seconds, report.toKeyValueText());
        if (!writeFileSafely(options.junitFile, xml, &why)) {
            printError(QStringLiteral("cannot write the JUnit file to %1: %2")
                           .arg(options.junitFile, why));
            return 4;
        }
    }
    // A broken threshold outranks a failed run: with both, the status is 6 and the failure is not
    // printed below.
    if (verdict.thresholdBroken())
        return 6;
    // Thresholds judge the lines; a list that never played passes none of them.
    if (playListLoaded && (options.junitFile.isEmpty() || verdict.runPassed()))
        return 0;
    if (!shortfallSaid)
        printError(QStringLiteral("exit status 3: the run failed: ") +
                   verdict.checks().constFirst().figures);
    return 3;
}
