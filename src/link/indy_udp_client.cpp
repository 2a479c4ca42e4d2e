#include "indy_udp_client.h"
