#include "playlist_runner.h"
