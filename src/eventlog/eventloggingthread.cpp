#include "eventloggingthread.h"
