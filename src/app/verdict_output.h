#pragma once

#include "app/rehearsal_options.h"

#include <QDateTime>
#include <QList>

class RunReport;

// The end of a run held to a verdict (thresholds or --junit): each broken threshold said on
// standard error with its figures, the JUnit file written. Returns the exit status: 4 when the
// JUnit file could not be written, 6 when a threshold was broken, 3 when the play list could not
// be read or, with --junit, the run as a whole failed (a line due not sent or not
// acknowledged), else 0. Thresholds kept with no --junit give 0 however many lines failed.
// Status 3 is said on standard error unless the run report has said it (shortfallSaid).
// feeds: every feed's report, feed 1 first (one for a single-feed run); the verdict judges them
// together (see RunVerdict) and the JUnit file's <system-out> holds feed 1's figures.
int finishVerdict(const QList<const RunReport *> &feeds, const RehearsalOptions &options,
                  bool playListLoaded, const QDateTime &startedAt, double seconds,
                  bool shortfallSaid);
