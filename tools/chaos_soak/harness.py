"""The program under test: its application folder (settings, play list, mounts, freezes,
immutable flags, all undone afterwards), its process group, and what /proc shows of it."""

import datetime
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time

from .playlist import write_crlf


CONFIG_FOLDER = "config"


PLACEMENT_FILE = os.path.join(CONFIG_FOLDER, "Brevanto_DI", "Brevanto_DI.conf")


def now_wall():
    return datetime.datetime.now()


def read_rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def socket_inodes(pid):
    inodes = set()
    fds = 0
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            fds += 1
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            m = re.fullmatch(r"socket:\[(\d+)\]", target)
            if m:
                inodes.add(m.group(1))
    except OSError:
        return None, None
    return inodes, fds


def listening_sockets(pid, inodes):
    found = []
    for table in ("tcp", "tcp6"):
        try:
            with open("/proc/%d/net/%s" % (pid, table)) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if len(cols) > 9 and cols[3] == "0A" and cols[9] in inodes:
                found.append("%s %s inode %s" % (table, cols[1], cols[9]))
    return found


class Sampler(threading.Thread):
    def __init__(self, pid, every, t0):
        super().__init__(daemon=True)
        self.pid = pid
        self.every = every
        self.t0 = t0
        self.rss = []             # (seconds, kB)
        self.fds = []
        self.listening = set()
        self.checks = 0
        self.stop_event = threading.Event()

    def run(self):
        while not self.stop_event.is_set():
            rss = read_rss_kb(self.pid)
            inodes, fds = socket_inodes(self.pid)
            if rss is not None:
                self.rss.append((time.monotonic() - self.t0, rss))
            if inodes is not None:
                self.fds.append(fds)
                self.listening.update(listening_sockets(self.pid, inodes))
                self.checks += 1
            self.stop_event.wait(self.every)


class Skip(Exception):
    """The machine cannot stage this fault (no root, no mount, no tool)."""


class Outcome:
    def __init__(self, name):
        self.name = name
        self.skipped = None
        self.failures = []
        self.facts = []           # short "what was measured" texts for the one-line summary
        self.details = {}
        self.text = ""            # a longer report printed above the summary line

    def fail(self, text):
        self.failures.append(text)

    def status(self):
        return "SKIP" if self.skipped else "FAIL" if self.failures else "PASS"

    def line(self):
        if self.skipped:
            return "SKIP %s: %s" % (self.name, self.skipped)
        if self.failures:
            more = " (+%d more)" % (len(self.failures) - 1) if len(self.failures) > 1 else ""
            return "FAIL %s: %s%s" % (self.name, self.failures[0], more)
        return "PASS %s: %s" % (self.name, "; ".join(self.facts))


def log_day_name(day=None):
    return "EventLog%s.txt" % (day or datetime.date.today()).strftime("%Y_%m_%d")


def run_command(argv, timeout=30):
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=timeout, check=False)
    except (OSError, subprocess.TimeoutExpired) as e:
        return 1, str(e)
    return done.returncode, done.stdout.decode("utf-8", "replace").strip()


def proc_status(pid):
    """VmRSS and VmHWM in kB and the main thread's state letter, or None when it is gone."""
    out = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    out[key] = int(value.split()[0])
                elif key == "State":
                    out[key] = value.split()[0]
    except (OSError, ValueError):
        return None
    return out


class Program:
    """The program under test in its own process group, so that a hang ends with all of it."""

    def __init__(self, folder, exe, args, env):
        self.out = open(os.path.join(folder, "stdout.txt"), "ab")
        self.err = open(os.path.join(folder, "stderr.txt"), "ab")
        self.stderr_path = self.err.name
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen([exe] + args, cwd=folder, env=env, stdout=self.out,
                                     stderr=self.err, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        self.pid = self.proc.pid

    def elapsed(self):
        return time.monotonic() - self.t0

    def leader_gone(self):
        """The main thread has ended (a thread stuck on a frozen disk may keep the process)."""
        if self.proc.poll() is not None:
            return True
        st = proc_status(self.pid)
        return st is None or st.get("State") in ("Z", "X")

    def kill(self):
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def reap(self, timeout=15):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            try:
                return self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                return None
        finally:
            self.out.close()
            self.err.close()

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read(1 << 20).decode("utf-8", "replace")
        except OSError:
            return ""


class AppFolder:
    """A fresh application folder with a copy of the executable. cleanup() undoes everything
    it staged: thaws, kills what still runs, unmounts, clears immutable flags, removes."""

    def __init__(self, binary, tag, keep):
        self.path = tempfile.mkdtemp(prefix="brevanto-soak-%s-" % tag)
        self.exe = os.path.join(self.path, "Brevanto_DI")
        shutil.copy2(binary, self.exe)
        self.keep = keep
        self.mounts = []
        self.frozen = []
        self.immutable = []
        self.programs = []
        self.event_folder = os.path.join(self.path, "EventLog")

    def write_settings(self, port, interval=3, wait_ack=False):
        write_crlf(os.path.join(self.path, "Brevanto_DI.ini"),
                   ["[Brevanto_DI_Server]", "IP=127.0.0.1", "Port=%d" % port, "Enable=1",
                    "[PlayList]", "Interval=%d" % interval, "WaitACK=%d" % int(wait_ack)])

    def write_playlist(self, lines):
        write_crlf(os.path.join(self.path, "_Election_Playlist.txt"), lines)

    def start(self, args, env_extra=None):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(self.path, CONFIG_FOLDER))
        env.update(env_extra or {})
        prog = Program(self.path, self.exe, args, env)
        self.programs.append(prog)
        return prog

    def mount(self, argv, where, what):
        if os.geteuid() != 0:
            raise Skip("mounting %s needs root" % what)
        os.makedirs(where, exist_ok=True)
        rc, out = run_command(["mount"] + argv + [where])
        if rc:
            raise Skip("cannot mount %s: %s" % (what, out or "mount refused"))
        self.mounts.append(where)

    def mount_tmpfs(self, where, size_kb):
        self.mount(["-t", "tmpfs", "-o", "size=%dk,mode=0755" % size_kb, "tmpfs"], where,
                   "a %d kB tmpfs" % size_kb)

    def mount_ext4_image(self, where, size_mb):
        if not shutil.which("mkfs.ext4") or not shutil.which("fsfreeze"):
            raise Skip("mkfs.ext4 and fsfreeze are needed (e2fsprogs, util-linux)")
        if os.geteuid() != 0:
            raise Skip("mounting a loop device needs root")
        image = os.path.join(self.path, "disk.ext4")
        with open(image, "wb") as f:
            f.truncate(size_mb << 20)
        rc, out = run_command(["mkfs.ext4", "-q", "-F", image])
        if rc:
            raise Skip("mkfs.ext4 failed: %s" % out)
        self.mount(["-o", "loop", image], where, "an ext4 image on a loop device")

    def freeze(self, where):
        rc, out = run_command(["fsfreeze", "-f", where])
        if rc:
            raise Skip("fsfreeze refused: %s" % out)
        self.frozen.append(where)

    def thaw(self, where):
        if where in self.frozen:
            run_command(["fsfreeze", "-u", where])
            self.frozen.remove(where)

    def make_immutable(self, where):
        rc, out = run_command(["chattr", "+i", where])
        if rc:
            raise Skip("chattr +i refused: %s" % out)
        self.immutable.append(where)

    def cleanup(self):
        problems = []
        for where in list(self.frozen):
            self.thaw(where)
        for prog in self.programs:
            if prog.proc.poll() is None:
                prog.kill()
            prog.reap(10)
        for where in self.immutable:
            run_command(["chattr", "-i", where])
        for where in reversed(self.mounts):
            if self.keep:
                shutil.copytree(where, where + ".kept", symlinks=True, dirs_exist_ok=True,
                                ignore_dangling_symlinks=True)
            rc, out = run_command(["umount", where])
            if rc:
                rc, out = run_command(["umount", "-l", where])
                problems.append("umount %s: %s" % (where, out))
        if not self.keep:
            shutil.rmtree(self.path, ignore_errors=True)
        return problems


def drive(app, prog, bound, actions=(), every=0.25, rss_limit_kb=None):
    """Runs the timed actions [(seconds after start, callable)] and samples the process until
    its main thread has ended or `bound` seconds have passed. Then thaws, reaps (killing the
    group when it hung) and returns what it saw."""
    pending = sorted(actions, key=lambda x: x[0])
    run = {"hung": False, "killed": None, "rss_kb": [], "hwm_kb": 0, "log_bytes": [],
           "ended_s": None, "status": None}
    while True:
        now = prog.elapsed()
        while pending and pending[0][0] <= now:
            pending.pop(0)[1]()
        if prog.leader_gone():
            run["ended_s"] = round(prog.elapsed(), 2)
            break
        if now >= bound:
            run["hung"] = True
            break
        st = proc_status(prog.pid) or {}
        if "VmRSS" in st:
            run["rss_kb"].append((round(now, 2), st["VmRSS"]))
            run["hwm_kb"] = max(run["hwm_kb"], st.get("VmHWM", 0), st["VmRSS"])
        run["log_bytes"].append((round(now, 2), folder_bytes(app.event_folder)))
        if rss_limit_kb and run["hwm_kb"] > rss_limit_kb:
            run["killed"] = "RSS %d MB over the bound at %.1f s" % (run["hwm_kb"] >> 10, now)
            run["ended_s"] = round(now, 2)
            prog.kill()
            break
        time.sleep(every)
    for where in list(app.frozen):
        app.thaw(where)
    if run["hung"]:
        prog.kill()
    run["status"] = prog.reap(15)
    return run


def folder_bytes(folder):
    total = 0
    try:
        for name in os.listdir(folder):
            if re.fullmatch(r"EventLog.*\.txt", name, re.I):
                path = os.path.join(folder, name)
                if stat_is_regular(path):
                    total += os.lstat(path).st_size
    except OSError:
        pass
    return total


# Each scenario takes (a, ctx, o) and fills the Outcome.


def stat_is_regular(path):
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except OSError:
        return False
