/*
 * Binds the connectRunnerEvents template to RunReport, whose definition the header only
 * forward-declares.
 */
#include "run_report_wiring.h"

#include "run_report.h"

std::vector<QMetaObject::Connection> connectRunnerToReport(PlayListRunner &runner,
                                                           RunReport &report, QObject *context)
{
    return connectRunnerEvents(runner, &report, context);
}
