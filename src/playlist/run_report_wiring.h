#pragma once

#include "playlist_runner.h"

#include <QMetaObject>
#include <QObject>
#include <vector>

class RunReport;

// Feeds anything that follows a run (the run report, the play list window's table) from the
// runner's signals while context lives. The sink has the run report's functions for them:
// tickLateness, linePlayed, lineDueNotConnected, ticksMissed, followUpPlayed,
// acknowledgementReceived and setPlayPosition. The link's own signals (sent, not sent,
// connection) are wired by whoever owns the link. Returns the connections, so that a caller
// can take the sink off again.
template <typename Sink>
std::vector<QMetaObject::Connection> connectRunnerEvents(PlayListRunner &runner, Sink *target,
                                                         QObject *context)
{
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

std::vector<QMetaObject::Connection> connectRunnerToReport(PlayListRunner &runner,
                                                           RunReport &report, QObject *context);
