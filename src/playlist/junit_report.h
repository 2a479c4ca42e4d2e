#pragma once

#include "playlist/run_verdict.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The run's verdict as JUnit XML, the shape CI systems show as a test suite: one <testsuites>
// with one <testsuite>, one <testcase> for the run as a whole, one per threshold (a
// threshold not asked for is <skipped>) and, in a run of several feeds, one per feed ("feed K",
// class name Brevanto_DI.feeds), each failure carrying its figures in message and
// text, and the run report's key=value lines as the suite's <system-out>. docs/junit.xsd
// describes what it writes. Pure: it builds bytes and cannot fail.
namespace JunitReport {

// startedAt in UTC; time: the run's length in seconds.
QByteArray toXml(const RunVerdict &verdict, const QDateTime &startedAt, double time,
                 const QString &systemOut);

} // namespace JunitReport
