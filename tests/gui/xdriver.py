"""Drives the built program on an X server without a window manager (Xvfb).

Shared by the GUI smoke test and the screenshot script. Python 3 standard library plus the
xdotool and ImageMagick commands. Every wait is bounded; the program is always ended.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SCREEN = "1280x800x24"
MAIN_TITLE = "Brevanto DI [ver: 1.0.1.0]"
SKIP = 77  # ctest's skip code: no X server to be had here

NAVY = (0, 0, 128)
RED = (255, 0, 0)


class DriverError(Exception):
    pass


def tools_missing():
    return [tool for tool in ("xvfb-run", "xdotool", "import", "convert") if not shutil.which(tool)]


def run_under_xvfb(argv, timeout, screen=SCREEN):
    """Runs argv inside a fresh Xvfb; the whole process group goes when time is up."""
    command = ["xvfb-run", "-a", "-s", "-screen 0 " + screen] + argv
    process = subprocess.Popen(command, start_new_session=True)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        print("xvfb run took longer than %d s; ending it" % timeout, file=sys.stderr)
        return 1
    finally:
        # xvfb-run leaves Xvfb and the program in our group: nothing may outlive the run.
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=5)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=5)


def command(args, timeout=10):
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout


def xdotool(*args):
    code, out = command(["xdotool"] + [str(a) for a in args])
    return out if code == 0 else None


def wait_until(probe, timeout=10.0, step=0.1):
    """Calls probe until it returns something true; None when the time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


def visible_windows(title):
    out = xdotool("search", "--onlyvisible", "--name", "^%s$" % _regex_escape(title))
    return [int(w) for w in out.split()] if out else []


def all_visible_windows():
    out = xdotool("search", "--onlyvisible", "--name", "")
    return set(int(w) for w in out.split()) if out else set()


def wait_for_window(title, timeout=10.0):
    found = wait_until(lambda: visible_windows(title), timeout)
    return found[0] if found else None


def wait_for_gone(title, timeout=10.0):
    return wait_until(lambda: not visible_windows(title), timeout) is not None


def geometry(window):
    out = xdotool("getwindowgeometry", "--shell", window) or ""
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values.get(k, -1)) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def click(x, y):
    xdotool("mousemove", int(x), int(y))
    time.sleep(0.1)
    xdotool("click", "1")


def keys(*names):
    for name in names:
        xdotool("key", name)
        time.sleep(0.15)


def screenshot(path, box=None):
    """Grabs the whole screen (popup menus included) and crops it to box (x, y, w, h)."""
    code, _ = command(["import", "-window", "root", path])
    if code != 0:
        raise DriverError("import could not grab the screen")
    if box:
        x, y, w, h = box
        code, _ = command(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                           "-strip", path])
        if code != 0:
            raise DriverError("convert could not crop " + path)


def pixels(path):
    """Returns (width, height, rgb bytes) of a picture."""
    done = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                          timeout=10)
    code, size = command(["identify", "-format", "%w %h", path])
    if done.returncode != 0 or code != 0:
        raise DriverError("cannot read " + path)
    width, height = (int(v) for v in size.split())
    return width, height, done.stdout


def count_colour(path, colour, box=None):
    width, height, data = pixels(path)
    x0, y0, w, h = box if box else (0, 0, width, height)
    wanted = bytes(colour)
    total = 0
    for y in range(max(0, y0), min(height, y0 + h)):
        row = data[(y * width + x0) * 3:(y * width + min(width, x0 + w)) * 3]
        total += sum(1 for i in range(0, len(row), 3) if row[i:i + 3] == wanted)
    return total


def wait_for_colour(path, box, colour, region, minimum, timeout=10.0, absent=None):
    """Takes screenshots of box until region holds more than minimum pixels of colour (and
    none of the absent one)."""
    def probe():
        screenshot(path, box)
        if absent and count_colour(path, absent, region):
            return False
        return count_colour(path, colour, region) > minimum
    return wait_until(probe, timeout, step=0.5) is not None


def _regex_escape(text):
    return "".join("\\" + c if c in r".^$*+?()[]{}|\\" else c for c in text)


class Program:
    """The built program, copied into a folder of its own so its files land there.

    A Windows build (a deployed Brevanto_DI.exe, its DLLs and plug-ins beside it) is copied with
    its folder and runs under Wine in a private prefix."""

    def __init__(self, binary, ini_text, scale=None, playlist=None):
        self.root = tempfile.mkdtemp(prefix="brevanto-gui-")
        self.app_dir = os.path.join(self.root, "app")
        self.wine = binary.endswith(".exe")
        if self.wine:
            shutil.copytree(os.path.dirname(binary), self.app_dir)
            self.binary = os.path.join(self.app_dir, os.path.basename(binary))
        else:
            os.makedirs(self.app_dir)
            self.binary = os.path.join(self.app_dir, "Brevanto_DI")
            shutil.copy2(binary, self.binary)
        with open(os.path.join(self.app_dir, "Brevanto_DI.ini"), "w", encoding="ascii",
                  newline="\r\n") as f:
            f.write(ini_text)
        if playlist:
            shutil.copyfile(playlist, os.path.join(self.app_dir, "_Election_Playlist.txt"))
        self.env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            folder = os.path.join(self.root, name.lower())
            os.makedirs(folder, mode=0o700)
            self.env[name] = folder
        self.env["QT_QPA_PLATFORM"] = "xcb"
        # Under LeakSanitizer, libdbus leaves a small leak at exit that is not ours.
        suppressions = os.path.join(self.root, "lsan.supp")
        with open(suppressions, "w", encoding="ascii") as f:
            f.write("leak:libdbus-1.so\n")
        self.env["LSAN_OPTIONS"] = ":".join(
            filter(None, [self.env.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
        self.env.pop("QT_SCALE_FACTOR", None)
        if scale and scale != 1:
            self.env["QT_SCALE_FACTOR"] = str(scale)
        self.scale = scale or 1
        if self.wine:
            # Wine passes QT_* on to Windows programs only as WINEQT_*; no offer to install
            # Wine's .NET and HTML engines, whose dialog would wait for a click.
            self.env.update(WINEPREFIX=os.path.join(self.root, "wine"), WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml=")
            if scale and scale != 1:
                self.env["WINEQT_SCALE_FACTOR"] = str(scale)
            subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, timeout=120)
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        self.log_path = os.path.join(self.root, "program.log")
        self.process = None
        self.origin = (0, 0)

    def start(self, *args):
        log = open(self.log_path, "w")
        command = (["wine", self.binary] if self.wine else [self.binary]) + list(args)
        self.process = subprocess.Popen(command, env=self.env, stdout=log,
                                        stderr=subprocess.STDOUT, cwd=self.root,
                                        start_new_session=True)
        log.close()

    def wait_exit(self, timeout=10.0):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            if self.wait_exit(5) is None:
                self.process.kill()
                self.process.wait(timeout=5)

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def cleanup(self):
        self.stop()
        if self.wine:
            subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=30)
        shutil.rmtree(self.root, ignore_errors=True)

    # Menu bar: File / Properties / Help. No accelerators, so a click opens File and the
    # arrow keys walk on; the click point sits inside "File" at any scale.
    def open_menu(self, index):
        # origin: the main window's top left (Wine need not put it at 0,0).
        click(self.origin[0] + 14 * self.scale, self.origin[1] + 9 * self.scale)
        time.sleep(0.3)
        keys(*(["Right"] * index))

    def choose_first_item(self, index):
        self.open_menu(index)
        keys("Down", "Return")
