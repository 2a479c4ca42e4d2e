#include "stringlist.h"
