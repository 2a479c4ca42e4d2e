"""The fault scenarios: each runs the program in a folder of its own against a simple server of
its own, plants one fault (a flood, a hung or full disk, a FIFO or a link as today's log file, a
huge line, a signal, a start-up box) and fills one Outcome."""

import datetime
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import time

from .harness import PLACEMENT_FILE, Skip, drive, folder_bytes, log_day_name
from .oracle import (STAMP_RE, failure_reported, log_file_checks, logged_commands, logged_form,
                     parse_wire, tick_figures)
from .phrases import NOT_READ_RE, STOPPED_READING, TICK_SENT, WRITE_EVENT_ERROR
from .playlist import fault_playlist
from .servers import LineServer, StallServer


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


def check_log_files(o, folder):
    r = log_file_checks(folder)
    o.details["log_files"] = r
    if r["glued"] or r["bad_endings"] or r["unstamped"] or r["lone_cr_lf"]:
        o.fail("the event log holds cut lines: %d glued to the next batch, %d files not ending "
               "in CR LF, %d unstamped, %d with a lone CR or LF; e.g. %s"
               % (r["glued"], r["bad_endings"], r["unstamped"], r["lone_cr_lf"],
                  r["examples"][:1]))
    return r


def check_accounting(o, folder, got, lines):
    """Every "Command Sent" of the log arrived, in that order, once; nothing arrived unlogged."""
    entries, sent = logged_commands(folder)
    wire = [logged_form(lines[i]) for _, i, _ in got]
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
    unlogged = sum(logged_form(lines[i]) not in handed for _, i, _ in got)
    told = failure_reported(entries, prog.stderr_text())
    o.details.update(reported=told, sent_but_not_logged=unlogged)
    o.facts.append("%d sent lines missing from the log" % unlogged)
    # Batches the full disk refused are kept and written once there is room; a line that is
    # lost all the same must be said in the log or on stderr.
    if told:
        o.facts.append("reported (%s)" % told[:60])
    elif unlogged:
        o.fail("%d sent lines are missing from the log and nothing says so" % unlogged)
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
    handed = sum(e.text == TICK_SENT + logged_form(lines[1]) for e in entries)
    if handed != len(longs):
        o.fail("the event log names the %d MB line %d times for %d sends"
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
    # Nobody saw a window, so the placement stored for the next GUI start stays as it was.
    if os.path.exists(os.path.join(app.path, PLACEMENT_FILE)):
        o.fail("a run without a window seen wrote the window placement")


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
        # The box holds start-up up and play never starts: the run failed, status 3.
        return ["--play"], {}, 3

    def read_only_folder(app):
        app.write_settings(ctx.port())
        app.write_playlist(fault_playlist(3, 100))
        if os.geteuid() != 0 or not shutil.which("chattr"):
            raise Skip("an immutable folder needs root and chattr")
        for name in ("stdout.txt", "stderr.txt"):
            open(os.path.join(app.path, name), "ab").close()
        # The fallback for an unwritable application folder sits inside it, so it fails too.
        app.make_immutable(app.path)
        return ["--play"], {"XDG_DATA_HOME": os.path.join(app.path, "data")}, 3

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
        if label == "missing play list" and not run["hung"] and \
                not os.path.exists(os.path.join(app.path, "report.json")):
            o.fail("%s: no run report written" % label)
    o.facts += cases


def read_report(o, path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        o.fail("no readable run report (%s)" % e.__class__.__name__)
        return {}


def scenario_stalled_reader(a, ctx, o):
    """A server that accepts and never reads, fed 1 MiB lines: the program keeps a bounded
    amount unsent, refuses the lines that do not fit, logs and counts them, and says so in its
    report and exit status. A line comes every 3 s; 4 MiB wait in the program and the kernel
    takes about 2 MiB more (3 MiB when the program has closed), so 8 ticks in 24.5 s give two
    refusals."""
    seconds = max(a.fault_seconds, 24.5)
    app = ctx.folder("stalled")
    port = ctx.port()
    lines = fault_playlist(12, 200, long_index=None)
    lines = [l + ",Pad " + "x" * ((a.long_line_mb << 20) - len(l) - 5) for l in lines]
    report_path = os.path.join(app.path, "report.json")
    app.write_settings(port, interval=3)
    app.write_playlist(lines)
    server = StallServer(port)
    server.start()
    try:
        prog = app.start(["--play", "--quit-after", "%g" % seconds, "--report", report_path])
        run = drive(app, prog, seconds + a.exit_grace, rss_limit_kb=a.stall_rss_mb << 10)
        received = server.drain()
    finally:
        server.stop()
    o.details.update(peak_rss_kb=run["hwm_kb"], received_bytes=received,
                     run={k: v for k, v in run.items() if k not in ("rss_kb", "log_bytes")})
    o.facts.append("peak RSS %d MB (bound %d MB)" % (run["hwm_kb"] >> 10, a.stall_rss_mb))
    if run["killed"]:
        o.fail("memory grew without bound: %d MB peak RSS (bound %d MB) with a server that "
               "never reads" % (run["hwm_kb"] >> 10, a.stall_rss_mb))
        return
    if run["hung"]:
        o.fail("did not end within %g s of the quit time; killed" % a.exit_grace)
        return
    entries, _sent = logged_commands(app.event_folder)
    refused = sum(bool(NOT_READ_RE.match(e.text)) for e in entries)
    told = sum(e.text.startswith(STOPPED_READING) for e in entries)
    rep = read_report(o, report_path)
    o.details.update(not_reading_lines=refused, stopped_reading_notes=told, report=rep)
    o.facts.append("%.1f MB reached the server" % (sum(received) / 1e6))
    o.facts.append("%d lines refused as NOT READING, report linesNotSent %s, exit %s"
                   % (refused, rep.get("linesNotSent"), run["status"]))
    if not refused:
        o.fail("no line was refused as NOT READING: %d MB went to a server that reads nothing"
               % (len(lines[0]) * max(1, int(seconds // 3)) >> 20))
    if told != 1:
        o.fail("the log says %d times that the server has not read (once wanted)" % told)
    if rep and (not rep.get("linesNotSent") or rep.get("allSent") is not False):
        o.fail("the report hides the lines not sent: linesNotSent %s, allSent %s"
               % (rep.get("linesNotSent"), rep.get("allSent")))
    elif rep and rep.get("linesNotSent") != refused:
        o.fail("the report counts %s lines not sent, the log %d"
               % (rep.get("linesNotSent"), refused))
    if run["status"] != 3:
        o.fail("exit status %s, wanted 3 (a run with lines not sent failed)" % run["status"])
    check_log_files(o, app.event_folder)


def open_descriptors(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None


def prlimit_nofile(pid, limit):
    """Sets the soft limit only: the process meets EMFILE at it all the same, and raising it
    again later needs no CAP_SYS_RESOURCE, which raising a lowered hard limit would."""
    rc = subprocess.run(["prlimit", "--pid", str(pid), "--nofile=%d:" % limit],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10,
                        check=False)
    if rc.returncode:
        raise Skip("prlimit refused: %s" % rc.stdout.decode("utf-8", "replace").strip())


def scenario_fd_squeeze(a, ctx, o):
    """The descriptor limit lowered below what is open, mid-run, and raised again later: the
    program lives to its orderly exit, and every sent line is in the log or a line tells of the
    log lines lost."""
    if not shutil.which("prlimit"):
        raise Skip("prlimit is needed (util-linux)")
    seconds = a.fault_seconds
    app = ctx.folder("fd-squeeze")
    port = ctx.port()
    lines = fault_playlist(12, 200)
    squeeze, release = 5.0, max(10.0, seconds * 0.6)
    seen = {}

    def lower(prog):
        def act():
            n = open_descriptors(prog.pid)
            seen["soft"] = resource.prlimit(prog.pid, resource.RLIMIT_NOFILE)[0]
            seen["open"] = n
            seen["limit"] = max(3, (n or 8) - 4)
            prlimit_nofile(prog.pid, seen["limit"])
            seen["bytes_at_squeeze"] = folder_bytes(app.event_folder)
        return act

    def raise_again(prog):
        def act():
            seen["bytes_at_release"] = folder_bytes(app.event_folder)
            prlimit_nofile(prog.pid, seen["soft"])
        return act

    prog, run, got = play_to_line_server(
        app, o, port, lines, ["--play", "--quit-after", "%g" % seconds], seconds + a.exit_grace,
        actions=lambda prog: [(squeeze, lower(prog)), (release, raise_again(prog))])
    o.facts.append("limit %s with %s open, %.0f-%.0f s" % (seen.get("limit"), seen.get("open"),
                                                         squeeze, release))
    # Whether the squeeze bit: a writer that opens the file per batch is held back until the
    # release; one that keeps it open goes on writing.
    o.facts.append("the log %s during the squeeze" % (
        "grew" if seen.get("bytes_at_release", 0) > seen.get("bytes_at_squeeze", 0) else
        "was held"))
    o.details["squeeze"] = seen
    if run["status"] is not None and run["status"] < 0:
        o.fail("killed by signal %d under the descriptor squeeze" % -run["status"])
    elif run["hung"]:
        o.fail("did not end within %g s of the quit time; killed" % a.exit_grace)
    elif run["status"] not in (0, 3):
        o.fail("exit status %s" % run["status"])
    else:
        o.facts.append("orderly exit, status %s" % run["status"])
    if not got:
        o.fail("no play list line reached the server")
    entries, _sent = logged_commands(app.event_folder)
    handed = {e.text[len(TICK_SENT):] for e in entries if e.text.startswith(TICK_SENT)}
    unlogged = sum(logged_form(lines[i]) not in handed for _, i, _ in got)
    told = [e.text for e in entries if e.text.startswith(WRITE_EVENT_ERROR)]
    o.details.update(sent_but_not_logged=unlogged, write_event_errors=told[:5])
    if unlogged and not told:
        o.fail("%d sent lines are missing from the log and no line tells of it" % unlogged)
    o.facts.append("%d sent lines missing from the log, %d WriteEvent errors"
                   % (unlogged, len(told)))
    check_log_files(o, app.event_folder)


def scenario_deleted_folder(a, ctx, o):
    """The EventLog folder removed mid-run: it comes back and the later lines are in it."""
    seconds = a.fault_seconds
    app = ctx.folder("deleted-folder")
    port = ctx.port()
    lines = fault_playlist(12, 200)
    gone_at = 6.0

    def remove():
        shutil.rmtree(app.event_folder, ignore_errors=True)

    prog, run, got = play_to_line_server(
        app, o, port, lines, ["--play", "--quit-after", "%g" % seconds], seconds + a.exit_grace,
        actions=lambda prog: [(gone_at, remove)])
    check_exit(o, run, seconds, a.exit_grace)
    if not os.path.isdir(app.event_folder):
        o.fail("the EventLog folder removed at %.0f s never came back" % gone_at)
        return
    entries, _sent = logged_commands(app.event_folder)
    handed = {e.text[len(TICK_SENT):] for e in entries if e.text.startswith(TICK_SENT)}
    # A line sent just before the removal may have been written into the removed folder.
    later = [i for t, i, _ in got if t > gone_at + 0.5]
    missing = [i for i in later if logged_form(lines[i]) not in handed]
    o.details.update(later_lines=len(later), later_missing=len(missing))
    if not later:
        o.fail("no line reached the server after the folder was removed")
    elif missing:
        o.fail("%d of the %d lines sent after the removal are not in the new folder"
               % (len(missing), len(later)))
    o.facts.append("folder back, %d later lines logged" % (len(later) - len(missing)))
    check_log_files(o, app.event_folder)


def plant_tear(path):
    """Cuts the last line of the file in the middle of its text, after its stamp, as a kill
    in the middle of a write leaves it. Returns the bytes cut off, 0 when the file is empty."""
    with open(path, "rb") as f:
        data = f.read()
    body = data[:-2] if data.endswith(b"\r\n") else data
    start = body.rfind(b"\r\n") + 2 if b"\r\n" in body else 0
    if len(body) - start < 40:
        return 0
    cut = start + 27 + (len(body) - start - 27) // 2
    with open(path, "r+b") as f:
        f.truncate(cut)
    return len(data) - cut


def scenario_kill_flush(a, ctx, o):
    """SIGKILL while a flush writes a large batch (the server floods, so each flush writes
    megabytes), then a second run in the same folder: every line of the file is a whole
    stamped line, the torn one ended by CR LF before the second run's first line. When the
    kill missed the write, the tear is planted: the file cut in its last line."""
    app = ctx.folder("kill-flush")
    port = ctx.port()
    lines = fault_playlist(12, 200)
    app.write_settings(port, interval=3)
    app.write_playlist(lines)
    today = os.path.join(app.event_folder, log_day_name())
    server = LineServer(port, flood=True, seed=a.seed)
    server.start()
    torn = None
    try:
        prog = app.start(["--play", "--quit-after", "60"])
        # Kill the moment the file has just grown: the writer is most likely inside a write.
        size, deadline = None, time.monotonic() + 15
        while time.monotonic() < deadline and prog.proc.poll() is None:
            now = folder_bytes(app.event_folder)
            if size is not None and now > size and prog.elapsed() > 6:
                break
            size = now
            time.sleep(0.005)
        prog.kill()
        prog.reap(10)
    finally:
        server.stop()
    if not os.path.exists(today):
        o.fail("no event log was written before the kill")
        return
    with open(today, "rb") as f:
        f.seek(0, os.SEEK_END)
        f.seek(max(0, f.tell() - 2))
        torn = f.read() != b"\r\n"
    cut = 0 if torn else plant_tear(today)
    o.facts.append("the kill tore the last line" if torn else "tear planted (%d bytes cut)" % cut)
    size_before = os.path.getsize(today)
    _prog, run, got = play_to_line_server(
        app, o, port, lines, ["--play", "--quit-after", "7"], 7 + a.exit_grace)
    check_exit(o, run, 7, a.exit_grace)
    if os.path.getsize(today) <= size_before:
        o.fail("the second run wrote nothing to the torn file")
    with open(today, "rb") as f:
        data = f.read()
    if torn and data[size_before:size_before + 2] != b"\r\n":
        o.fail("the torn last line was not ended by CR LF before the second run's first line: "
               "%r" % data[max(0, size_before - 40):size_before + 40])
    r = log_file_checks(app.event_folder)
    o.details["log_files"] = r
    # A kill inside a stamp leaves a fragment without one; ended by CR LF it is a line of its own.
    tail = data[:size_before].rsplit(b"\r\n", 1)[-1]
    stamp = re.compile(STAMP_RE.pattern.encode("ascii"))
    fragments = 1 if torn and tail and not stamp.match(tail) else 0
    if r["glued"] or r["bad_endings"] or r["unstamped"] > fragments or r["lone_cr_lf"]:
        o.fail("the event log holds cut lines after the second run: %d glued, %d files not "
               "ending in CR LF, %d unstamped, %d with a lone CR or LF; e.g. %s"
               % (r["glued"], r["bad_endings"], r["unstamped"], r["lone_cr_lf"],
                  r["examples"][:1]))
    if not got:
        o.fail("the second run sent nothing")
    o.facts.append("%d lines after the second run, none glued" % r["lines"])
