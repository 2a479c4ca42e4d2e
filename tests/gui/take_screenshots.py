#!/usr/bin/env python3
"""Takes the four screenshots of the README while a play list runs, on its own Xvfb.

  take_screenshots.py --binary B --port P --out DIR [--scale 2]

Expects the election-server stand-in listening on 127.0.0.1:P (scripts/screenshots.sh starts
it). Writes main_window.png, properties.png, about.png and playlist_window.png, each cropped to
its window.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdriver as x  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def store_full_colour(path):
    # Truecolour without metadata: a 256-colour palette would dither the style's gradients.
    code, _ = x.command(["convert", path, "-strip", "-define", "png:compression-level=9",
                         "PNG24:" + path], timeout=30)
    if code != 0:
        raise x.DriverError("convert could not store " + path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("--ticks", type=int, default=4, help="play list lines to wait for")
    parser.add_argument("--names-prefix", default="", help="put before each file's name")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.out = os.path.abspath(args.out)
    args.binary = os.path.abspath(args.binary)
    if not args.inside:
        # A 200 % main window needs more than the usual screen.
        screen = x.SCREEN if args.scale == 1 else "2560x1600x24"
        return x.run_under_xvfb([sys.executable, os.path.abspath(__file__), "--inside"]
                                + sys.argv[1:], timeout=150, screen=screen)
    os.makedirs(args.out, exist_ok=True)

    settings = ("[Brevanto_DI_Server]\nIP=127.0.0.1\nPort=%d\nEnable=1\n"
                "[PlayList]\nInterval=3\nWaitACK=1\n" % args.port)
    program = x.Program(args.binary, settings, scale=args.scale,
                        playlist=os.path.join(SOURCE_DIR, "tools", "sample_playlist.txt"))
    try:
        program.start("--play", "--quit-after", "90")
        main_window = x.wait_for_window(x.MAIN_TITLE)
        if main_window is None:
            raise x.DriverError("the main window did not appear")
        box = x.geometry(main_window)
        program.origin = box[:2]
        status_bar = (0, box[3] - 19 * args.scale, 300 * args.scale, 19 * args.scale)
        shot = os.path.join(args.out, args.names_prefix + "main_window.png")
        # The label is navy from creation until the indicator's first tick, connected or not.
        time.sleep(2)
        if not x.wait_for_colour(shot, box, x.NAVY, status_bar, 40, timeout=15,
                                 absent=x.RED):
            raise x.DriverError("the program did not connect to the stand-in")
        # The first line goes out a second after Play, then one every three seconds.
        time.sleep(1 + 3 * args.ticks)
        x.screenshot(shot, box)

        for index, title, name in ((1, "Properties", "properties.png"),
                                   (2, "About...", "about.png")):
            program.choose_first_item(index)
            dialog = x.wait_for_window(title)
            if dialog is None:
                raise x.DriverError("'%s' did not open" % title)
            time.sleep(0.5)
            x.screenshot(os.path.join(args.out, args.names_prefix + name), x.geometry(dialog))
            x.keys("Escape")
            x.wait_for_gone(title)
        # File, Play List...: the fifth item, past the separator. Without a window manager it
        # opens over the menu bar, so it is moved aside; its figures count from its opening.
        program.open_menu(0)
        keys_down = ["Down"] * 4
        x.keys(*(keys_down + ["Return"]))
        playlist_window = x.wait_for_window("Play List")
        if playlist_window is None:
            raise x.DriverError("'Play List' did not open")
        x.xdotool("windowmove", playlist_window, box[0] + 500 * args.scale,
                  box[1] + 260 * args.scale)
        time.sleep(1 + 3 * args.ticks)
        x.screenshot(os.path.join(args.out, args.names_prefix + "playlist_window.png"),
                     x.geometry(playlist_window))

        program.choose_first_item(0)
        program.wait_exit(10)
        for name in ("main_window.png", "properties.png", "about.png", "playlist_window.png"):
            store_full_colour(os.path.join(args.out, args.names_prefix + name))
    except x.DriverError as error:
        print("screenshots: %s\n%s" % (error, program.log()), file=sys.stderr)
        return 1
    finally:
        program.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
