#include "brevanto_di_main.h"
