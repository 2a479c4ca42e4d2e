#pragma once

// True when this process sits in a desktop session it can show a window in: on Linux an X11
// or Wayland display named in the environment (DISPLAY, WAYLAND_DISPLAY); on Windows an
// interactive window station (a service's, or a scheduled task's without a logged-on user, is
// not; under Wine, the host's display). A run that finds none plays without a window.
bool desktopSessionPresent();
