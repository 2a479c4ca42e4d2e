#include "tarvex_rule.h"
