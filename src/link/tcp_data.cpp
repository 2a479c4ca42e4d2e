#include "tcp_data.h"
