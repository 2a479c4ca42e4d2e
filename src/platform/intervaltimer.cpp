#include "intervaltimer.h"
