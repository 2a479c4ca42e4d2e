#!/usr/bin/env python3
"""Smoke test of the built program on a real X server (Xvfb, no window manager).

  xvfb_smoke.py --binary build/Brevanto_DI [--shots DIR]

Copies the program into a temporary application folder (settings with the connection off),
starts it under xvfb-run and drives it with xdotool: the main window maps with its caption and
designed size, the connection label is red, a click on "Play Events" writes navy lines into the
status pane, the File menu opens, Properties and About open from the menu with their captions
and sizes and close again, and File, Exit ends the program with status 0 after storing the
window placement. A screenshot of each step goes to DIR. Exits 77 (skipped) where xvfb-run,
xdotool or ImageMagick is missing.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdriver as x  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_PLAYLIST = os.path.join(SOURCE_DIR, "tools", "sample_playlist.txt")

# Connection off: nothing is dialled, so the label must turn red and stay so.
SETTINGS = ("[Brevanto_DI_Server]\nIP=127.0.0.1\nPort=8701\nEnable=0\n"
            "[PlayList]\nInterval=3\nWaitACK=0\n")

CLIENT_WIDTH, CLIENT_HEIGHT = 740, 463
STATUS_BAR, TOOL_BAR = 19, 22


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        print(("ok      " if condition else "FAILED  ") + what, flush=True)
        if not condition:
            self.failures.append(what)
        return condition


def drive(program, shots, checks):
    program.start()
    main = x.wait_for_window(x.MAIN_TITLE)
    if not checks.expect(main is not None, "main window maps as '%s'" % x.MAIN_TITLE):
        return
    left, top, width, height = x.geometry(main)
    menu_bar = height - CLIENT_HEIGHT
    print("        main window geometry %dx%d at %d,%d (menu bar %d px)"
          % (width, height, left, top, menu_bar))
    checks.expect(width == CLIENT_WIDTH and 0 < menu_bar <= 40,
                  "client area 740 x 463 below the menu bar")
    box = (left, top, width, height)
    status_bar = (left, top + height - STATUS_BAR, 300, STATUS_BAR)
    pane = (left, top + menu_bar, width, height - menu_bar - STATUS_BAR - TOOL_BAR)

    # The indicator's first tick comes a second after start-up.
    shot = os.path.join(shots, "main_idle.png")
    red = x.wait_for_colour(shot, box, x.RED, _inside(status_bar, box), 40)
    checks.expect(red, "connection label drawn in red while not connected")
    checks.expect(x.count_colour(shot, x.NAVY, _inside(pane, box)) < 20,
                  "status pane empty after the first activation")

    # "Play Events" is the first tool button, at the left end of the tool bar.
    x.click(left + 40, top + height - STATUS_BAR - TOOL_BAR // 2 - 1)
    shot = os.path.join(shots, "main_playing.png")
    navy = x.wait_for_colour(shot, box, x.NAVY, _inside(pane, box), 40)
    checks.expect(navy, "'Play Events' writes navy lines into the status pane")
    x.click(left + 40 + 88, top + height - STATUS_BAR - TOOL_BAR // 2 - 1)  # "Stop Events"

    before = x.all_visible_windows()
    program.open_menu(0)
    popup = x.wait_until(lambda: x.all_visible_windows() - before, timeout=5)
    popup_box = x.geometry(next(iter(popup))) if popup else None
    checks.expect(bool(popup) and popup_box[1] >= top + menu_bar - 2 and popup_box[0] < left + 60,
                  "File menu drops down below 'File'")
    x.screenshot(os.path.join(shots, "file_menu.png"), box)
    x.keys("Escape", "Escape")
    x.wait_until(lambda: not (x.all_visible_windows() - before), timeout=5)

    for index, title, size in ((1, "Properties", (465, 312)), (2, "About...", (295, 220))):
        program.choose_first_item(index)
        dialog = x.wait_for_window(title)
        if not checks.expect(dialog is not None, "'%s' opens from the menu" % title):
            continue
        geometry = x.geometry(dialog)
        print("        %s geometry %dx%d at %d,%d" % ((title,) + geometry[2:] + geometry[:2]))
        checks.expect(geometry[2:] == size, "'%s' is %d x %d" % ((title,) + size))
        time.sleep(0.3)
        shot = os.path.join(shots, "dialog_%d.png" % index)
        x.screenshot(shot, geometry)
        if title == "About...":
            checks.expect(x.count_colour(shot, x.NAVY) > 40, "About shows its navy description")
        x.keys("Escape")
        checks.expect(x.wait_for_gone(title), "'%s' closes with Escape" % title)

    program.choose_first_item(0)  # File, Exit
    status = program.wait_exit(10)
    checks.expect(status == 0, "File, Exit ends the program with status 0 (got %s)" % status)
    placement = os.path.join(program.env["XDG_CONFIG_HOME"], "Brevanto_DI", "Brevanto_DI.conf")
    checks.expect(os.path.isfile(placement), "window placement stored on exit")
    checks.expect(all(os.path.isdir(os.path.join(program.app_dir, f))
                      for f in ("EventLog", "Temp", "Help")),
                  "working folders created in the application folder")


def _inside(region, box):
    """A screen region in the coordinates of a picture cropped to box."""
    return (region[0] - box[0], region[1] - box[1], region[2], region[3])


def inside_xvfb(args):
    os.makedirs(args.shots, exist_ok=True)
    program = x.Program(args.binary, SETTINGS, playlist=SAMPLE_PLAYLIST)
    checks = Checks()
    try:
        drive(program, args.shots, checks)
    except (x.DriverError, OSError) as error:
        checks.expect(False, "driver: %s" % error)
    finally:
        program.stop()
        if checks.failures:
            print("--- program output\n" + program.log())
        program.cleanup()
    print("screenshots in " + args.shots)
    return 1 if checks.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--shots", default=os.path.join(os.getcwd(), "gui_smoke"))
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.shots = os.path.abspath(args.shots)
    if args.inside:
        return inside_xvfb(args)
    missing = x.tools_missing()
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return x.SKIP
    if not os.access(args.binary, os.X_OK):
        print("no program at " + args.binary)
        return 1
    return x.run_under_xvfb([sys.executable, os.path.abspath(__file__), "--inside",
                             "--binary", args.binary, "--shots", args.shots], timeout=150)


if __name__ == "__main__":
    sys.exit(main())
