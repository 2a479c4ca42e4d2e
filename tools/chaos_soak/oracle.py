"""What the event log and the server's bytes must show: the log read back into entries, every
hand-over's outcome, ticks on time, acknowledgements recognised, the wire against the log. Pure
functions of what was recorded, so that they can be tested without the program."""

import datetime
import os
import re
from bisect import bisect_right

from . import phrases
from .harness import stat_is_regular
from .phrases import (GOT_ACK, NOT_SENT_RE, PLAY_STARTED, READ, SEND_FAILURE, SENT_RE, TICK_DOWN,
                      TICK_ERROR, TICK_SENT)
from .playlist import MARKER_RE


STAMP_RE = re.compile(r"(\d{4})/(\d{2})/(\d{2}) - (\d{2}):(\d{2}):(\d{2}):(\d{3}): ")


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


def analyse_log(entries, unstamped, playlist_wire, follow_ups, ack_mode, interval, max_stall):
    """The log of one run of playlist_wire (the lines as the log writes them); follow_ups are
    the program's own answers for the first pass and every later one (playlist.follow_ups)."""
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
    lines = len(playlist_wire)
    next_pos = 0              # hand-overs so far, as play list positions: pass * lines + index
    for e in entries:
        t = e.text
        if t.startswith(TICK_SENT):
            line = t[len(TICK_SENT):]
            handed += 1
            index = next_pos % lines
            if line != playlist_wire[index]:
                order_errors.append((e.index, line[:40], playlist_wire[index][:40]))
                if line in playlist_wire:
                    index = playlist_wire.index(line)
                    next_pos = next_pos - next_pos % lines + index
            follow_up = follow_ups[0 if next_pos < lines else 1].get(index)
            next_pos += 1
            pending.append([e.index, line, "line"])
            if follow_up:
                pending.append([e.index, follow_up, "follow-up"])
                followups += 1
            continue
        m = SENT_RE.match(t) or NOT_SENT_RE.match(t)
        if m:
            cmd = m.group(m.lastindex)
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


# The event log keeps a long command as its head and its length, as the program's log does.
LOG_HEAD_CHARS = 256


def logged_form(command):
    """A command as its "DATA SENT" and "Command Sent" log lines show it (ASCII play lists)."""
    if len(command) <= LOG_HEAD_CHARS:
        return command
    return "%s... (%d bytes)" % (command[:LOG_HEAD_CHARS], len(command))


def logged_commands(folder):
    if not os.path.isdir(folder):
        return [], []
    _names, entries, _unstamped, _bad = read_event_log(folder)
    return entries, [m.group(m.lastindex) for m in (SENT_RE.match(e.text) for e in entries) if m]


def failure_reported(entries, stderr_text):
    """A line that tells of log lines that could not be written: an ERROR or STATUS line of the
    log other than the send, tick, link and clean-up lines, or a line on stderr."""
    known = phrases.KNOWN_PREFIXES
    hint = re.compile(r"(?i)event ?log|log file|write|written|space|dropped|lost")
    for e in entries:
        if e.text.startswith(("ERROR", "STATUS")) and not e.text.startswith(known) \
                and hint.search(e.text):
            return "log: " + e.text[:100]
    for line in stderr_text.splitlines():
        if hint.search(line):
            return "stderr: " + line[:100]
    return None


def phase_traffic(phase_log, conns, refused_at, slots):
    """Figures of each phase the server entered, and what of the program it met: pieces read
    from it, junk sent to it (flood), connections reset (reset) or closed (refuse) and attempts
    that the program logged as refused (refuse), at refused_at on the server's clock. Returns
    the figures and the slots of the cycle none of whose turns met anything."""
    phases, met = [], set()
    for p in phase_log:
        start = p["start"]
        end = p["end"] if p["end"] is not None else float("inf")

        def within(t, start=start, end=end):
            return start <= t < end

        pieces = [d for c in conns for t, d in c.pieces if within(t)]
        ended = [c.end[1] for c in conns if c.end and within(c.end[0])]
        junk_sent = sum(within(t) and d.startswith(b"<junk") for c in conns for t, d in c.answers)
        name = p["phase"]
        if name == "refuse":
            closed, refused = ended.count("server-close"), sum(within(t) for t in refused_at)
            traffic = ", ".join(x for x in ("%d connections closed" % closed if closed else "",
                                            "%d attempts refused" % refused if refused else "")
                                if x)
        elif name == "reset":
            resets = ended.count("reset")
            traffic = "%d connections reset" % resets if resets else ""
        elif name == "flood":
            traffic = "%d junk pieces sent" % junk_sent if junk_sent else ""
        else:
            traffic = "%d pieces read" % len(pieces) if pieces else ""
        if traffic:
            met.add(p["slot"])
        waited_until = p["met"] if p["met"] is not None else p["end"] or start
        phases.append({"phase": name, "slot": p["slot"], "start_s": round(start, 1),
                       "end_s": round(p["end"] or 0, 1),
                       "waited_s": round(waited_until - start, 1),
                       "accepted": sum(within(c.accepted) for c in conns),
                       "pieces": len(pieces), "bytes_in": sum(len(d) for d in pieces),
                       "traffic": traffic})
    return phases, [s for s in range(slots) if s not in met]
