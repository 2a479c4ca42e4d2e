#!/usr/bin/env python3
"""Stand-in for the election server: accepts TCP connections, prints what arrives, answers "*".

Every line on stdout starts with the local time "HH:MM:SS.mmm" and is flushed at once:

  12:00:00.000 listening on 127.0.0.1:8701
  12:00:00.000 refusing connections on 127.0.0.1:8701        (--refuse)
  12:00:01.000 conn 1 connected from 127.0.0.1:40000
  12:00:01.234 conn 1 piece 3 (5 bytes): 7,1,2\\x0d\\x0a
  12:00:01.234 conn 1 ack sent for piece 3
  12:00:02.000 conn 1 closed                                 (the client closed)
  12:00:02.000 conn 1 closed (reset by peer)
  12:00:02.000 conn 1 closed (after 3 pieces)                (--close-after)
  12:00:03.000 summary: 1 connections, 3 pieces, 15 bytes

Connections are numbered from 1 in the order accepted; pieces from 1 per connection. A piece is
what one recv() returned. In the bytes, printable ASCII stands as it is, except the backslash;
every other byte, the backslash included, is written as \\xHH (lower-case hex).

By default each piece is answered with the single byte "*" (0x2A). --ack-delay MS answers each
piece MS milliseconds after it arrived, while reception goes on; --ack-spacing MS keeps the
answers of one connection at least MS apart, so that two of them do not reach the client as one
piece ("**"); --glued-ack answers each piece with "**" in one write instead, as a server
that answers a line and its follow-up does when the two answers run together (no client takes
that for an acknowledgement); --no-ack never answers. With --close-after N the connection stops being read after its N-th piece and is
closed once the answers still due for it have been sent. --refuse binds the port without
listening, so connecting is refused, and waits for --duration. --ready-file FILE receives the
bound port number once the socket is ready. --flood also sends every connection printable junk
(no "*", no line breaks) without end, as fast as the client reads it (add --no-ack for junk
only, --duration to end it); the summary then also counts the junk sent.
--only-conn K keeps --ack-delay, --ack-spacing, --glued-ack, --no-ack and --close-after to the
K-th connection accepted; every other one is answered at once with "*", so that one feed of many
can be the slow or silent one.
One thread serves every connection through a selector: a thousand at once (--feeds 1000) are
fine as long as the descriptor limit allows them (it is raised to its hard limit at start).
SIGINT and SIGTERM end the run cleanly; the summary line is printed at every exit.
"""

import argparse
import datetime
import heapq
import os
import resource
import selectors
import signal
import socket
import sys
import time

ACK = b"*"
BACKLOG = 1024
GLUED_ACK = b"**"
# Printable, without "*" or line breaks: no piece of it passes for an acknowledgement.
JUNK = bytes(b for b in range(0x21, 0x7F) if b != 0x2A) * 700


def stamp():
    now = datetime.datetime.now()
    return now.strftime("%H:%M:%S.") + "%03d" % (now.microsecond // 1000)


def say(text):
    print(stamp() + " " + text, flush=True)


def escape(data):
    return "".join(chr(b) if 0x20 <= b <= 0x7E and b != 0x5C else "\\x%02x" % b for b in data)


def write_ready_file(path, port):
    temp = path + ".tmp"
    with open(temp, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(temp, path)


class Connection:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.pieces = 0
        self.acks_due = 0
        self.last_ack_due = 0.0
        self.reading = True


class StandIn:
    def __init__(self, args):
        self.args = args
        self.selector = selectors.DefaultSelector()
        self.connections = {}
        self.acks = []  # heap of (due, sequence, connection number, piece number)
        self.sequence = 0
        self.accepted = 0
        self.pieces = 0
        self.bytes = 0
        self.flooded = 0
        self.out = open(args.out, "ab") if args.out else None
        self.deadline = time.monotonic() + args.duration if args.duration is not None else None
        self.stopping = False
        self.wake_read, self.wake_write = socket.socketpair()
        self.wake_read.setblocking(False)
        self.wake_write.setblocking(False)
        signal.set_wakeup_fd(self.wake_write.fileno())
        signal.signal(signal.SIGINT, self.stop)
        signal.signal(signal.SIGTERM, self.stop)
        self.selector.register(self.wake_read, selectors.EVENT_READ, None)

    def stop(self, _signum, _frame):
        self.stopping = True

    def run(self):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            server.bind((self.args.host, self.args.port))
        except OSError as e:
            print("cannot bind %s:%d: %s" % (self.args.host, self.args.port, e), file=sys.stderr)
            return 1
        host, port = server.getsockname()[:2]
        if self.args.refuse:
            say("refusing connections on %s:%d" % (host, port))
        else:
            # Deep enough for a thousand feeds that all connect at once.
            server.listen(BACKLOG)
            server.setblocking(False)
            self.selector.register(server, selectors.EVENT_READ, self.accept)
            say("listening on %s:%d" % (host, port))
        if self.args.ready_file:
            write_ready_file(self.args.ready_file, port)
        try:
            self.loop()
        finally:
            for number in list(self.connections):
                self.close(number, None)
            server.close()
            if self.out:
                self.out.close()
            say("summary: %d connections, %d pieces, %d bytes"
                % (self.accepted, self.pieces, self.bytes)
                + (", %d junk bytes sent" % self.flooded if self.args.flood else ""))
        return 0

    def loop(self):
        while not self.stopping:
            now = time.monotonic()
            if self.deadline is not None and now >= self.deadline:
                return
            self.send_due_acks(now)
            timeout = None
            if self.acks:
                timeout = max(0.0, self.acks[0][0] - now)
            if self.deadline is not None:
                left = self.deadline - now
                timeout = left if timeout is None else min(timeout, left)
            for key, events in self.selector.select(timeout):
                if key.data is None:
                    self.drain_wakeups()
                else:
                    key.data(key.fileobj, events)

    def drain_wakeups(self):
        try:
            while self.wake_read.recv(64):
                pass
        except BlockingIOError:
            pass

    def accept(self, server, _events=None):
        try:
            sock, peer = server.accept()
        except OSError:
            return
        sock.setblocking(False)
        self.accepted += 1
        connection = Connection(self.accepted, sock)
        self.connections[connection.number] = connection
        self.selector.register(sock, self.wanted_events(),
                               lambda _s, ev, n=connection.number: self.on_ready(n, ev))
        say("conn %d connected from %s:%d" % (connection.number, peer[0], peer[1]))

    def wanted_events(self, reading=True):
        return (selectors.EVENT_READ if reading else 0) | (
            selectors.EVENT_WRITE if self.args.flood else 0)

    def on_ready(self, number, events):
        if events & selectors.EVENT_READ and number in self.connections:
            self.receive(number)
        if events & selectors.EVENT_WRITE and number in self.connections:
            self.flood(number)

    def flood(self, number):
        connection = self.connections[number]
        try:
            self.flooded += connection.sock.send(JUNK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self.close(number, "reset by peer")

    def receive(self, number):
        connection = self.connections[number]
        try:
            data = connection.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self.close(number, "reset by peer")
            return
        if not data:
            self.close(number, None)
            return
        connection.pieces += 1
        self.pieces += 1
        self.bytes += len(data)
        say("conn %d piece %d (%d bytes): %s"
            % (number, connection.pieces, len(data), escape(data)))
        if self.out:
            self.out.write(data)
            self.out.flush()
        faulty = self.faulty(number)
        if not (self.args.no_ack and faulty):
            self.sequence += 1
            connection.acks_due += 1
            due = time.monotonic() + (self.args.ack_delay / 1000.0 if faulty else 0.0)
            # Answers sent back to back can reach the client as one piece ("**").
            if faulty:
                due = max(due, connection.last_ack_due + self.args.ack_spacing / 1000.0)
            connection.last_ack_due = due
            heapq.heappush(self.acks, (due, self.sequence, number, connection.pieces))
            self.send_due_acks(time.monotonic())
        limit = self.args.close_after if faulty else 0
        if limit and connection.pieces >= limit and number in self.connections:
            connection.reading = False
            self.selector.unregister(connection.sock)
            if self.args.flood:
                self.selector.register(connection.sock, self.wanted_events(False),
                                       lambda _s, ev, n=number: self.on_ready(n, ev))
            if connection.acks_due == 0:
                self.close(number, "after %d pieces" % connection.pieces)

    def faulty(self, number):
        """Whether the answer options apply to connection number."""
        return not self.args.only_conn or number == self.args.only_conn

    def send_due_acks(self, now):
        while self.acks and self.acks[0][0] <= now:
            _due, _seq, number, piece = heapq.heappop(self.acks)
            connection = self.connections.get(number)
            if connection is None:
                continue
            connection.acks_due -= 1
            try:
                glued = self.args.glued_ack and self.faulty(number)
                if not connection.sock.send(GLUED_ACK if glued else ACK):
                    raise BlockingIOError
                say("conn %d ack sent for piece %d" % (number, piece))
            except BlockingIOError:
                # Only a flood fills the send buffer; the answer is dropped, not queued.
                say("conn %d ack dropped for piece %d (send buffer full)" % (number, piece))
            except OSError:
                self.close(number, "reset by peer")
                continue
            if not connection.reading and connection.acks_due == 0:
                self.close(number, "after %d pieces" % connection.pieces)

    def close(self, number, reason):
        connection = self.connections.pop(number)
        if connection.reading or self.args.flood:
            self.selector.unregister(connection.sock)
        try:
            # FIN first: closing over unread bytes would otherwise show the client only a reset.
            connection.sock.shutdown(socket.SHUT_WR)
            while connection.sock.recv(65536):
                pass
        except OSError:
            pass
        connection.sock.close()
        say("conn %d closed" % number + (" (%s)" % reason if reason else ""))


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        except (ValueError, OSError):
            pass


def main():
    raise_descriptor_limit()
    parser = argparse.ArgumentParser(description="Election server stand-in (loopback testing).")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8701, help="0 picks a free port")
    parser.add_argument("--no-ack", action="store_true", help="never answer")
    parser.add_argument("--glued-ack", action="store_true",
                        help='answer each piece with "**" in one write')
    parser.add_argument("--ack-delay", type=int, default=0, metavar="MS")
    parser.add_argument("--ack-spacing", type=int, default=0, metavar="MS",
                        help="keep answers on one connection at least MS apart")
    parser.add_argument("--close-after", type=int, default=0, metavar="N")
    parser.add_argument("--only-conn", type=int, default=0, metavar="K",
                        help="apply the answer options to the K-th connection alone")
    parser.add_argument("--refuse", action="store_true", help="bind but do not listen")
    parser.add_argument("--out", metavar="FILE", help="append all received bytes to FILE")
    parser.add_argument("--duration", type=float, metavar="SECONDS")
    parser.add_argument("--ready-file", metavar="FILE")
    parser.add_argument("--flood", action="store_true",
                        help="send endless printable junk to every connection")
    args = parser.parse_args()
    if args.ack_delay < 0 or args.close_after < 0 or args.ack_spacing < 0 or args.only_conn < 0:
        parser.error("--ack-delay, --ack-spacing, --close-after and --only-conn must not be "
                     "negative")
    return StandIn(args).run()


if __name__ == "__main__":
    sys.exit(main())
