#include "status_pane.h"
