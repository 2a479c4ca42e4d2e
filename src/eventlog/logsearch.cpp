#include "logsearch.h"
