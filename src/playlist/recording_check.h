#pragma once

#include <QString>
#include <QStringList>

class QTextStream;
class RecordedRun;

// What --check says about a recording: how many commands, the span, the smallest and largest
// gaps, and the --speed that gives the server at least a given gap between commands (100 ms and
// 1000 ms unless one is asked for). Reads only; no network.
namespace RecordingCheck {

// The speed at which the smallest gap lasts minGapMs; 0 when two commands share a time (no
// speed spaces them), -1 when there is no gap at all (fewer than two commands).
double speedFor(const RecordedRun &run, qint64 minGapMs);

// Prints the check of the recording at paths to out (as JSON with json). Exit status: 0 nothing
// to report, 1 warnings (lines ignored, clock steps, commands recorded at the same time), 2 the
// files cannot be read or hold no recording.
int checkFiles(const QStringList &paths, bool json, qint64 minGapMs, QTextStream &out);

} // namespace RecordingCheck
