#include "eventlog_object.h"
