#include "desktop_session.h"

#include "wine_detection.h"

#include <QtGlobal>

#include <qt_windows.h>

bool desktopSessionPresent()
{
    // Wine's window station is always visible, but its windows appear only on the host's
    // display, which Wine passes on in the environment.
    if (runsUnderWine())
        return !qEnvironmentVariableIsEmpty("DISPLAY") ||
               !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Every desktop process has a window station; only the logged-on user's is visible.
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true; // cannot tell: show the window, as a desktop program does
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}
