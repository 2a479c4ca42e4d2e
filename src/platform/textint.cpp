#include "textint.h"
