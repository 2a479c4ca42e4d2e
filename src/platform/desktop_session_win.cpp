#include "desktop_session.h"

#include <qt_windows.h>

bool desktopSessionPresent()
{
    // Every desktop process has a window station; only the logged-on user's is visible.
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true; // cannot tell: show the window, as a desktop program does
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}
