"""The command line: which scenarios run, how many at once, which ones must pass."""

import argparse
import json
import os
import random
import sys
import threading
import time

from . import __doc__ as package_doc
from . import scenarios
from .cycle import run_cycle
from .harness import AppFolder, Outcome, Skip
from .servers import ALL_PHASES, DEFAULT_LEGS, free_port


SCENARIOS = ("cycle", "flood", "slow-disk", "full-disk", "fifo", "link", "long-line", "sigterm",
             "sigint", "sighup", "startup-boxes", "stalled-reader", "fd-squeeze",
             "deleted-folder", "kill-flush")


QUICK_SCENARIOS = ("cycle", "flood", "slow-disk", "full-disk", "fifo", "link", "long-line",
                   "sigterm", "startup-boxes", "stalled-reader", "fd-squeeze", "deleted-folder",
                   "kill-flush")


def parse_args(argv):
    p = argparse.ArgumentParser(description=package_doc.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    p.add_argument("--binary", default=os.path.join(here, "..", "..", "build", "Brevanto_DI"))
    p.add_argument("--duration", type=float, default=600, help="seconds the program runs")
    p.add_argument("--phase-seconds", type=float, default=40)
    p.add_argument("--phases", default="/".join(",".join(leg) for leg in DEFAULT_LEGS),
                   help="comma-separated cycle of phases, from: " + ", ".join(ALL_PHASES)
                        + "; cycles separated by '/' run side by side, each with a program and "
                          "a server of its own")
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
    f.add_argument("--stall-rss-mb", type=int, default=200,
                   help="peak RSS bound with a server that never reads (VmHWM); killed above")
    f.add_argument("--max-tick-late", type=float, default=1.0,
                   help="largest lateness of one tick in the fault scenarios, seconds")
    f.add_argument("--median-tick-late-ms", type=float, default=50)
    # The longest line the program plays is 1 MiB.
    f.add_argument("--long-line-mb", type=int, default=1)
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
    legs = [tuple(x.strip() for x in leg.split(",") if x.strip()) for leg in a.phases.split("/")]
    if not all(legs) or any(x not in ALL_PHASES for leg in legs for x in leg) or len(legs) > 4:
        p.error("--phases takes up to four cycles of names from: " + ", ".join(ALL_PHASES))
    if not 3 <= a.interval <= 100:
        p.error("--interval must be 3..100")
    if a.duration <= 0 or a.duration > 24 * 3600 or a.phase_seconds <= 0:
        p.error("--duration and --phase-seconds must be positive (duration at most a day)")
    a.legs = legs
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


RUNNERS = {"cycle": run_cycle, "flood": scenarios.scenario_flood,
           "slow-disk": scenarios.scenario_slow_disk, "full-disk": scenarios.scenario_full_disk,
           "fifo": scenarios.scenario_fifo, "link": scenarios.scenario_link,
           "long-line": scenarios.scenario_long_line, "sigterm": scenarios.scenario_sigterm,
           "sigint": scenarios.scenario_sigint, "sighup": scenarios.scenario_sighup,
           "startup-boxes": scenarios.scenario_startup_boxes,
           "stalled-reader": scenarios.scenario_stalled_reader,
           "fd-squeeze": scenarios.scenario_fd_squeeze,
           "deleted-folder": scenarios.scenario_deleted_folder,
           "kill-flush": scenarios.scenario_kill_flush}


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
