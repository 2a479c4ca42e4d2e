#include "run_report_wiring.h"

#include "playlist_runner.h"
#include "run_report.h"

std::vector<QMetaObject::Connection> connectRunnerToReport(PlayListRunner &runner,
                                                           RunReport &report, QObject *context)
{
    RunReport *target = &report;
    return {
        QObject::connect(&runner, &PlayListRunner::ticked, context,
                         [target](qint64 latenessUs) { target->tickLateness(latenessUs); }),
        QObject::connect(&runner, &PlayListRunner::linePlayed, context,
                         [target](bool waits) { target->linePlayed(waits); }),
        QObject::connect(&runner, &PlayListRunner::lineDueNotConnected, context,
                         [target] { target->lineDueNotConnected(); }),
        QObject::connect(&runner, &PlayListRunner::ticksMissed, context,
                         [target](qint64 count) { target->ticksMissed(count); }),
        QObject::connect(&runner, &PlayListRunner::followUpPlayed, context,
                         [target] { target->followUpPlayed(); }),
        QObject::connect(&runner, &PlayListRunner::acknowledgementTaken, context,
                         [target] { target->acknowledgementReceived(); }),
        QObject::connect(&runner, &PlayListRunner::positionChanged, context,
                         [target](int line, int lines) { target->setPlayPosition(line, lines); }),
    };
}
