#pragma once

#include "safe_write.h"

// The error code a test asked this step of the next safe write to fail with (failNextSafeWrite),
// once; 0 otherwise. Shared by both platforms' safe write.
int injectedFailure(SafeWriteStep step);

// The file a safe write replaces: a link's target (the link itself stays), else the name given.
QString safeWriteTarget(const QString &fileName);

// A temporary file of a safe write that has not been touched for this long is what a crash
// left behind; a write under way renames its own within moments.
inline constexpr qint64 StaleTemporarySeconds = 60;

// Whether name is one of the safe write's temporary names for targetName: the name, a dot, the
// base-36 number, ".tmp".
bool isSafeWriteTemporaryOf(const QString &name, const QString &targetName);

// Puts "what: <system text of error>" (or what alone for error 0) into errorString, if given,
// and returns false, for the safe write's many early returns.
bool failSafeWrite(QString *errorString, const QString &what, int error);
