#!/usr/bin/env python3
"""Soak the built Brevanto_DI against a misbehaving election server on 127.0.0.1.

The tool copies the executable into a fresh temporary application folder, writes a settings
file and a play list there, starts a server that cycles through hostile phases (refusing,
resetting, closing mid-line, never or late acknowledging, glued acknowledgements, floods of
junk, well-behaved), runs the program with --play --quit-after, and afterwards checks the event
log against what the server received:

  * the process exits with status 0 within the quit bound;
  * every line handed over ("DATA SENT") and every follow-up ("200"/"201") has exactly one
    "Command Sent" or "NOT Sent" line; lines go out in play list order, none skipped or repeated;
  * log timestamps never go backwards and the last lines before the exit are present;
  * the play list timer is never late by more than --max-stall seconds (GUI thread stalls);
  * the program never listens on a socket;
  * each connection's received bytes are the logged commands of that connection, in order, and
    connections the server left alone lost nothing;
  * only a lone "*" counts as an acknowledgement, and in acknowledgement mode no line goes out
    before the previous one was acknowledged.

Beside that cycle, fault scenarios (--scenarios) each plant one fault in a folder of their own
and print one PASS, FAIL or SKIP line; --required names those whose failure counts.

Only loopback traffic; every loop and wait is bounded. Exit status 0 when every required scenario
passes or skips, 1 when one fails, 2 when the soak could not be set up. Python 3 standard library
only.
"""

import argparse
import contextlib
import datetime
import heapq
import io
import json
import os
import random
import re
import selectors
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
from bisect import bisect_right

HOST = "127.0.0.1"
ACK = b"*"
ALL_PHASES = ("normal", "refuse", "reset", "close_mid", "no_ack", "late_ack", "glued",
              "double", "flood")
# Refusing right after a reset lets a watchdog look (66 s after the drop) meet the refusal.
DEFAULT_CYCLE = ("normal", "reset", "refuse", "normal", "flood", "late_ack", "close_mid",
                 "glued", "normal", "double", "no_ack")
ACK_GIVING = ("normal", "late_ack")
GLUED_ANSWERS = (b"*\r\n", b"x*", b"*x", b" *", b"*\x00")
# Phrases of the event log this tool understands.
TICK_SENT = "STATUS - tmr_PlayList_IntervalTimer - DATA SENT: "
TICK_DOWN = "ERROR - tmr_PlayList_IntervalTimer: Brevanto DI Server is NOT Connected"
TICK_ERROR = "ERROR - tmr_PlayList_IntervalTimer: "
PLAY_STARTED = "STATUS - Play List Started"
READ = "STATUS - skt_TD_TCP_Client_01Read: "
GOT_ACK = 'STATUS - sub_TCP_WAIT_FOR_ACK: Received ACK "*"'
CONNECTED = "STATUS: skt_TD_TCP_Client_01Connect - Socket Connection: "
DISCONNECTED = "STATUS - skt_TD_TCP_Client_01Disconnect: Server Disconnected: "
LINK_ERROR = "ERROR - skt_TD_TCP_Client_01Error: Socket Connection: NOT Connected: "
SENT_RE = re.compile(r"STATUS - sub_TD_send_to_server: Command Sent to Server; IP: [^;]*; "
                     r"Port: \d+; Sent: (.*)\Z", re.S)
NOT_SENT_RE = re.compile(r"ERROR - sub_TD_send_to_server: Command NOT Sent to Server as NOT "
                         r"ACTIVE; IP: [^;]*; Port: \d+; NOT Sent: (.*)\Z", re.S)
SEND_FAILURE = "ERROR - sub_TD_send_to_server:  "
# The per-user configuration folder inside a soak's application folder.
CONFIG_FOLDER = "config"
STAMP_RE = re.compile(r"(\d{4})/(\d{2})/(\d{2}) - (\d{2}):(\d{2}):(\d{2}):(\d{3}): ")


def now_wall():
    return datetime.datetime.now()


# --- play list -------------------------------------------------------------------------------

COUNTIES = ("Harbor County", "Pine Ridge", "Sankt Jørgen", "Lake Ősterby", "Marlow",
            "Cedar Falls", "Northgate", "Zoë Valley", "Ironwood", "Bellmare")
CANDIDATES = (("Alvarez (DEM)", "Brennan (REP)"), ("Okafor", "Lindqvist"),
              ("Zoë Müller", "Łukasz Nowak"), ("Dubois", "Hartmann"), ("Nakamura", "O'Neill"))
RACES = ("Governor", "Senate", "Mayor", "Measure 4", "District 12", "Assembly 3", "Treasurer")


def quote_field(text):
    if any(c in text for c in ' ,"'):
        return '"' + text.replace('"', '""') + '"'
    return text


def make_playlist(count, seed):
    """Realistic, pairwise different lines; protocols 7 and 8 among them."""
    rng = random.Random(seed)
    lines = []
    for number in range(1, count + 1):
        protocol = rng.choice((1, 2, 3, 5, 6, 7, 7, 8, 8))
        race = rng.choice(RACES)
        county = rng.choice(COUNTIES)
        first, second = rng.choice(CANDIDATES)
        votes = rng.randint(100, 2000000)
        fields = [str(protocol), "2026", "GEN", race, quote_field(county), "P%04d" % number,
                  quote_field(first), str(votes), quote_field(second),
                  str(rng.randint(100, 2000000))]
        if race == "Measure 4":
            fields[6:10] = [quote_field("Yes, retain"), str(votes), '"No"', str(votes // 2)]
        if number % 37 == 0:
            fields[0] = " 07 "  # a first field with blanks around and a leading zero
        lines.append(",".join(fields))
    return lines


BEST_FIT = {"Ł": "L", "ł": "l", "Đ": "D", "đ": "d"}


def to_cp1252(text):
    """The bytes the program puts on the wire and into its log for a text."""
    out = bytearray()
    for ch in text:
        try:
            out += ch.encode("cp1252")
            continue
        except UnicodeEncodeError:
            pass
        base = "".join(c for c in unicodedata.normalize("NFD", ch)
                       if not unicodedata.combining(c))
        try:
            out += (BEST_FIT.get(ch) or base).encode("cp1252")
        except UnicodeEncodeError:
            out += b"?"
    return bytes(out)


def protocol_number(line):
    """Protocol number of a play list line (first comma-text field as a 32-bit integer, else 0);
    None when the line has no first field."""
    i = 0
    while i < len(line) and 1 <= ord(line[i]) <= 32:
        i += 1
    if i >= len(line):
        return None
    if line[i] == '"':
        field, i = "", i + 1
        while i < len(line):
            if line[i] == '"':
                if i + 1 < len(line) and line[i + 1] == '"':
                    field += '"'
                    i += 2
                    continue
                break
            field += line[i]
            i += 1
    else:
        j = i
        while j < len(line) and line[j] != "," and ord(line[j]) > 32:
            j += 1
        field = line[i:j]
    m = re.fullmatch(r"([+-]?)([0-9]+)", field)
    if m:
        value = int(m.group(2)) * (-1 if m.group(1) == "-" else 1)
    else:
        m = re.fullmatch(r"(?:\$|x|X|0x|0X)([0-9A-Fa-f]+)", field)
        if not m:
            return 0
        value = int(m.group(1), 16)
        if value >= 1 << 31 and value < 1 << 32:
            value -= 1 << 32
    return value if -(1 << 31) <= value < (1 << 31) else 0


# --- the misbehaving server --------------------------------------------------------------------

class Conn:
    def __init__(self, number, sock, accepted, phase):
        self.number = number
        self.sock = sock
        self.accepted = accepted
        self.accept_phase = phase
        self.pieces = []          # (seconds since soak start, bytes)
        self.answers = []         # (seconds, bytes) written to the client
        self.outbuf = bytearray()
        self.end = None           # (seconds, reason)
        self.flood_sent = 0
        self.last_answer_due = 0.0
        self.glue_turn = 0

    def received(self):
        return b"".join(p for _, p in self.pieces)


class ChaosServer(threading.Thread):
    def __init__(self, port, cycle, phase_seconds, t0, flood_bytes, ack_spacing, seed):
        super().__init__(daemon=True)
        self.port = port
        self.cycle = cycle
        self.phase_seconds = phase_seconds
        self.t0 = t0
        self.flood_bytes = flood_bytes
        self.ack_spacing = ack_spacing
        self.rng = random.Random(seed)
        self.sel = selectors.DefaultSelector()
        self.listener = None
        self.conns = []
        self.live = {}
        self.timers = []          # heap of (due, sequence, action, conn number, data)
        self.sequence = 0
        self.phase = None
        self.phase_log = []       # [name, start, end]
        self.stop_event = threading.Event()
        self.problems = []
        self.next_bind_try = 0.0

    def now(self):
        return time.monotonic() - self.t0

    # listener -----------------------------------------------------------------------------
    def open_listener(self):
        if self.now() < self.next_bind_try:
            return False
        self.next_bind_try = self.now() + 1.0
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((HOST, self.port))
        except OSError as e:
            s.close()
            self.problems.append("%.1f s: cannot bind port %d again: %s" % (self.now(), self.port, e))
            return False
        s.listen(16)
        s.setblocking(False)
        self.sel.register(s, selectors.EVENT_READ, ("accept", None))
        self.listener = s
        return True

    def close_listener(self):
        if self.listener is None:
            return
        self.accept_pending()  # whatever completed its handshake is taken and closed below
        self.sel.unregister(self.listener)
        self.listener.close()
        self.listener = None

    def accept_pending(self):
        for _ in range(64):
            try:
                sock, _addr = self.listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError as e:
                self.problems.append("accept failed: %s" % e)
                return
            self.on_accept(sock)

    # connections --------------------------------------------------------------------------
    def on_accept(self, sock):
        sock.setblocking(False)
        conn = Conn(len(self.conns) + 1, sock, self.now(), self.phase)
        self.conns.append(conn)
        self.live[conn.number] = conn
        self.sel.register(sock, selectors.EVENT_READ, ("conn", conn))
        phase = self.phase
        if phase == "refuse":
            self.finish(conn, "server-close")
        elif phase == "reset":
            if conn.number % 2:
                self.finish(conn, "reset")
            else:
                self.later(2.0, "reset", conn)
        elif phase in ACK_GIVING:
            # A greeting "*" lets a runner that waits for an acknowledgement move on.
            self.answer(conn, ACK, 0.5)
        elif phase == "flood":
            self.later(0.0, "flood", conn)

    def later(self, delay, action, conn, data=None):
        self.sequence += 1
        heapq.heappush(self.timers, (self.now() + delay, self.sequence, action, conn.number, data))

    def answer(self, conn, data, delay):
        due = max(self.now() + delay, conn.last_answer_due + self.ack_spacing)
        conn.last_answer_due = due
        self.later(due - self.now(), "send", conn, data)

    def queue_out(self, conn, data):
        if conn.end is not None:
            return
        conn.outbuf += data
        self.sel.modify(conn.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, ("conn", conn))

    def finish(self, conn, reason):
        if conn.end is not None:
            return
        conn.end = (self.now(), reason)
        self.live.pop(conn.number, None)
        try:
            self.sel.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        try:
            if reason == "reset":
                conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.sock.close()
        except OSError:
            pass

    def on_readable(self, conn):
        phase = self.phase
        want = self.rng.randint(3, 20) if phase == "close_mid" else 65536
        try:
            data = conn.sock.recv(want)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self.finish(conn, "client-reset")
            return
        if not data:
            self.finish(conn, "client-eof")
            return
        conn.pieces.append((self.now(), data))
        if phase == "close_mid":
            self.finish(conn, "close-mid")
        elif phase == "reset":
            self.finish(conn, "reset")
        elif phase == "refuse":
            self.finish(conn, "server-close")
        elif phase == "normal":
            self.answer(conn, ACK, 0.05)
        elif phase == "late_ack":
            self.answer(conn, ACK, self.rng.uniform(2.0, 5.0))
        elif phase == "glued":
            self.answer(conn, GLUED_ANSWERS[conn.glue_turn % len(GLUED_ANSWERS)], 0.05)
            conn.glue_turn += 1
        elif phase == "double":
            self.answer(conn, b"**", 0.05)

    def on_writable(self, conn):
        try:
            n = conn.sock.send(bytes(conn.outbuf[:262144]))
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self.finish(conn, "client-reset")
            return
        del conn.outbuf[:n]
        if not conn.outbuf and conn.end is None:
            self.sel.modify(conn.sock, selectors.EVENT_READ, ("conn", conn))

    def run_timer(self, action, conn, data):
        if conn.end is not None:
            return
        if action == "send":
            conn.answers.append((self.now(), data))
            self.queue_out(conn, data)
        elif action == "reset":
            self.finish(conn, "reset")
        elif action == "flood":
            if self.phase != "flood" or conn.flood_sent >= self.flood_bytes:
                return
            # Keep at most about 1 MB queued; the rest follows as the client reads.
            if len(conn.outbuf) < 1 << 20:
                chunk = junk(self.rng, 65536)
                conn.flood_sent += len(chunk)
                conn.answers.append((self.now(), b"<junk %d>" % len(chunk)))
                self.queue_out(conn, chunk)
            self.later(0.01, "flood", conn)

    # phases -------------------------------------------------------------------------------
    def enter_phase(self, name):
        if self.phase_log:
            self.phase_log[-1][2] = self.now()
        self.phase_log.append([name, self.now(), None])
        self.phase = name
        if name == "refuse":
            self.close_listener()
            for conn in list(self.live.values()):
                self.finish(conn, "server-close")
            return
        if self.listener is None:
            self.open_listener()
        for conn in list(self.live.values()):
            if name == "reset":
                self.finish(conn, "reset")
            elif name in ACK_GIVING:
                self.answer(conn, ACK, 0.3)
            elif name == "flood":
                self.later(0.0, "flood", conn)

    def phase_at(self, t):
        return self.cycle[int(t // self.phase_seconds) % len(self.cycle)]

    def run(self):
        try:
            self.loop()
        except Exception as e:  # reported, never silently swallowed
            self.problems.append("server thread failed: %r" % e)
        finally:
            if self.phase_log:
                self.phase_log[-1][2] = self.now()
            for conn in list(self.live.values()):
                conn.end = (self.now(), "open-at-end")
                try:
                    conn.sock.close()
                except OSError:
                    pass
            self.live.clear()
            if self.listener is not None:
                self.listener.close()

    def loop(self):
        while not self.stop_event.is_set():
            t = self.now()
            wanted = self.phase_at(t)
            if wanted != self.phase:
                self.enter_phase(wanted)
            if self.listener is None and self.phase != "refuse":
                self.open_listener()
            while self.timers and self.timers[0][0] <= t:
                _, _, action, number, data = heapq.heappop(self.timers)
                conn = self.conns[number - 1]
                self.run_timer(action, conn, data)
            timeout = 0.1
            if self.timers:
                timeout = max(0.0, min(timeout, self.timers[0][0] - self.now()))
            for key, events in self.sel.select(timeout):
                kind, conn = key.data
                if kind == "accept":
                    if self.listener is not None:
                        self.accept_pending()
                    continue
                if conn.end is None and events & selectors.EVENT_READ:
                    self.on_readable(conn)
                if conn.end is None and events & selectors.EVENT_WRITE:
                    self.on_writable(conn)


JUNK_ALPHABET = bytes(range(0x21, 0x7F)).replace(b"*", b"") + "äöüßéñçÆØå".encode("cp1252")


def junk(rng, size):
    # Printable bytes without "*" or line breaks: no piece of it can pass for an acknowledgement.
    return bytes(rng.choice(JUNK_ALPHABET) for _ in range(256)) * (size // 256)


def free_port(rng):
    """A free loopback port below 10000 (the program's settings accept no higher one)."""
    for _ in range(300):
        port = rng.randint(2000, 9999)
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind((HOST, port))
            return port
        except OSError:
            continue
        finally:
            s.close()
    raise RuntimeError("no free port below 10000 on 127.0.0.1")


# --- watching the process ----------------------------------------------------------------------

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


# --- reading the event log ---------------------------------------------------------------------

class Entry:
    __slots__ = ("index", "time", "text")

    def __init__(self, index, when, text):
        self.index = index
        self.time = when
        self.text = text


def read_event_log(folder):
    """Entries in file order. Texts are latin-1 decoded so that they keep the file's bytes."""
    names = sorted(n for n in os.listdir(folder) if re.fullmatch(r"EventLog.*\.txt", n, re.I))
    entries, unstamped, bad_endings = [], [], 0
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\r\n"):
            bad_endings += 1
        for raw in data.split(b"\r\n")[:-1] if data.endswith(b"\r\n") else data.split(b"\r\n"):
            line = raw.decode("latin-1")
            m = STAMP_RE.match(line)
            if m:
                y, mo, d, h, mi, s, ms = (int(g) for g in m.groups())
                when = datetime.datetime(y, mo, d, h, mi, s, ms * 1000)
                entries.append(Entry(len(entries), when, line[m.end():]))
            elif entries:
                # A message that holds a line break goes on without a timestamp.
                entries[-1].text += "\r\n" + line
                unstamped.append((entries[-1].index, line))
            else:
                unstamped.append((-1, line))
    return names, entries, unstamped, bad_endings


def analyse_log(entries, unstamped, playlist_wire, ack_mode, interval, max_stall):
    r = {"failures": [], "notes": []}
    fail = r["failures"].append

    # Timestamps never go backwards.
    regressions = [(a.index, b.index) for a, b in zip(entries, entries[1:]) if b.time < a.time]
    r["timestamp_regressions"] = len(regressions)
    if regressions:
        fail("log timestamps go backwards at entries %s" % regressions[:5])
    stray = [(i, t) for i, t in unstamped if i < 0 or not entries[i].text.startswith(READ)]
    r["unstamped_lines"] = len(unstamped)
    if stray:
        fail("log lines without a timestamp that no received text explains: %r" % stray[:3])

    # Every hand-over has exactly one outcome, follow-ups included; lines go out in order.
    pending = []              # [entry index, command, kind]
    lost, extra, order_errors = [], [], []
    reordered = 0
    handed = followups = sent = not_sent = send_failures = tick_errors = 0
    sent_cmds = []            # (entry, command) for the wire comparison
    tarvex = ""
    next_pos = 0
    for e in entries:
        t = e.text
        if t.startswith(TICK_SENT):
            line = t[len(TICK_SENT):]
            handed += 1
            want = playlist_wire[next_pos % len(playlist_wire)]
            if line != want:
                order_errors.append((e.index, line[:40], want[:40]))
                if line in playlist_wire:
                    next_pos = playlist_wire.index(line)
            next_pos += 1
            pending.append([e.index, line, "line"])
            proto = protocol_number(line)
            if proto == 7:
                tarvex = "200"
                pending.append([e.index, "200", "follow-up"])
                followups += 1
            elif proto == 8 and tarvex == "200":
                tarvex = ""
                pending.append([e.index, "201", "follow-up"])
                followups += 1
            continue
        m = SENT_RE.match(t) or NOT_SENT_RE.match(t)
        if m:
            cmd = m.group(1)
            if t.startswith("STATUS"):
                sent += 1
                sent_cmds.append((e, cmd))
            else:
                not_sent += 1
            for k, p in enumerate(pending):
                if p[1] == cmd:
                    reordered += k > 0
                    del pending[k]
                    break
            else:
                extra.append((e.index, cmd[:40]))
            continue
        if t.startswith(SEND_FAILURE):
            send_failures += 1
        elif t.startswith(TICK_ERROR) and t != TICK_DOWN:
            tick_errors += 1
    lost = pending
    r.update(lines_handed_over=handed, followups_expected=followups, commands_sent=sent,
             commands_not_sent=not_sent, lines_lost=len(lost), extra_outcomes=len(extra),
             outcomes_out_of_order=reordered, playlist_order_errors=len(order_errors),
             send_failures=send_failures, tick_errors=tick_errors)
    if lost:
        fail("%d hand-overs without an outcome line, e.g. %r" % (len(lost), lost[:3]))
    if extra:
        fail("%d outcome lines without a hand-over, e.g. %r" % (len(extra), extra[:3]))
    if order_errors:
        fail("lines out of play list order (skipped or repeated): %r" % order_errors[:3])
    if send_failures or tick_errors:
        fail("%d send failures and %d tick failures logged" % (send_failures, tick_errors))
    if handed == 0:
        fail("no line was handed over")

    # Only a lone "*" counts, and each one counts.
    ack_errors = []
    for a, b in zip(entries, entries[1:]):
        lone = a.text == READ + "*"
        if lone != (b.text == GOT_ACK):
            ack_errors.append(a.index)
    if entries and entries[-1].text == READ + "*":
        ack_errors.append(entries[-1].index)
    r["acks_received"] = sum(e.text == GOT_ACK for e in entries)
    r["glued_answers_read"] = sum(e.text.startswith(READ) and "*" in e.text[len(READ):]
                                  and e.text != READ + "*" for e in entries)
    r["ack_recognition_errors"] = len(ack_errors)
    if ack_errors:
        fail("acknowledgement recognised wrongly near entries %s" % ack_errors[:5])

    # Timer lateness: how long past its due time each tick came (the GUI thread was busy).
    armed_at, armed_for, any_sent, started = None, 1.0, False, False
    latest, worst_gap, ticks, early_ticks, unacked = 0.0, 0.0, [], 0, 0
    latest_at = None
    for e in entries:
        t = e.text
        if t == PLAY_STARTED:
            started, armed_at, armed_for = True, e.time, 1.0
            continue
        if not started:
            continue
        is_tick = t.startswith(TICK_SENT) or t == TICK_DOWN
        if is_tick:
            ticks.append(e.time)
            if armed_at is None:
                unacked += 1
            else:
                late = (e.time - armed_at).total_seconds() - armed_for
                if late > latest:
                    latest, latest_at = late, e.index
                if late < -0.5:
                    early_ticks += 1
            if t.startswith(TICK_SENT):
                any_sent = True
                armed_at, armed_for = (None, interval) if ack_mode else (e.time, interval)
            else:
                armed_at, armed_for = e.time, (interval if any_sent else 1.0)
        elif t == GOT_ACK and ack_mode and armed_at is None:
            armed_at, armed_for = e.time, interval
    for a, b in zip(ticks, ticks[1:]):
        worst_gap = max(worst_gap, (b - a).total_seconds())
    r.update(ticks=len(ticks), longest_tick_gap_s=round(worst_gap, 3),
             longest_tick_lateness_s=round(latest, 3), longest_lateness_entry=latest_at,
             early_ticks=early_ticks, ticks_without_ack=unacked)
    if latest > max_stall:
        fail("play list tick came %.2f s late (entry %s): the GUI thread stalled"
             % (latest, latest_at))
    if unacked:
        fail("%d lines went out in acknowledgement mode without an acknowledgement" % unacked)
    if early_ticks:
        fail("%d ticks came more than 0.5 s early" % early_ticks)
    return r, sent_cmds


def _same_on_wire(wire, logged):
    """The wire sends "?" for a character windows-1252 lacks, where the log keeps a look-alike."""
    return len(wire) == len(logged) and all(w == l or w == 0x3F for w, l in zip(wire, logged))


def _starts_with(data, prefix, pos=0):
    return _same_on_wire(data[pos:pos + len(prefix)], prefix)


def compare_streams(conns, sent_cmds):
    """Each connection's bytes must be consecutive logged commands; untouched ones lose none."""
    cmds = [c.encode("latin-1") for _, c in sent_cmds]
    r = {"connections": len(conns), "connections_with_data": 0, "stayed_up": 0,
         "bytes_received": 0, "commands_matched": 0, "mismatches": [], "lost_on_stayed_up": 0,
         "lost_after_server_kill": 0, "partial_tail": 0}
    j = 0
    span_killed = False       # a connection since the last match was killed by the server
    for conn in conns:
        stream = conn.received()
        reason = conn.end[1] if conn.end else "open-at-end"
        stayed = reason in ("client-eof", "client-reset", "open-at-end")
        r["stayed_up"] += stayed
        r["bytes_received"] += len(stream)
        if not stream:
            span_killed = span_killed or not stayed
            continue
        r["connections_with_data"] += 1
        start = None
        for k in range(j, len(cmds)):
            if cmds[k] and (_starts_with(stream, cmds[k]) or _starts_with(stream, cmds[k][:len(stream)])):
                pos, m = 0, k
                while m < len(cmds) and pos < len(stream):
                    c = cmds[m]
                    if _starts_with(stream, c, pos):
                        pos += len(c)
                        m += 1
                    elif _same_on_wire(stream[pos:], c[:len(stream) - pos]):
                        pos = len(stream)
                        m += 1
                        r["partial_tail"] += 1
                    else:
                        break
                if pos == len(stream):
                    start, end = k, m
                    break
        if start is None:
            r["mismatches"].append("connection %d (%s): %d bytes not found as logged commands: %r"
                                   % (conn.number, reason, len(stream), stream[:60]))
            continue
        # Commands logged as sent but never received went to the connections in between.
        skipped = start - j
        if skipped:
            r["lost_after_server_kill" if span_killed else "lost_on_stayed_up"] += skipped
        r["commands_matched"] += end - start
        j = end
        span_killed = not stayed
    if j < len(cmds):
        r["lost_after_server_kill" if span_killed else "lost_on_stayed_up"] += len(cmds) - j
    return r


# --- the soak ----------------------------------------------------------------------------------

def write_crlf(path, lines, encoding="ascii", bom=b""):
    with open(path, "wb") as f:
        f.write(bom + "".join(l + "\r\n" for l in lines).encode(encoding))


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    p.add_argument("--binary", default=os.path.join(here, "..", "build", "Brevanto_DI"))
    p.add_argument("--duration", type=float, default=600, help="seconds the program runs")
    p.add_argument("--phase-seconds", type=float, default=40)
    p.add_argument("--phases", default=",".join(DEFAULT_CYCLE),
                   help="comma-separated cycle of phases: " + ", ".join(ALL_PHASES))
    p.add_argument("--interval", type=int, default=3, help="play list interval, 3..100 s")
    p.add_argument("--ack-mode", action="store_true", help="wait for the server's '*'")
    p.add_argument("--lines", type=int, default=300, help="play list length")
    p.add_argument("--flood-mb", type=float, default=8, help="junk per connection and flood")
    p.add_argument("--ack-spacing", type=float, default=0.15)
    p.add_argument("--max-stall", type=float, default=5.0,
                   help="largest tolerated lateness of a play list tick, seconds")
    p.add_argument("--exit-grace", type=float, default=20.0,
                   help="seconds past --duration within which the program must have exited")
    p.add_argument("--sample-seconds", type=float, default=2.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--json", metavar="FILE")
    p.add_argument("--keep", action="store_true", help="keep the temporary folders")
    f = p.add_argument_group("fault scenarios")
    f.add_argument("--scenarios", default="all",
                   help="comma-separated scenarios, 'quick' or 'all' (default): "
                        + ", ".join(SCENARIOS) + "; 'cycle' is the server-phase soak above")
    f.add_argument("--required", default="all",
                   help="scenarios whose FAIL makes the exit status 1: names, 'quick', 'all' "
                        "(default: every one chosen) or 'none'; the others still run and "
                        "print their line, as information")
    f.add_argument("--jobs", type=int, default=1, help="scenarios run at the same time")
    f.add_argument("--fault-seconds", type=float, default=60,
                   help="run length of flood and long-line (slow-disk, full-disk: at least "
                        "24 and 22 s)")
    f.add_argument("--plant-seconds", type=float, default=10,
                   help="run length of fifo and link")
    f.add_argument("--flood-rss-mb", type=int, default=400,
                   help="peak RSS bound under the flood (VmHWM); the program is killed above")
    f.add_argument("--flood-log-mb-min", type=float, default=60,
                   help="event-log growth bound under the flood, MB per minute")
    f.add_argument("--max-tick-late", type=float, default=1.0,
                   help="largest lateness of one tick in the fault scenarios, seconds")
    f.add_argument("--median-tick-late-ms", type=float, default=50)
    f.add_argument("--long-line-mb", type=int, default=2)
    f.add_argument("--stuck-exit-bound", type=float, default=8,
                   help="seconds past the quit time for an exit with a hung disk or a "
                        "planted FIFO (one 5 s writer wait and slack)")
    f.add_argument("--signal-at", type=float, default=8, help="seconds into play")
    f.add_argument("--signal-exit-bound", type=float, default=8)
    f.add_argument("--box-exit-bound", type=float, default=8,
                   help="seconds past the quit time for a start-up with message boxes")
    a = p.parse_args(argv)
    a.chosen = scenario_list(p, "--scenarios", a.scenarios)
    if not a.chosen:
        p.error("--scenarios names no scenario")
    required = a.chosen if a.required.strip() == "all" else \
        [] if a.required.strip() == "none" else scenario_list(p, "--required", a.required)
    # A required scenario that is not chosen would pass unseen: refuse it.
    missing = [x for x in required if x not in a.chosen]
    if missing:
        p.error("--required names scenarios that --scenarios leaves out: " + ", ".join(missing))
    a.required = required
    if not 1 <= a.jobs <= 8:
        p.error("--jobs must be 1..8")
    if not 5 <= a.fault_seconds <= 3600 or not 5 <= a.plant_seconds <= 3600:
        p.error("--fault-seconds and --plant-seconds must be 5..3600")
    cycle = tuple(x.strip() for x in a.phases.split(",") if x.strip())
    if not cycle or any(x not in ALL_PHASES for x in cycle):
        p.error("--phases takes names from: " + ", ".join(ALL_PHASES))
    if not 3 <= a.interval <= 100:
        p.error("--interval must be 3..100")
    if a.duration <= 0 or a.duration > 24 * 3600 or a.phase_seconds <= 0:
        p.error("--duration and --phase-seconds must be positive (duration at most a day)")
    a.cycle = cycle
    return a


def scenario_list(p, option, text):
    chosen = []
    for x in (x.strip() for x in text.split(",")):
        if not x:
            continue
        group = SCENARIOS if x == "all" else QUICK_SCENARIOS if x == "quick" else (x,)
        if any(g not in SCENARIOS for g in group):
            p.error("%s takes 'all', 'quick' or names from: %s" % (option, ", ".join(SCENARIOS)))
        chosen += [g for g in group if g not in chosen]
    return chosen


def run_soak(a, port=None):
    binary = os.path.abspath(a.binary)
    if not os.access(binary, os.X_OK):
        print("no executable at %s" % binary, file=sys.stderr)
        return None, 2
    folder = tempfile.mkdtemp(prefix="brevanto-soak-")
    exe = os.path.join(folder, "Brevanto_DI")
    shutil.copy2(binary, exe)
    port = port or free_port(random.SystemRandom())
    write_crlf(os.path.join(folder, "Brevanto_DI.ini"),
               ["[Brevanto_DI_Server]", "IP=127.0.0.1", "Port=%d" % port, "Enable=1",
                "[PlayList]", "Interval=%d" % a.interval, "WaitACK=%d" % int(a.ack_mode)])
    playlist = make_playlist(a.lines, a.seed)
    write_crlf(os.path.join(folder, "_Election_Playlist.txt"), playlist, "utf-8", b"\xef\xbb\xbf")
    playlist_wire = [to_cp1252(l).decode("latin-1") for l in playlist]

    t0 = time.monotonic()
    server = ChaosServer(port, a.cycle, a.phase_seconds, t0, int(a.flood_mb * 1e6),
                         a.ack_spacing, a.seed)
    server.enter_phase(a.cycle[0])
    server.start()
    # Not the application folder itself: the placement's folder would clash with the executable.
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               XDG_CONFIG_HOME=os.path.join(folder, CONFIG_FOLDER))
    out = open(os.path.join(folder, "stdout.txt"), "wb")
    err = open(os.path.join(folder, "stderr.txt"), "wb")
    started_wall = now_wall()
    proc = subprocess.Popen([exe, "--play", "--quit-after", "%g" % a.duration], cwd=folder,
                            env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
    sampler = Sampler(proc.pid, a.sample_seconds, t0)
    sampler.start()
    bound = a.duration + a.exit_grace
    hung = False
    try:
        status = proc.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        hung = True
        proc.send_signal(signal.SIGABRT)  # a core/backtrace is worth more than a silent kill
        try:
            status = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait(timeout=10)
    ran_for = time.monotonic() - t0
    sampler.stop_event.set()
    sampler.join(timeout=5)
    server.stop_event.set()
    server.join(timeout=10)
    out.close()
    err.close()

    res = {"binary": binary, "folder": folder, "port": port, "mode": "ack" if a.ack_mode else
           "timed", "interval_s": a.interval, "duration_requested_s": a.duration,
           "phase_seconds": a.phase_seconds, "phases_cycle": list(a.cycle),
           "duration_s": round(ran_for, 3), "exit_status": status, "hung": hung,
           "exit_bound_s": bound, "failures": []}
    fail = res["failures"].append
    if hung:
        fail("did not exit within %.0f s of start; aborted" % bound)
    elif status != 0:
        fail("exit status %d%s" % (status, " (signal %d)" % -status if status < 0 else ""))
    if ran_for < a.duration - 1:
        fail("ended after %.1f s, before the quit time %.0f s" % (ran_for, a.duration))

    with open(os.path.join(folder, "stderr.txt"), "rb") as f:
        err_lines = f.read().decode("utf-8", "replace").splitlines()
    res["stderr_lines"] = len(err_lines)
    res["stderr_head"] = err_lines[:8]

    # Start counts once start-up is done, a few seconds in.
    settled = [k for t, k in sampler.rss if t >= 3.0]
    rss = settled or [k for _, k in sampler.rss]
    res["rss_kb"] = {"start": rss[0] if rss else None, "max": max(rss) if rss else None,
                     "end": rss[-1] if rss else None, "samples": len(rss),
                     "series": [[round(t, 1), k] for t, k in sampler.rss]}
    res["fds"] = {"start": sampler.fds[0] if sampler.fds else None,
                  "max": max(sampler.fds) if sampler.fds else None,
                  "end": sampler.fds[-1] if sampler.fds else None}
    res["listening_sockets"] = sorted(sampler.listening)
    res["listen_checks"] = sampler.checks
    if sampler.listening:
        fail("the program listens: %s" % sorted(sampler.listening))
    if not sampler.checks:
        fail("the program's sockets could not be inspected")

    log_folder = os.path.join(folder, "EventLog")
    names, entries, unstamped, bad_endings = (read_event_log(log_folder)
                                              if os.path.isdir(log_folder) else ([], [], [], 0))
    res["log_files"] = names
    res["log_entries"] = len(entries)
    res["log_bad_endings"] = bad_endings
    if bad_endings:
        fail("%d log files do not end in CR LF" % bad_endings)
    if not entries:
        fail("no event log written")
        return res, 1
    lg, sent_cmds = analyse_log(entries, unstamped, playlist_wire, a.ack_mode, a.interval,
                                a.max_stall)
    res["failures"] += lg.pop("failures")
    lg.pop("notes")
    res["log"] = lg
    res["log_links"] = {"connected": sum(e.text.startswith(CONNECTED) for e in entries),
                        "after_failure": sum(e.text.startswith(CONNECTED) and
                                             e.text.endswith("after a failure") for e in entries),
                        "disconnected": sum(e.text.startswith(DISCONNECTED) for e in entries),
                        "link_errors": sum(e.text.startswith(LINK_ERROR) for e in entries),
                        "tick_not_connected": sum(e.text == TICK_DOWN for e in entries)}

    # The last lines before the exit: the orderly exit writes what is still queued.
    quit_wall = started_wall + datetime.timedelta(seconds=a.duration)
    last_tick = max((e.time for e in entries if e.text.startswith(TICK_SENT)
                     or e.text == TICK_DOWN), default=None)
    res["last_entry_before_quit_s"] = round((quit_wall - entries[-1].time).total_seconds(), 3)
    res["last_tick_before_quit_s"] = (round((quit_wall - last_tick).total_seconds(), 3)
                                      if last_tick else None)
    if not a.ack_mode and last_tick and (quit_wall - last_tick).total_seconds() > a.interval + 4:
        fail("the last %.1f s before the exit are missing from the log"
             % (quit_wall - last_tick).total_seconds())
    last_piece = max((c.pieces[-1][0] for c in server.conns if c.pieces), default=None)
    if last_piece is not None:
        piece_wall = started_wall + datetime.timedelta(seconds=last_piece)
        if entries[-1].time < piece_wall - datetime.timedelta(seconds=1):
            fail("the server received data after the last log line")

    st = compare_streams(server.conns, sent_cmds)
    res["wire"] = st
    for m in st["mismatches"]:
        fail(m)
    if st["lost_on_stayed_up"]:
        fail("%d commands logged as sent never reached the server on connections it left alone"
             % st["lost_on_stayed_up"])

    phases = []
    for name, start, end in server.phase_log:
        cs = [c for c in server.conns if start <= c.accepted < (end or 1e18)]
        pieces = [(t, p) for c in server.conns for t, p in c.pieces if start <= t < (end or 1e18)]
        phases.append({"phase": name, "start_s": round(start, 1), "end_s": round(end or 0, 1),
                       "accepted": len(cs), "pieces": len(pieces),
                       "bytes_in": sum(len(p) for _, p in pieces)})
    res["phases"] = phases
    ends = {}
    for c in server.conns:
        reason = c.end[1] if c.end else "open-at-end"
        ends[reason] = ends.get(reason, 0) + 1
    res["server"] = {"connections": len(server.conns), "ends": ends,
                     "flood_bytes_sent": sum(c.flood_sent for c in server.conns),
                     "lone_acks_sent": sum(1 for c in server.conns for _, d in c.answers
                                           if d == ACK),
                     "problems": server.problems}
    if server.problems:
        res["failures"] += ["server: " + p for p in server.problems]
    save_received(folder, server.conns)
    return res, 1 if res["failures"] else 0


def save_received(folder, conns):
    with open(os.path.join(folder, "received.txt"), "w", encoding="ascii") as f:
        for c in conns:
            f.write("conn %d accepted %.3f in %s, end %s\n" % (c.number, c.accepted,
                                                               c.accept_phase, c.end))
            for t, p in c.pieces:
                f.write("  %.3f in %r\n" % (t, p[:200]))
            for t, p in c.answers[:50]:
                f.write("  %.3f out %r\n" % (t, p[:40]))


def report(res):
    lg = res.get("log", {})
    rss = res.get("rss_kb", {})
    wire = res.get("wire", {})
    print("Brevanto_DI chaos soak: %s mode, interval %d s, phases of %g s"
          % (res["mode"], res["interval_s"], res["phase_seconds"]))
    print("  duration            %.1f s, exit status %s%s" % (res["duration_s"], res["exit_status"],
                                                             " (HUNG)" if res["hung"] else ""))
    print("  lines handed over   %s, follow-ups %s; Sent %s, NOT Sent %s; lines lost %s"
          % (lg.get("lines_handed_over"), lg.get("followups_expected"), lg.get("commands_sent"),
             lg.get("commands_not_sent"), lg.get("lines_lost")))
    print("  ticks               %s; longest gap %s s; longest lateness %s s"
          % (lg.get("ticks"), lg.get("longest_tick_gap_s"), lg.get("longest_tick_lateness_s")))
    print("  acks                %s recognised, %s glued answers read"
          % (lg.get("acks_received"), lg.get("glued_answers_read")))
    print("  link                %s" % res.get("log_links"))
    print("  RSS kB              start %s, max %s, end %s; fds start %s max %s end %s"
          % (rss.get("start"), rss.get("max"), rss.get("end"), res["fds"]["start"],
             res["fds"]["max"], res["fds"]["end"]))
    print("  listening sockets   %s (%d checks)" % (res["listening_sockets"] or "none",
                                                    res["listen_checks"]))
    print("  server              %s" % res.get("server"))
    print("  wire vs log         %s" % {k: v for k, v in wire.items() if k != "mismatches"})
    print("  log                 %s entries in %s; last entry %s s, last tick %s s before quit"
          % (res["log_entries"], res["log_files"], res.get("last_entry_before_quit_s"),
             res.get("last_tick_before_quit_s")))
    if res["stderr_lines"]:
        print("  stderr              %d lines, first: %r" % (res["stderr_lines"],
                                                            res["stderr_head"][:3]))
    for p in res.get("phases", []):
        print("    %-10s %6.1f-%6.1f s  accepted %d, pieces %d, bytes %d"
              % (p["phase"], p["start_s"], p["end_s"], p["accepted"], p["pieces"], p["bytes_in"]))
    if res["failures"]:
        print("FAILED:")
        for f in res["failures"]:
            print("  - " + f)
    else:
        print("PASSED")


# --- fault scenarios ---------------------------------------------------------------------------
#
# Each scenario runs the program once (or a few times) in a folder of its own against a simple
# server of its own, plants one fault (a flood, a hung or full disk, a FIFO or a link as today's
# log file, a huge line, a signal, a start-up box) and prints one PASS, FAIL or SKIP line.

SCENARIOS = ("cycle", "flood", "slow-disk", "full-disk", "fifo", "link", "long-line", "sigterm",
             "sigint", "sighup", "startup-boxes")
QUICK_SCENARIOS = ("cycle", "flood", "slow-disk", "full-disk", "fifo", "link", "long-line",
                   "sigterm", "startup-boxes")
MARKER_RE = re.compile(rb"1,L(\d{6}),")
PLACEMENT_FILE = os.path.join(CONFIG_FOLDER, "Brevanto_DI", "Brevanto_DI.conf")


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


def fault_playlist(count, width, long_index=None, long_bytes=0):
    """ASCII lines of protocol 1 (no follow-ups) that start with a unique marker "1,Lnnnnnn,",
    so that the server's byte stream can be cut back into lines."""
    lines = []
    for i in range(count):
        head = "1,L%06d,2026,GEN,Governor,\"Harbor County\",P%04d,Alvarez,%d,Brennan,%d" % (
            i, i + 1, 1000 + 37 * i, 2000 + 11 * i)
        size = long_bytes if i == long_index else width
        filler = ",Note " + "abcdefghij" * (size // 10 + 1)
        lines.append((head + filler)[:max(size, len(head))])
    return lines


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


class LineServer(threading.Thread):
    """Listens on 127.0.0.1, keeps every piece each connection sends with its arrival time, never
    answers; with flood=True it also sends printable junk to every connection as fast as the
    connection takes it."""

    def __init__(self, port, flood=False, seed=1):
        super().__init__(daemon=True)
        self.stop_event = threading.Event()
        self.flood = flood
        self.junk = junk(random.Random(seed), 1 << 20) if flood else b""
        self.conns = []           # dicts: pieces [(monotonic, bytes)], flood_sent, end
        self.threads = []
        self.problems = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((HOST, port))
        self.listener.listen(8)
        self.listener.settimeout(0.2)

    def run(self):
        try:
            while not self.stop_event.is_set():
                try:
                    sock, _ = self.listener.accept()
                except socket.timeout:
                    continue
                except OSError:
                    break
                sock.settimeout(0.2)
                conn = {"sock": sock, "pieces": [], "flood_sent": 0, "end": None,
                        "accepted": time.monotonic()}
                self.conns.append(conn)
                workers = [threading.Thread(target=self.read, args=(conn,), daemon=True)]
                if self.flood:
                    workers.append(threading.Thread(target=self.send_junk, args=(conn,),
                                                    daemon=True))
                for w in workers:
                    w.start()
                self.threads += workers
        finally:
            self.listener.close()

    def read(self, conn):
        sock = conn["sock"]
        while not self.stop_event.is_set():
            try:
                data = sock.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError as e:
                conn["end"] = "client-reset: %s" % e
                return
            if not data:
                conn["end"] = "client-eof"
                return
            conn["pieces"].append((time.monotonic(), data))

    def send_junk(self, conn):
        sock, view = conn["sock"], memoryview(self.junk)
        while not self.stop_event.is_set() and conn["end"] is None:
            try:
                conn["flood_sent"] += sock.send(view)
            except socket.timeout:
                continue
            except OSError:
                return

    def stop(self):
        self.stop_event.set()
        self.join(timeout=5)
        for w in self.threads:
            w.join(timeout=5)
        for conn in self.conns:
            try:
                conn["sock"].close()
            except OSError:
                pass


def parse_wire(conns, lines, t0):
    """Cuts each connection's bytes back into play list lines. Returns the lines as received
    [(seconds since t0 of their first byte, index, whole)] and the problems found."""
    wanted = [l.encode("latin-1") for l in lines]
    got, problems = [], []
    previous = None
    for number, conn in enumerate(conns, 1):
        stream = b"".join(p for _, p in conn["pieces"])
        offsets, total = [], 0
        for t, p in conn["pieces"]:
            offsets.append((total, t))
            total += len(p)
        starts = [o for o, _ in offsets]
        pos = 0
        while pos < len(stream):
            m = MARKER_RE.match(stream, pos)
            if not m or int(m.group(1)) >= len(wanted):
                problems.append("connection %d: %d bytes at offset %d are no play list line: %r"
                                % (number, len(stream) - pos, pos, stream[pos:pos + 40]))
                break
            index = int(m.group(1))
            line = wanted[index]
            at = offsets[bisect_right(starts, pos) - 1][1] - t0
            whole = stream.startswith(line, pos)
            if not whole and not (len(stream) - pos < len(line) and
                                  line.startswith(stream[pos:])):
                problems.append("connection %d: line %d arrived changed (%d bytes at offset %d)"
                                % (number, index + 1, len(line), pos))
                break
            if previous is not None and index != (previous + 1) % len(wanted):
                problems.append("line %d followed line %d (skipped or repeated)"
                                % (index + 1, previous + 1))
            got.append((at, index, whole))
            previous = index
            pos += len(line) if whole else len(stream)
    return got, problems


def tick_figures(times, interval, play_end):
    """Lateness of each tick against the earliest schedule the ticks before it imply (a periodic
    timer keeps its schedule, so a line held up inside its tick counts as late even when the
    next one comes on time), and the ticks missing before play_end."""
    lates, due = [], None
    for a, b in zip(times, times[1:]):
        due = a + interval if due is None else min(due, a) + interval
        lates.append(b - due)
    expected = int((play_end - 0.5 - times[0]) // interval) + 1 if times else 0
    ordered = sorted(lates)
    return {"ticks": len(times), "expected": expected, "missing": max(0, expected - len(times)),
            "median_late_ms": round(ordered[len(ordered) // 2] * 1000, 1) if ordered else None,
            "max_late_s": round(max(lates), 3) if lates else None}


def check_ticks(o, got, interval, play_end, a, run=None, first_by=12.0):
    times = [t for t, _, _ in got]
    if run and run.get("ended_s"):
        # A coarse quit timer may fire a little early; no tick is due after the end.
        play_end = min(play_end, run["ended_s"])
    if not times:
        o.fail("no play list line reached the server")
        return
    if times[0] > first_by:
        o.fail("the first line reached the server only %.1f s after start" % times[0])
    f = tick_figures(times, interval, play_end)
    f["arrivals_s"] = [round(t, 3) for t in times]
    o.details["ticks"] = f
    o.facts.append("%d ticks, median late %s ms, worst %s s" % (f["ticks"], f["median_late_ms"],
                                                                 f["max_late_s"]))
    if f["max_late_s"] is not None and f["max_late_s"] > a.max_tick_late:
        o.fail("a tick came %.2f s late (bound %.2f s): ticks froze"
               % (f["max_late_s"], a.max_tick_late))
    if f["median_late_ms"] is not None and f["median_late_ms"] > a.median_tick_late_ms:
        o.fail("median tick lateness %.0f ms (bound %.0f ms)"
               % (f["median_late_ms"], a.median_tick_late_ms))
    if f["missing"]:
        o.fail("%d of %d ticks due before %.1f s never reached the server (last at %.1f s)"
               % (f["missing"], f["expected"], play_end, times[-1]))


def log_file_checks(folder):
    """Whole CR LF lines only: each line stamped, no stamp in the middle of one (a cut line
    with the next batch glued on), no lone CR or LF, every file ends in CR LF."""
    r = {"files": 0, "bytes": 0, "lines": 0, "bad_endings": 0, "unstamped": 0, "glued": 0,
         "lone_cr_lf": 0, "examples": []}
    if not os.path.isdir(folder):
        return r
    stamp_anywhere = re.compile(rb"\d{4}.\d{2}.\d{2} - \d{2}.\d{2}.\d{2}.\d{3}: ")
    stamp_start = re.compile(STAMP_RE.pattern.encode("ascii"))
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not re.fullmatch(r"EventLog.*\.txt", name, re.I) or not stat_is_regular(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        r["files"] += 1
        r["bytes"] += len(data)
        if data and not data.endswith(b"\r\n"):
            r["bad_endings"] += 1
            r["examples"].append("%s ends in %r" % (name, data[-40:]))
        body = data[:-2] if data.endswith(b"\r\n") else data
        for raw in body.split(b"\r\n") if body else []:
            r["lines"] += 1
            if b"\r" in raw or b"\n" in raw:
                r["lone_cr_lf"] += 1
            if not stamp_start.match(raw):
                r["unstamped"] += 1
                r["examples"].append("unstamped %r" % raw[:60])
            elif stamp_anywhere.search(raw, 27):
                r["glued"] += 1
                r["examples"].append("glued %r" % raw[:90])
    return r


def stat_is_regular(path):
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except OSError:
        return False


def check_log_files(o, folder):
    r = log_file_checks(folder)
    o.details["log_files"] = r
    if r["glued"] or r["bad_endings"] or r["unstamped"] or r["lone_cr_lf"]:
        o.fail("the event log holds cut lines: %d glued to the next batch, %d files not ending "
               "in CR LF, %d unstamped, %d with a lone CR or LF; e.g. %s"
               % (r["glued"], r["bad_endings"], r["unstamped"], r["lone_cr_lf"],
                  r["examples"][:1]))
    return r


def logged_commands(folder):
    if not os.path.isdir(folder):
        return [], []
    _names, entries, _unstamped, _bad = read_event_log(folder)
    return entries, [m.group(1) for m in (SENT_RE.match(e.text) for e in entries) if m]


def check_accounting(o, folder, got, lines):
    """Every "Command Sent" of the log arrived, in that order, once; nothing arrived unlogged."""
    entries, sent = logged_commands(folder)
    wire = [lines[i] for _, i, _ in got]
    o.details["accounting"] = {"logged_sent": len(sent), "received": len(wire)}
    if sent != wire:
        k = next((i for i, (x, y) in enumerate(zip(sent, wire)) if x != y), min(len(sent),
                                                                              len(wire)))
        o.fail("the log's %d \"Command Sent\" lines and the %d lines received differ from "
               "number %d on (lost or doubled)" % (len(sent), len(wire), k + 1))
    return entries


def check_exit(o, run, quit_after, grace):
    if run["hung"]:
        o.fail("did not end within %.0f s (quit after %g s + %g s); killed"
               % (quit_after + grace, quit_after, grace))
    elif run["status"] not in (0, None) and not run.get("killed"):
        o.fail("exit status %s%s" % (run["status"], " (signal %d)" % -run["status"]
                                     if run["status"] < 0 else ""))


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

def scenario_flood(a, ctx, o):
    seconds = a.fault_seconds
    app = ctx.folder("flood")
    port = ctx.port()
    lines = fault_playlist(12, 160)
    app.write_settings(port, interval=3)
    app.write_playlist(lines)
    server = LineServer(port, flood=True, seed=a.seed)
    server.start()
    try:
        prog = app.start(["--play", "--quit-after", "%g" % seconds])
        run = drive(app, prog, seconds + a.exit_grace, rss_limit_kb=a.flood_rss_mb << 10)
    finally:
        server.stop()
    flooded = sum(c["flood_sent"] for c in server.conns)
    log_bytes = folder_bytes(app.event_folder)
    span = run["ended_s"] or seconds
    rate = log_bytes / 1e6 / max(span, 1.0) * 60
    growth = max((b2 - b1) / 1e6 / (t2 - t1) * 60 for (t1, b1), (t2, b2)
                 in zip(run["log_bytes"], run["log_bytes"][20:]) if t2 > t1) \
        if len(run["log_bytes"]) > 20 else rate
    o.details.update(flood_bytes=flooded, peak_rss_kb=run["hwm_kb"], log_bytes=log_bytes,
                     log_mb_per_min=round(rate, 1), log_mb_per_min_worst_5s=round(growth, 1),
                     run={k: v for k, v in run.items() if k not in ("rss_kb", "log_bytes")},
                     rss_series=run["rss_kb"][::4])
    o.facts.append("%.0f s loopback flood, %.1f GB sent" % (span, flooded / 1e9))
    o.facts.append("peak RSS %d MB (bound %d MB)" % (run["hwm_kb"] >> 10, a.flood_rss_mb))
    o.facts.append("log %.1f MB/min (bound %g)" % (rate, a.flood_log_mb_min))
    if run["killed"]:
        o.fail("memory grew without bound: %s MB peak RSS (bound %d MB), killed after %.1f s "
               "with %.2f GB of flood sent" % (run["hwm_kb"] >> 10, a.flood_rss_mb, span,
                                               flooded / 1e9))
    if rate > a.flood_log_mb_min:
        o.fail("the event log grew %.0f MB/min (bound %g MB/min)" % (rate, a.flood_log_mb_min))
    if not flooded:
        o.fail("the flood never started (no connection)")
    check_exit(o, run, seconds, a.exit_grace)
    got, problems = parse_wire(server.conns, lines, prog.t0)
    for p in problems:
        o.fail(p)
    if not run["killed"]:  # a process killed for its memory has no ticks worth judging
        check_ticks(o, got, 3, seconds, a, run)
    if not run["killed"] and not run["hung"]:
        check_accounting(o, app.event_folder, got, lines)
        check_log_files(o, app.event_folder)


def play_to_line_server(app, o, port, lines, args, bound, actions=lambda prog: ()):
    """Plays `lines` at 3 s to a LineServer on `port`, the program started with `args`, and
    drives the run for up to `bound` seconds with the timed actions that actions(prog) gives.
    Returns the program, what the run saw and the lines the server got; the wire's problems are
    failures of o."""
    app.write_settings(port, interval=3)
    app.write_playlist(lines)
    server = LineServer(port)
    server.start()
    try:
        prog = app.start(args)
        run = drive(app, prog, bound, actions=actions(prog))
    finally:
        server.stop()
    o.details["run"] = {k: v for k, v in run.items() if k not in ("rss_kb", "log_bytes")}
    got, problems = parse_wire(server.conns, lines, prog.t0)
    for p in problems:
        o.fail(p)
    return prog, run, got


def scenario_slow_disk(a, ctx, o):
    """The event folder on an ext4 image that is frozen (writes block) for a while during play
    and again from shortly before the quit until the program's main thread has ended."""
    seconds = max(a.fault_seconds, 24)
    app = ctx.folder("slow-disk")
    app.mount_ext4_image(app.event_folder, 16)
    port = ctx.port()
    lines = fault_playlist(12, 200)
    # Flushes come every 5 s: the first one in a stall holds a writer on the disk, the next
    # one (today) holds the GUI thread on the writer's lock, so the stall spans two flushes
    # and a tick after them.
    stall_from, stall_to, final_from = 7.0, 7.0 + max(12.5, seconds * 0.4), seconds - 3.0
    where = app.event_folder
    _prog, run, got = play_to_line_server(
        app, o, port, lines, ["--play", "--quit-after", "%g" % seconds],
        seconds + a.stuck_exit_bound,
        actions=lambda prog: [(stall_from, lambda: app.freeze(where)),
                              (stall_to, lambda: app.thaw(where)),
                              (final_from, lambda: app.freeze(where))])
    o.facts.append("disk hung %.0f-%.0f s and from %.0f s to the end" % (stall_from, stall_to,
                                                                         final_from))
    o.facts.append("main thread ended %.1f s after the quit time (bound %g s)"
                   % ((run["ended_s"] or 0) - seconds, a.stuck_exit_bound))
    check_exit(o, run, seconds, a.stuck_exit_bound)
    check_ticks(o, got, 3, seconds, a, run)
    check_log_files(o, app.event_folder)


def failure_reported(entries, stderr_text):
    """A line that tells of log lines that could not be written: an ERROR or STATUS line of the
    log other than the send, tick, link and clean-up lines, or a line on stderr."""
    known = (TICK_SENT, TICK_ERROR, READ, GOT_ACK, CONNECTED, DISCONNECTED, LINK_ERROR,
             PLAY_STARTED, "STATUS - sub_TD_send_to_server", "ERROR - sub_TD_send_to_server",
             "STATUS - subClearErrorLog", "ERROR - subSearchFiles", "STATUS - cmd_Play_List")
    hint = re.compile(r"(?i)event ?log|log file|write|written|space|dropped|lost")
    for e in entries:
        if e.text.startswith(("ERROR", "STATUS")) and not e.text.startswith(known) \
                and hint.search(e.text):
            return "log: " + e.text[:100]
    for line in stderr_text.splitlines():
        if hint.search(line):
            return "stderr: " + line[:100]
    return None


def scenario_full_disk(a, ctx, o):
    """The event folder on a 256 kB tmpfs filled up to its last page, so a batch meets the full
    disk in the middle of a line; later the filler goes and there is room again."""
    seconds = max(a.fault_seconds, 22)
    app = ctx.folder("full-disk")
    app.mount_tmpfs(app.event_folder, 256)
    filler = os.path.join(app.event_folder, "filler.bin")
    free = os.statvfs(app.event_folder)
    room = 4096
    with open(filler, "wb") as f:
        f.write(b"\0" * max(0, free.f_bavail * free.f_frsize - room))
    port = ctx.port()
    lines = fault_playlist(12, 1500)
    room_back = max(13.0, seconds * 0.6)
    prog, run, got = play_to_line_server(
        app, o, port, lines, ["--play", "--quit-after", "%g" % seconds], seconds + a.exit_grace,
        actions=lambda prog: [(room_back, lambda: os.remove(filler))])
    o.facts.append("%d bytes free until %.0f s, then room" % (room, room_back))
    check_exit(o, run, seconds, a.exit_grace)
    check_ticks(o, got, 3, seconds, a, run)
    r = check_log_files(o, app.event_folder)
    entries, _sent = logged_commands(app.event_folder)
    handed = {e.text[len(TICK_SENT):] for e in entries if e.text.startswith(TICK_SENT)}
    unlogged = sum(lines[i] not in handed for _, i, _ in got)
    told = failure_reported(entries, prog.stderr_text())
    o.details.update(reported=told, sent_but_not_logged=unlogged)
    o.facts.append("%d sent lines missing from the log" % unlogged)
    # A notice in the status pane alone cannot be seen from here, so silence is told, not failed.
    if told:
        o.facts.append("reported (%s)" % told[:60])
    elif unlogged:
        o.facts.append("no report of the loss in the log or on stderr")
    o.facts.append("log %d lines, whole" % r["lines"])


def planted_log_scenario(a, ctx, o, kind):
    seconds = a.plant_seconds
    app = ctx.folder(kind)
    os.makedirs(app.event_folder)
    planted = os.path.join(app.event_folder, log_day_name())
    tomorrow = os.path.join(app.event_folder,
                            log_day_name(datetime.date.today() + datetime.timedelta(days=1)))
    target = os.path.join(app.path, "outside", "target.txt")
    original = b"a file outside the event folder\r\n"
    if kind == "fifo":
        for path in (planted, tomorrow):
            os.mkfifo(path)
    else:
        os.makedirs(os.path.dirname(target))
        with open(target, "wb") as f:
            f.write(original)
        for path in (planted, tomorrow):
            os.symlink(target, path)
    port = ctx.port()
    lines = fault_playlist(12, 200)
    _prog, run, got = play_to_line_server(
        app, o, port, lines, ["--play", "--quit-after", "%g" % seconds],
        seconds + a.stuck_exit_bound)
    check_exit(o, run, seconds, a.stuck_exit_bound)
    if run["ended_s"]:
        o.facts.append("ended %.1f s after start (quit after %g s)" % (run["ended_s"], seconds))
    check_ticks(o, got, 3, seconds, a, run)
    if kind == "link":
        with open(target, "rb") as f:
            now = f.read()
        if now != original:
            o.fail("%d bytes were appended to the link's target outside the event folder"
                   % (len(now) - len(original)))
        else:
            o.facts.append("link target untouched")


def scenario_fifo(a, ctx, o):
    planted_log_scenario(a, ctx, o, "fifo")


def scenario_link(a, ctx, o):
    planted_log_scenario(a, ctx, o, "link")


def scenario_long_line(a, ctx, o):
    seconds = a.fault_seconds
    app = ctx.folder("long-line")
    port = ctx.port()
    lines = fault_playlist(3, 200, long_index=1, long_bytes=a.long_line_mb << 20)
    _prog, run, got = play_to_line_server(
        app, o, port, lines, ["--play", "--quit-after", "%g" % seconds], seconds + a.exit_grace)
    check_exit(o, run, seconds, a.exit_grace)
    longs = [w for _, i, w in got if i == 1]
    o.facts.append("%d lines of %d MB received whole" % (sum(longs), a.long_line_mb))
    if not longs:
        o.fail("the %d MB line never reached the server" % a.long_line_mb)
    elif not all(longs):
        o.fail("the %d MB line arrived cut" % a.long_line_mb)
    check_ticks(o, got, 3, seconds, a, run)
    entries = check_accounting(o, app.event_folder, got, lines)
    handed = sum(e.text == TICK_SENT + lines[1] for e in entries)
    if handed != len(longs):
        o.fail("the event log holds the whole %d MB line %d times for %d sends"
               % (a.long_line_mb, handed, len(longs)))


def signal_scenario(a, ctx, o, signum):
    """A signal during play: orderly exit (report written, queued lines logged, placement
    saved) within a bound, and the log's "Command Sent" lines are exactly what arrived."""
    name = signal.Signals(signum).name
    app = ctx.folder(name.lower())
    port = ctx.port()
    lines = fault_playlist(12, 200)
    report_path = os.path.join(app.path, "report.json")
    at = a.signal_at
    backstop = at + 60
    _prog, run, got = play_to_line_server(
        app, o, port, lines, ["--play", "--quit-after", "%g" % backstop, "--report", report_path],
        at + a.signal_exit_bound, actions=lambda prog: [(at, lambda: os.kill(prog.pid, signum))])
    if run["hung"]:
        o.fail("did not end within %g s of %s; killed" % (a.signal_exit_bound, name))
    elif run["status"] != 0:
        o.fail("exit status %s after %s%s (0 is an orderly end with every line sent)"
               % (run["status"], name, " (killed by the signal)" if run["status"] == -signum
                  else ""))
    else:
        o.facts.append("orderly exit %.1f s after %s" % (run["ended_s"] - at, name))
    if not got:
        o.fail("no play list line reached the server before %s" % name)
    check_accounting(o, app.event_folder, got, lines)
    o.facts.append("%d lines sent, all logged" % len(got))
    try:
        with open(report_path, encoding="utf-8") as f:
            rep = json.load(f)
        if rep.get("commandsSent") != len(got):
            o.fail("the report counts %s commands sent, the server received %d"
                   % (rep.get("commandsSent"), len(got)))
    except (OSError, ValueError) as e:
        o.fail("no run report after %s (%s)" % (name, e.__class__.__name__))
    if not os.path.exists(os.path.join(app.path, PLACEMENT_FILE)):
        o.fail("the window placement was not saved")


def scenario_sigterm(a, ctx, o):
    signal_scenario(a, ctx, o, signal.SIGTERM)


def scenario_sigint(a, ctx, o):
    signal_scenario(a, ctx, o, signal.SIGINT)


def scenario_sighup(a, ctx, o):
    signal_scenario(a, ctx, o, signal.SIGHUP)


def scenario_startup_boxes(a, ctx, o):
    """Start-ups that open message boxes under --quit-after: each must end on time."""
    quit_after, bound = 4.0, 4.0 + a.box_exit_bound
    cases = []

    def missing_playlist(app):
        app.write_settings(ctx.port())
        return ["--play", "--report", os.path.join(app.path, "report.json")], {}, 3

    def files_for_folders(app):
        app.write_settings(ctx.port())
        app.write_playlist(fault_playlist(3, 100))
        for name in ("EventLog", "Temp", "Help"):
            with open(os.path.join(app.path, name), "wb") as f:
                f.write(b"a file where a working folder belongs\n")
        return ["--play"], {}, 0

    def read_only_folder(app):
        app.write_settings(ctx.port())
        app.write_playlist(fault_playlist(3, 100))
        if os.geteuid() != 0 or not shutil.which("chattr"):
            raise Skip("an immutable folder needs root and chattr")
        for name in ("stdout.txt", "stderr.txt"):
            open(os.path.join(app.path, name), "ab").close()
        # The fallback for an unwritable application folder sits inside it, so it fails too.
        app.make_immutable(app.path)
        return ["--play"], {"XDG_DATA_HOME": os.path.join(app.path, "data")}, 0

    for label, stage in (("missing play list", missing_playlist),
                         ("files where the working folders belong", files_for_folders),
                         ("immutable application folder", read_only_folder)):
        app = ctx.folder("boxes")
        try:
            args, env, want = stage(app)
        except Skip as e:
            cases.append("%s: skipped (%s)" % (label, e))
            continue
        prog = app.start(args + ["--quit-after", "%g" % quit_after], env)
        run = drive(app, prog, bound)
        o.details[label] = {k: v for k, v in run.items() if k not in ("rss_kb", "log_bytes")}
        if run["hung"]:
            o.fail("%s: still running %g s after the quit time; killed" % (label,
                                                                          a.box_exit_bound))
        elif run["status"] != want:
            o.fail("%s: exit status %s, wanted %d" % (label, run["status"], want))
        else:
            cases.append("%s: ended after %.1f s" % (label, run["ended_s"]))
        if want == 3 and not run["hung"] and \
                not os.path.exists(os.path.join(app.path, "report.json")):
            o.fail("%s: no run report written" % label)
    o.facts += cases


class Context:
    """What the scenarios share: ports handed out once, folders to clean up."""

    def __init__(self, a):
        self.a = a
        self.binary = os.path.abspath(a.binary)
        self.lock = threading.Lock()
        self.ports = set()
        # Ports are drawn afresh each run: two soaks on one machine must not pick the same ones.
        self.rng = random.SystemRandom()
        self.local = threading.local()

    def port(self):
        with self.lock:
            for _ in range(50):
                p = free_port(self.rng)
                if p not in self.ports:
                    self.ports.add(p)
                    return p
        raise RuntimeError("no free port")

    def folder(self, tag):
        app = AppFolder(self.binary, tag, self.a.keep)
        self.local.folders.append(app)
        return app


def run_cycle(a, ctx, o):
    res, code = run_soak(a, ctx.port())
    if res is None:
        raise Skip("could not set up (exit status %d)" % code)
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        report(res)
    o.text = buf.getvalue()
    o.details = res
    o.failures = list(res["failures"])
    lg = res.get("log", {})
    o.facts.append("%.0f s of server phases, %s lines handed over, %s lost, worst lateness %s s"
                   % (res["duration_s"], lg.get("lines_handed_over"), lg.get("lines_lost"),
                      lg.get("longest_tick_lateness_s")))
    if a.keep:
        o.facts.append("kept %s" % res["folder"])
    else:
        shutil.rmtree(res["folder"], ignore_errors=True)


RUNNERS = {"cycle": run_cycle, "flood": scenario_flood, "slow-disk": scenario_slow_disk,
           "full-disk": scenario_full_disk, "fifo": scenario_fifo, "link": scenario_link,
           "long-line": scenario_long_line, "sigterm": scenario_sigterm,
           "sigint": scenario_sigint, "sighup": scenario_sighup,
           "startup-boxes": scenario_startup_boxes}


def run_scenario(a, ctx, name):
    o = Outcome(name)
    ctx.local.folders = []
    started = time.monotonic()
    try:
        RUNNERS[name](a, ctx, o)
    except Skip as e:
        o.skipped = str(e)
    except Exception as e:  # a broken scenario fails the run, it never passes silently
        o.fail("the scenario itself failed: %r" % e)
    finally:
        for app in ctx.local.folders:
            for p in app.cleanup():
                o.fail("cleanup: " + p)
            if a.keep:
                o.facts.append("kept %s" % app.path)
    o.details["scenario_seconds"] = round(time.monotonic() - started, 1)
    return o


def main(argv=None):
    a = parse_args(sys.argv[1:] if argv is None else argv)
    if not os.access(os.path.abspath(a.binary), os.X_OK):
        print("no executable at %s" % os.path.abspath(a.binary), file=sys.stderr)
        return 2
    ctx = Context(a)
    outcomes = {}
    print_lock = threading.Lock()

    def one(name):
        o = run_scenario(a, ctx, name)
        with print_lock:
            if o.text:
                print(o.text, end="")
            print(o.line(), flush=True)
            for extra in o.failures[1:]:
                print("    - " + extra, flush=True)
        outcomes[name] = o
        return o

    # The long server-phase cycle goes first, so that the short scenarios run beside it.
    order = sorted(a.chosen, key=lambda n: n != "cycle")
    workers = []
    queue = list(order)
    queue_lock = threading.Lock()

    def worker():
        while True:
            with queue_lock:
                if not queue:
                    return
                name = queue.pop(0)
            one(name)

    for _ in range(min(a.jobs, len(order))):
        w = threading.Thread(target=worker, daemon=True)
        w.start()
        workers.append(w)
    for w in workers:
        w.join()

    counts = {s: sum(o.status() == s for o in outcomes.values()) for s in ("PASS", "FAIL",
                                                                          "SKIP")}
    print("chaos soak: %d passed, %d failed, %d skipped (%s)"
          % (counts["PASS"], counts["FAIL"], counts["SKIP"], ", ".join(
              "%s %s" % (n, outcomes[n].status()) for n in order if n in outcomes)))
    unfinished = [n for n in a.required if n not in outcomes]
    failed = [n for n in a.required if n in outcomes and outcomes[n].status() == "FAIL"]
    optional = [n for n in order if n not in a.required]
    if optional:
        print("chaos soak: required %s; failed among them: %s; not required: %s"
              % (", ".join(a.required) or "none", ", ".join(failed + unfinished) or "none",
                 ", ".join("%s %s" % (n, outcomes[n].status() if n in outcomes else "unfinished")
                           for n in optional)))
    if a.json:
        doc = dict(outcomes["cycle"].details) if "cycle" in outcomes else {}
        doc["scenarios"] = {n: {"status": o.status(), "required": n in a.required,
                                "line": o.line(), "failures": o.failures,
                                "details": o.details if n != "cycle" else None}
                            for n, o in outcomes.items()}
        with open(a.json, "w", encoding="utf-8") as f:
            json.dump(doc, f, indent=2, default=str)
    return 1 if failed or unfinished else 0


if __name__ == "__main__":
    sys.exit(main())
