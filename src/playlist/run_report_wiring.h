#pragma once

#include <QMetaObject>
#include <vector>

class PlayListRunner;
class QObject;
class RunReport;

// Feeds a run report from the runner's signals while context lives. The link's own signals
// (sent, not sent, connection) are wired by whoever owns the link. Returns the connections,
// so that a caller can take the report off again.
std::vector<QMetaObject::Connection> connectRunnerToReport(PlayListRunner &runner,
                                                           RunReport &report, QObject *context);
