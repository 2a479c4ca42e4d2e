#!/usr/bin/env python3
"""Screenshots for checking keyboard focus and the run report by eye, on its own Xvfb.

  focus_shots.py --binary build/Brevanto_DI --out DIR

Walks the keyboard focus with Tab through the main window, both pages of the Properties dialog
and the About box (connection off, so every field takes focus), taking a picture at each stop.
Then plays the sample play list against a stand-in on loopback that answers every line with
"*" and opens File, Run Report... for the histogram. Writes PNG files into DIR.
"""

import argparse
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdriver as x  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def stand_in():
    """Listens on a free port below 10000 and answers each piece with "*"."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    for port in range(7300 + os.getpid() % 2000, 9999):
        try:
            server.bind(("127.0.0.1", port))
            break
        except OSError:
            continue
    server.listen(1)
    server.settimeout(60)

    def serve():
        try:
            peer, _ = server.accept()
        except OSError:
            return
        peer.settimeout(120)
        try:
            while peer.recv(65536):
                time.sleep(0.002)
                peer.sendall(b"*")
        except OSError:
            pass
        peer.close()

    threading.Thread(target=serve, daemon=True).start()
    return server, server.getsockname()[1]


def walk_focus(out, prefix, box, stops):
    for stop in range(stops):
        x.keys("Tab")
        time.sleep(0.3)
        x.screenshot(os.path.join(out, "%s_tab%d.png" % (prefix, stop + 1)), box)


def walk_windows(args):
    """Connection off, so that the address and port fields take focus too."""
    settings = ("[Brevanto_DI_Server]\nIP=127.0.0.1\nPort=8701\nEnable=0\n"
                "[PlayList]\nInterval=3\nWaitACK=0\n")
    program = x.Program(args.binary, settings)
    try:
        program.start("--quit-after", "90")
        main_window = x.wait_for_window(x.MAIN_TITLE)
        if main_window is None:
            raise x.DriverError("the main window did not appear")
        box = x.geometry(main_window)
        time.sleep(1.5)
        x.screenshot(os.path.join(args.out, "main_start.png"), box)
        walk_focus(args.out, "main", box, 3)

        for index, title, name, stops in ((1, "Properties", "properties", 6),
                                          (2, "About...", "about", 1)):
            program.choose_first_item(index)
            dialog = x.wait_for_window(title)
            if dialog is None:
                raise x.DriverError("'%s' did not open" % title)
            time.sleep(0.5)
            dialog_box = x.geometry(dialog)
            x.screenshot(os.path.join(args.out, name + "_open.png"), dialog_box)
            walk_focus(args.out, name, dialog_box, stops)
            if name == "properties":
                x.keys("ctrl+Tab")  # the Play List page
                walk_focus(args.out, "playlist", dialog_box, 4)
            x.keys("Escape")
            x.wait_for_gone(title)
        program.choose_first_item(0)
        program.wait_exit(10)
    except x.DriverError as error:
        raise x.DriverError("%s\n%s" % (error, program.log()))
    finally:
        program.cleanup()


def run_report(args):
    """A few acknowledged lines from the stand-in, then File, Run Report..."""
    server, port = stand_in()
    settings = ("[Brevanto_DI_Server]\nIP=127.0.0.1\nPort=%d\nEnable=1\n"
                "[PlayList]\nInterval=3\nWaitACK=1\n" % port)
    program = x.Program(args.binary, settings,
                        playlist=os.path.join(SOURCE_DIR, "tools", "sample_playlist.txt"))
    try:
        program.start("--play", "--quit-after", "60")
        if x.wait_for_window(x.MAIN_TITLE) is None:
            raise x.DriverError("the main window did not appear")
        time.sleep(14)
        program.open_menu(0)  # File: Exit / Event Logs... / Run Report...
        x.keys("Down", "Down", "Down", "Return")
        report = x.wait_for_window("Run Report")
        if report is None:
            raise x.DriverError("the run report did not open")
        time.sleep(1.5)
        x.screenshot(os.path.join(args.out, "run_report.png"), x.geometry(report))
        x.keys("Escape")
        x.wait_for_gone("Run Report")
        program.choose_first_item(0)
        program.wait_exit(10)
    except x.DriverError as error:
        raise x.DriverError("%s\n%s" % (error, program.log()))
    finally:
        program.cleanup()
        server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.out = os.path.abspath(args.out)
    args.binary = os.path.abspath(args.binary)
    if not args.inside:
        missing = x.tools_missing()
        if missing:
            print("skipped: %s not installed" % ", ".join(missing))
            return x.SKIP
        return x.run_under_xvfb([sys.executable, os.path.abspath(__file__), "--inside"]
                                + sys.argv[1:], timeout=170)
    os.makedirs(args.out, exist_ok=True)
    try:
        walk_windows(args)
        run_report(args)
    except x.DriverError as error:
        print("focus shots: %s" % error, file=sys.stderr)
        return 1
    print("screenshots in " + args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
