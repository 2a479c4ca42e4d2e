#include "clientsocket.h"
