#!/usr/bin/python3
"""Interleaved timing of command-line programs, for bench/cli_compare.sh.

    interleave.py SPEC.json RESULT.json

SPEC holds {"rounds": R, "warmup": W, "sink_log": path or null, "contestants": [...]}; each
contestant is {"name", "steps": [{"argv": [...], "stdin": path or null, "env": {...} or
null}], "messages": M,
"connections": C, and optionally "tls": 0 or 1, "auth": 0 or 1}. A round runs every contestant once, in the given order (A B C A B C ...),
so that a change in the machine's load falls on all of them alike; the figures of one round
are compared with each other (per-round ratios), never the medians of separate series.

One run of a contestant is its steps one after another, each started with posix_spawn (no
shell in between) and reaped with wait4: wall time from the first start to the last exit,
CPU time (user + system, and each of them) summed over the steps. Peak RSS is taken in runs of its
own after the timed rounds, under GNU time (see the end of main), the largest of the steps. Standard
output goes to /dev/null, standard error to a file shown when a step fails.

With a sink log (the "CLOSED messages=... bytes=... cpu_us=..." lines of bench/tools/
smtp_sink), every run waits, outside its timing, until the server has closed the run's
connections, checks that it received M messages over C connections (and, where the
contestant names them, that every connection did or did not take up TLS and log in: the
"tls=" and "auth=" of the line), and records the server's own CPU time for the run. The warmup rounds are checked the same way.
"""
import json
import os
import re
import statistics
import sys
import time

CLOSED = re.compile(rb"CLOSED messages=(\d+) bytes=(\d+) cpu_us=(\d+)(?: tls=(\d) auth=(\d))?")


class SinkLog:
    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.last_cpu = None
        if path:
            self._read()  # skip what came before

    def _read(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        end = data.rfind(b"\n") + 1
        self.offset += end
        return [tuple(-1 if x is None else int(x) for x in m.groups()) for m in CLOSED.finditer(data[:end])]

    def collect(self, connections, timeout=10.0):
        """The CLOSED records of the next `connections` connections."""
        got = []
        deadline = time.monotonic() + timeout
        while len(got) < connections:
            got += self._read()
            if len(got) >= connections:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("the server reported %d of %d connections" % (len(got), connections))
            time.sleep(0.002)
        # Nothing more may come for this run.
        time.sleep(0.01)
        got += self._read()
        return got


def run_steps(steps, errfile):
    wall0 = time.perf_counter_ns()
    user = 0.0
    system = 0.0
    rss = 0
    for step in steps:
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, step.get("stdin") or "/dev/null", os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, errfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        ]
        env = dict(os.environ, **step["env"]) if step.get("env") else os.environ
        pid = os.posix_spawnp(step["argv"][0], step["argv"], env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            with open(errfile, "rb") as f:
                err = f.read().decode(errors="replace")
            raise RuntimeError("%s exited with %d:\n%s" % (" ".join(step["argv"]),
                                                          os.waitstatus_to_exitcode(status), err))
        user += usage.ru_utime
        system += usage.ru_stime
        rss = max(rss, usage.ru_maxrss)
    wall = (time.perf_counter_ns() - wall0) / 1e9
    return wall, user, system, rss


def main():
    plan = json.load(open(sys.argv[1]))
    out_path = sys.argv[2]
    errfile = out_path + ".stderr"
    sink = SinkLog(plan.get("sink_log"))
    results = {c["name"]: {"wall": [], "cpu": [], "user": [], "sys": [], "rss_kb": [], "server_cpu": [],
                           "connections": []}
               for c in plan["contestants"]}
    rounds = plan["rounds"]
    warmup = plan.get("warmup", 1)
    for r in range(warmup + rounds):
        for c in plan["contestants"]:
            wall, user, system, rss = run_steps(c["steps"], errfile)
            cpu = user + system
            server_cpu = None
            if sink.path and c.get("connections", 0) > 0:
                closed = sink.collect(c["connections"])
                messages = sum(x[0] for x in closed)
                if len(closed) != c["connections"] or messages != c["messages"]:
                    raise RuntimeError("%s: the server got %d messages over %d connections, expected %d over %d"
                                       % (c["name"], messages, len(closed), c["messages"], c["connections"]))
                for key, field in (("tls", 3), ("auth", 4)):
                    if key in c and any(x[field] != c[key] for x in closed):
                        raise RuntimeError("%s: the server saw %s=%s, expected %s on every connection"
                                           % (c["name"], key, [x[field] for x in closed], c[key]))
                if sink.last_cpu is not None:
                    server_cpu = (closed[-1][2] - sink.last_cpu) / 1e6
                sink.last_cpu = closed[-1][2]
            if r < warmup:
                continue
            res = results[c["name"]]
            res["wall"].append(wall)
            res["cpu"].append(cpu)
            res["user"].append(user)
            res["sys"].append(system)
            res["rss_kb"].append(rss)
            res["server_cpu"].append(server_cpu)
        print("  round %d/%d" % (r + 1, warmup + rounds), file=sys.stderr, end="\r")
    print(file=sys.stderr)
    # Peak RSS of the measured process itself: a child started from here carries this
    # interpreter's pages until it execs, so its ru_maxrss cannot go below the runner's own. GNU
    # time's %M is taken from a process of a few hundred kilobytes instead; its own runs, after
    # the timed ones, so that the timing stays as it was.
    if os.path.exists(GNU_TIME):
        for c in plan["contestants"]:
            peaks = []
            for _ in range(plan.get("rss_runs", 3)):
                peaks.append(run_rss(c["steps"], errfile))
                if sink.path and c.get("connections", 0) > 0:
                    sink.collect(c["connections"])
                    sink.last_cpu = None
            results[c["name"]]["rss_kb"] = peaks
            results[c["name"]]["rss_by"] = "GNU time"
    json.dump(results, open(out_path, "w"))


GNU_TIME = "/usr/bin/time"


def run_rss(steps, errfile):
    """The largest peak RSS (KB) of the steps, each under GNU time."""
    rss = 0
    out = errfile + ".rss"
    for step in steps:
        timed = dict(step, argv=[GNU_TIME, "-f", "%M", "-o", out] + step["argv"])
        run_steps([timed], errfile)
        with open(out) as f:
            rss = max(rss, int(f.read().split()[-1]))
    return rss


# --- helpers for the tables -------------------------------------------------------------

def quartiles(values):
    v = sorted(values)
    if len(v) == 1:
        return v[0], v[0], v[0]
    q = statistics.quantiles(v, n=4, method="inclusive")
    return q[0], statistics.median(v), q[2]


def ratio_summary(a, b):
    """Median of the per-round ratios a[i] / b[i], with their quartiles and range."""
    ratios = [x / y for x, y in zip(a, b) if y > 0]
    lo, med, hi = quartiles(ratios)
    return {"median": med, "q1": lo, "q3": hi, "min": min(ratios), "max": max(ratios), "n": len(ratios)}


def fmt_ratio(s):
    return "%.2f× (IQR %.2f–%.2f, range %.2f–%.2f)" % (s["median"], s["q1"], s["q3"], s["min"], s["max"])


if __name__ == "__main__":
    main()
