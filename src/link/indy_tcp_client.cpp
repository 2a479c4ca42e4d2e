#include "indy_tcp_client.h"
