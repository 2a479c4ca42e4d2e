"""The cycle scenario: the program plays against a ChaosServer that goes through its phases,
and the log and the wire are checked afterwards."""

import contextlib
import datetime
import io
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from .harness import CONFIG_FOLDER, Sampler, Skip, now_wall
from .oracle import analyse_log, compare_streams, phase_traffic, read_event_log
from .phrases import (CONNECTED, CONNECTED_AFTER_FAILURE, DISCONNECTED, LINK_ERROR, TICK_DOWN,
                      TICK_SENT)
from .playlist import follow_ups, make_playlist, to_cp1252, write_crlf
from .servers import ACK, ChaosServer, free_port


def run_soak(a, cycle, port=None):
    """One program against one ChaosServer going through cycle. Returns (result, status):
    status 2 and no result when nothing could be set up."""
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
    # Not the application folder itself: the placement's folder would clash with the executable.
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               XDG_CONFIG_HOME=os.path.join(folder, CONFIG_FOLDER))
    try:
        answers = follow_ups(exe, os.path.join(folder, "_Election_Playlist.txt"), env)
    except RuntimeError as e:
        print("the program cannot say which follow-ups its play list calls for: %s" % e,
              file=sys.stderr)
        return None, 2

    t0 = time.monotonic()
    server = ChaosServer(port, cycle, a.phase_seconds, t0, int(a.flood_mb * 1e6),
                         a.ack_spacing, a.seed)
    server.enter_slot(0)
    server.start()
    out = open(os.path.join(folder, "stdout.txt"), "wb")
    err = open(os.path.join(folder, "stderr.txt"), "wb")
    started_wall, started_s = now_wall(), time.monotonic() - t0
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
           "phase_seconds": a.phase_seconds, "phases_cycle": list(cycle),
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
    lg, sent_cmds = analyse_log(entries, unstamped, playlist_wire, answers, a.ack_mode,
                                a.interval, a.max_stall)
    res["failures"] += lg.pop("failures")
    lg.pop("notes")
    res["log"] = lg
    res["log_links"] = {"connected": sum(e.text.startswith(CONNECTED) for e in entries),
                        "after_failure": sum(CONNECTED_AFTER_FAILURE.matches(e.text)
                                             for e in entries),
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

    # The log's times on the server's clock.
    refused_at = [(e.time - started_wall).total_seconds() + started_s for e in entries
                  if e.text.startswith(LINK_ERROR)]
    phases, unmet = phase_traffic(server.phase_log, server.conns, refused_at, len(cycle))
    res["phases"] = phases
    for slot in unmet:
        fail("phase %d of the cycle (%s) never met the program: no connection, data or attempt "
             "to connect while it lasted" % (slot + 1, cycle[slot]))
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
        print("    %-10s %6.1f-%6.1f s  %s; accepted %d, pieces %d, bytes %d, traffic: %s"
              % (p["phase"], p["start_s"], p["end_s"],
                 "waited %.1f s for a connection" % p["waited_s"] if p["waited_s"] else "met at once",
                 p["accepted"], p["pieces"], p["bytes_in"], p["traffic"] or "NONE"))
    if res["failures"]:
        print("FAILED:")
        for f in res["failures"]:
            print("  - " + f)
    else:
        print("PASSED")


def run_cycle(a, ctx, o):
    """Each cycle of --phases (a leg) runs side by side with a program and server of its own."""
    results = [None] * len(a.legs)

    def leg(k):
        results[k] = run_soak(a, a.legs[k], ctx.port())

    threads = [threading.Thread(target=leg, args=(k,), daemon=True) for k in range(len(a.legs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if any(res is None for res, _ in results):
        raise Skip("could not set up (exit status %d)" % max(code for _, code in results))
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        for res, _ in results:
            report(res)
    o.text = buf.getvalue()
    several = len(results) > 1
    o.details = results[0][0] if not several else {"legs": [res for res, _ in results]}
    for k, (res, _) in enumerate(results):
        o.failures += [("cycle %d: " % (k + 1) if several else "") + f for f in res["failures"]]
        lg = res.get("log", {})
        o.facts.append("%s%.0f s of %d phases, %s lines handed over, %s lost, worst lateness %s s"
                       % ("cycle %d: " % (k + 1) if several else "", res["duration_s"],
                          len(res.get("phases", [])), lg.get("lines_handed_over"), lg.get("lines_lost"),
                          lg.get("longest_tick_lateness_s")))
        if a.keep:
            o.facts.append("kept %s" % res["folder"])
        else:
            shutil.rmtree(res["folder"], ignore_errors=True)
