#pragma once

#include "safe_write.h"

// The error code a test asked this step of the next safe write to fail with (failNextSafeWrite),
// once; 0 otherwise. Shared by both platforms' safe write.
int injectedFailure(SafeWriteStep step);
