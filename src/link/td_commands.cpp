#include "td_commands.h"
