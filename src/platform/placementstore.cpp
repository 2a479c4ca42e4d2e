#include "placementstore.h"
