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

Only loopback traffic; every loop and wait is bounded. Exit status 0 when all checks pass, 1 when
one fails, 2 when the soak could not be set up. Python 3 standard library only.
"""

import argparse
import datetime
import heapq
import json
import os
import random
import re
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata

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
            if cmds[k] and (stream.startswith(cmds[k]) or cmds[k].startswith(stream)):
                pos, m = 0, k
                while m < len(cmds) and pos < len(stream):
                    c = cmds[m]
                    if stream.startswith(c, pos):
                        pos += len(c)
                        m += 1
                    elif c.startswith(stream[pos:]):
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
    p.add_argument("--keep", action="store_true", help="keep the temporary folder")
    a = p.parse_args(argv)
    cycle = tuple(x.strip() for x in a.phases.split(",") if x.strip())
    if not cycle or any(x not in ALL_PHASES for x in cycle):
        p.error("--phases takes names from: " + ", ".join(ALL_PHASES))
    if not 3 <= a.interval <= 100:
        p.error("--interval must be 3..100")
    if a.duration <= 0 or a.duration > 24 * 3600 or a.phase_seconds <= 0:
        p.error("--duration and --phase-seconds must be positive (duration at most a day)")
    a.cycle = cycle
    return a


def run_soak(a):
    binary = os.path.abspath(a.binary)
    if not os.access(binary, os.X_OK):
        print("no executable at %s" % binary, file=sys.stderr)
        return None, 2
    folder = tempfile.mkdtemp(prefix="brevanto-soak-")
    exe = os.path.join(folder, "Brevanto_DI")
    shutil.copy2(binary, exe)
    rng = random.Random(a.seed)
    port = free_port(rng)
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
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=folder)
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


def main(argv=None):
    a = parse_args(sys.argv[1:] if argv is None else argv)
    res, code = run_soak(a)
    if res is None:
        return code
    report(res)
    if a.json:
        with open(a.json, "w", encoding="utf-8") as f:
            json.dump(res, f, indent=2, default=str)
    if a.keep:
        print("kept %s" % res["folder"])
    else:
        shutil.rmtree(res["folder"], ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
