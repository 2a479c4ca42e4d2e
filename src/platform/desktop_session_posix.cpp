/*
 * Only the environment is read; an empty variable counts as unset.
 */
#include "desktop_session.h"

#include <QtGlobal>

bool desktopSessionPresent()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
