"""The hostile election servers: the phase-cycling ChaosServer of the cycle scenario and the
LineServer (listens, records, never answers; floods on request) of the fault scenarios."""

import heapq
import math
import random
import selectors
import socket
import struct
import threading
import time


HOST = "127.0.0.1"
ACK = b"*"
ALL_PHASES = ("normal", "refuse", "reset", "close_mid", "no_ack", "late_ack", "glued",
              "double", "flood")
# The program reconnects only when its watchdog looks, 66 s after its last look or the last data
# it read, so every phase that drops the connection costs a minute. Two cycles side by side: the
# first meets one drop and the reconnection after it; in the second the look after the reset
# meets the refusal.
DEFAULT_LEGS = (("normal", "flood", "late_ack", "glued", "double", "no_ack", "close_mid", "normal"),
                ("normal", "reset", "refuse"))
# The watchdog's period in seconds, and how long after it a refusal waits for the look's attempt.
WATCH_LOOK_S = 66.0
LOOK_SLACK_S = 1.5
ACK_GIVING = ("normal", "late_ack")
GLUED_ANSWERS = (b"*\r\n", b"x*", b"*x", b" *", b"*\x00")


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
        self.slot = 0
        self.hold = phase_seconds
        # One entry per phase entered: its slot in the cycle, its name, when it was entered, when
        # its clock started (a live connection, or the refusal's start) and when it ended.
        self.phase_log = []
        self.last_out = 0.0       # when bytes last went to the program: its watchdog's counter
        self.last_accept = 0.0    # restarts then, and at the look that made a connection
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
        self.last_accept = conn.accepted
        if self.phase_log and self.phase_log[-1]["met"] is None:
            self.phase_log[-1]["met"] = conn.accepted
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
        if n:
            self.last_out = self.now()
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
    def next_look(self):
        """When the program's watchdog looks next (at the latest; its ticks are a second)."""
        anchor = max(self.last_out, self.last_accept)
        return anchor + WATCH_LOOK_S * max(1, math.ceil((self.now() - anchor) / WATCH_LOOK_S))

    def enter_slot(self, slot):
        """Enters the cycle's phase at slot. Its clock starts with a live connection: at once
        when one is open, else when the next one is accepted. A refusal starts at once; with no
        connection to close it lasts until the watchdog's next look has tried and been refused."""
        now = self.now()
        if self.phase_log:
            self.phase_log[-1]["end"] = now
        name = self.cycle[slot]
        live = bool(self.live)
        self.slot, self.phase, self.hold = slot, name, self.phase_seconds
        self.phase_log.append({"slot": slot, "phase": name, "start": now,
                               "met": now if live or name == "refuse" else None, "end": None})
        if name == "refuse":
            if not live:
                self.hold = max(self.phase_seconds, self.next_look() + LOOK_SLACK_S - now)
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

    def run(self):
        try:
            self.loop()
        except Exception as e:  # reported, never silently swallowed
            self.problems.append("server thread failed: %r" % e)
        finally:
            if self.phase_log:
                self.phase_log[-1]["end"] = self.now()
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
            current = self.phase_log[-1]
            if current["met"] is not None and t >= current["met"] + self.hold:
                self.enter_slot((self.slot + 1) % len(self.cycle))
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


class AcceptingServer(threading.Thread):
    """A listener on 127.0.0.1 whose thread hands each accepted socket to on_accept() until
    stop_event is set; the accept wait is short so that stopping is prompt."""

    def __init__(self, port, receive_buffer=None):
        super().__init__(daemon=True)
        self.stop_event = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if receive_buffer is not None:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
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
                self.on_accept(sock)
        finally:
            self.listener.close()

    def on_accept(self, sock):
        raise NotImplementedError


class LineServer(AcceptingServer):
    """Listens on 127.0.0.1, keeps every piece each connection sends with its arrival time, never
    answers; with flood=True it also sends printable junk to every connection as fast as the
    connection takes it."""

    def __init__(self, port, flood=False, seed=1):
        super().__init__(port)
        self.flood = flood
        self.junk = junk(random.Random(seed), 1 << 20) if flood else b""
        self.conns = []           # dicts: pieces [(monotonic, bytes)], flood_sent, end
        self.threads = []
        self.problems = []

    def on_accept(self, sock):
        sock.settimeout(0.2)
        conn = {"sock": sock, "pieces": [], "flood_sent": 0, "end": None,
                "accepted": time.monotonic()}
        self.conns.append(conn)
        workers = [threading.Thread(target=self.read, args=(conn,), daemon=True)]
        if self.flood:
            workers.append(threading.Thread(target=self.send_junk, args=(conn,), daemon=True))
        for w in workers:
            w.start()
        self.threads += workers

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


class StallServer(AcceptingServer):
    """Accepts and never reads: a server that has stopped reading. Its receive buffer is made
    small before listening (accepted sockets inherit it), so the kernel soon stops taking bytes
    and what the program sends piles up in the program. drain() reads what was queued, once
    the program has gone, so that the bytes that did reach the server can be counted."""

    def __init__(self, port):
        super().__init__(port, receive_buffer=4096)
        self.socks = []

    def on_accept(self, sock):
        self.socks.append(sock)

    def drain(self, limit=64 << 20, seconds=5.0):
        """Bytes queued on each connection, read until EOF, `limit` or `seconds`."""
        got = []
        end = time.monotonic() + seconds
        for sock in self.socks:
            total = 0
            sock.settimeout(0.2)
            while total < limit and time.monotonic() < end:
                try:
                    data = sock.recv(1 << 20)
                except socket.timeout:
                    continue
                except OSError:
                    break
                if not data:
                    break
                total += len(data)
            got.append(total)
        return got

    def stop(self):
        self.stop_event.set()
        self.join(timeout=5)
        for sock in self.socks:
            try:
                sock.close()
            except OSError:
                pass
