#pragma once

#include "safe_write.h"

// The error code a test asked this step of the next safe write to fail with (failNextSafeWrite),
// once; 0 otherwise. Shared by both platforms' safe write.
int injectedFailure(SafeWriteStep step);

// The file a safe write replaces: a link's target (the link itself stays), else the name given.
QString safeWriteTarget(const QString &fileName);

// Puts "what: <system text of error>" (or what alone for error 0) into errorString, if given,
// and returns false, for the safe write's many early returns.
bool failSafeWrite(QString *errorString, const QString &what, int error);
