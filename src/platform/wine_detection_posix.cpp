/*
 * A program built for POSIX is no Windows program under Wine.
 */
#include "wine_detection.h"

bool runsUnderWine()
{
    return false;
}
