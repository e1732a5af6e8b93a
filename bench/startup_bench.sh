#!/usr/bin/env bash
# Start-up on a virtual X desktop (Xvfb + openbox, scripts/with-desktop.sh): the time from
# launching the program to its compose window exposed and painted ("mapped"), and on to the
# event loop's first idle after that (start-up's work done, nothing left to do: "idle"), wall and
# CPU, as the program itself reports them (QUILLPOD_STARTUP_PROBE, see src/gui/Application.cpp).
# The reference window reports the same two moments.
#
#   bench/startup_bench.sh [BUILD_DIR]      default: build-rel beside this folder (a Release build)
#
# Three comparisons, each run interleaved (A B A B …) so that a busy machine slows both sides
# alike; each gives the median of the per-pair ratios A/B with their spread (quartiles and
# extremes), and the medians of wall and CPU time of each side:
#   1. quillpod, a configured home with an empty log  vs  bench_bare_window (one window, one
#      plain text edit: what any Qt Widgets program pays)    target: to idle ≤ 1.2×
#   2. quillpod with a LOG_MB MB Quillpod.log  vs  quillpod with an empty log   to idle ≤ 1.1×
#   3. quillpod with a BOOK-entry phone book   vs  quillpod with none           to idle ≤ 1.2×
# (the mapped figures stand beside each); with the phone book, the program's peak RSS with the
# book and without it (GNU time), for the target at BOOK=1000000: ≤ +100 MB and idle ≤ 300 ms.
#
# Environment: RUNS (pairs per comparison, default 30), WARMUP (runs of each side first,
# default 3), LOG_MB (default 100), BOOK (default 10000), ONLY (a space-separated subset of
# "bare biglog bigbook" to run, default all three).
set -euo pipefail
export LC_ALL=C

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build-rel}" && pwd)"
if [ -z "${QP_ON_DESKTOP:-}" ]; then
    exec "$here/../scripts/with-desktop.sh" "$0" "$build"
fi

RUNS="${RUNS:-30}"
WARMUP="${WARMUP:-3}"
LOG_MB="${LOG_MB:-100}"
BOOK="${BOOK:-10000}"
quillpod="$build/quillpod"
bare="$build/bench/bench_bare_window"
for exe in "$quillpod" "$bare"; do
    [ -x "$exe" ] || { echo "startup_bench.sh: $exe is missing (build the Release tree first)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# --- the homes --------------------------------------------------------------------------
make_home() { # dir
    mkdir -p "$1"
    printf '[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer=1.41\r\n' \
        >"$1/Quillpod.Ini"
    cp "$here/../data/telnum.dat" "$1/telnum.dat"
    : >"$1/Quillpod.log"
}
make_home "$work/plain"
make_home "$work/biglog"
make_home "$work/bigbook"
python3 - "$work" "$LOG_MB" "$BOOK" <<'EOF'
import os, sys
work, log_mb, book = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# Records as the program writes them, with Shift_JIS bodies of a few lines.
body = ["こんにちは、明日の会議は15時からです。".encode("cp932"), b"Room 4, bring the slides.",
        "よろしくお願いします。".encode("cp932")]
with open(os.path.join(work, "biglog", "Quillpod.log"), "wb") as f:
    size, i = 0, 0
    while size < log_mb * 1024 * 1024:
        rec = [b"Quillpod Log=======2026/12/%02d %d:%02d:%02d==========" % (1 + i % 28, i % 24, i % 60, i % 59),
               b"Result: Succeed" if i % 7 else b"Result: Error!! Message=Connect Timeout Error",
               b"To : 090%08d@jp-t.ne.jp" % (i % 10**8), b"PIN: #1234", b"From: me@example.org",
               b"Server: smtp.example.org"] + body[: 1 + i % 3] + [b"=" * 41, b""]
        data = b"\r\n".join(rec) + b"\r\n"
        f.write(data)
        size += len(data)
        i += 1
with open(os.path.join(work, "bigbook", "Quillpod.Ini"), "ab") as f:
    f.write(b"[TEL]\r\nHow=%d\r\n" % book)
    for i in range(book):
        name = ("名前%d" % (i * 7919 % book)).encode("cp932") if i % 2 else b"Name%d" % (i * 7919 % book)
        f.write(b"%d=%s,090%08d@jp-t.ne.jp,1234,J-PHONE\r\n" % (i, name, i))
EOF

# --- one run ----------------------------------------------------------------------------
# Prints "mapped_us cpu_us idle_us idle_cpu_us" of one start of the program (or the reference)
# in a home: to the main window painted, and to the event loop's first idle after that.
run_once() { # exe, home
    local t0 out
    t0="${EPOCHREALTIME/./}"
    out="$(QUILLPOD_STARTUP_PROBE="$t0" QUILLPOD_HOME="$2" timeout 20 "$1" 2>/dev/null)" || true
    if [[ "$out" =~ mapped_us=([0-9]+)\ cpu_us=([0-9]+)\ .*idle_us=([0-9]+)\ idle_cpu_us=([0-9]+) ]]; then
        echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} ${BASH_REMATCH[4]}"
    else
        echo "startup_bench.sh: no probe line from $1 ($2): '$out'" >&2
        exit 1
    fi
}

compare() { # name, exeA, homeA, exeB, homeB  -> $work/<name>.txt, one line of A's then B's four per pair
    local name="$1" i
    echo "== $name: $WARMUP warm-up runs each, then $RUNS pairs" >&2
    for i in $(seq "$WARMUP"); do
        run_once "$2" "$3" >/dev/null
        run_once "$4" "$5" >/dev/null
    done
    : >"$work/$name.txt"
    for i in $(seq "$RUNS"); do
        echo "$(run_once "$2" "$3") $(run_once "$4" "$5")" >>"$work/$name.txt"
    done
}

ONLY="${ONLY:-bare biglog bigbook}"
wanted() { [[ " $ONLY " == *" $1 "* ]]; }
if wanted bare; then compare bare "$quillpod" "$work/plain" "$bare" "$work/plain"; fi
if wanted biglog; then compare biglog "$quillpod" "$work/biglog" "$quillpod" "$work/plain"; fi
if wanted bigbook; then compare bigbook "$quillpod" "$work/bigbook" "$quillpod" "$work/plain"; fi

# --- peak RSS of the program itself (GNU time's %M), three starts each, after the timing ------
if wanted bigbook; then
    for home in plain bigbook; do
        for _ in 1 2 3; do
            QUILLPOD_STARTUP_PROBE="${EPOCHREALTIME/./}" QUILLPOD_HOME="$work/$home" \
                /usr/bin/time -f %M -o "$work/rss" timeout 20 "$quillpod" >/dev/null 2>&1 || true
            tail -n 1 "$work/rss" >>"$work/rss-$home.txt"
        done
    done
fi

# --- the table --------------------------------------------------------------------------
python3 - "$work" "$LOG_MB" "$BOOK" "$RUNS" <<'EOF'
import os, statistics, sys
work, log_mb, book, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]

def quartiles(xs):
    xs = sorted(xs)
    q = statistics.quantiles(xs, n=4) if len(xs) > 1 else [xs[0]] * 3
    return xs[0], q[0], statistics.median(xs), q[2], xs[-1]

rows = []
def row(label, name, a, b, target):
    if not os.path.exists(os.path.join(work, name + ".txt")):
        return
    pairs = [list(map(int, l.split())) for l in open(os.path.join(work, name + ".txt")) if l.strip()]
    ratio = lambda i: [p[i] / p[i + 4] for p in pairs]
    ms = lambda i: statistics.median(p[i] for p in pairs) / 1000.0
    lo, q1, med, q3, hi = quartiles(ratio(2))
    mlo, mq1, mmed, mq3, mhi = quartiles(ratio(0))
    rows.append("| %s | %s %.1f / %.1f | %s %.1f / %.1f | **%.2f×** (%.2f–%.2f; %.2f–%.2f) | %.2f× | %.1f / %.1f vs %.1f / %.1f: %.2f× (%.2f–%.2f) | ≤ %.1f× | %s |" % (
        label, a, ms(2), ms(3), b, ms(6), ms(7), med, q1, q3, lo, hi, statistics.median(ratio(3)),
        ms(0), ms(1), ms(4), ms(5), mmed, mq1, mq3, target, "met" if med <= target else "NOT met"))

row("start to idle", "bare", "quillpod", "bare window", 1.2)
row("start with a %s MB log, to idle" % log_mb, "biglog", "%s MB log" % log_mb, "empty log", 1.1)
row("start with a %s-entry phone book, to idle" % book, "bigbook", "%s entries" % book, "no entries", 1.2)
print("%s interleaved pairs per row; times are medians in ms, wall / CPU; ratios are medians of per-pair ratios."
      " Idle: the event loop's first wait with nothing left to do after the main window was mapped and painted."
      % runs)
print()
print("| measure | A to idle: wall / CPU ms | B to idle: wall / CPU ms | idle wall A/B (quartiles; extremes) | idle CPU A/B | mapped A vs B: wall / CPU ms, wall A/B (quartiles) | target (idle wall) | |")
print("|---|---|---|---|---|---|---|---|")
print("\n".join(rows))
rss = {}
for home in ("plain", "bigbook"):
    path = os.path.join(work, "rss-%s.txt" % home)
    if os.path.exists(path):
        rss[home] = statistics.median(int(l) for l in open(path) if l.strip()) / 1024
if len(rss) == 2:
    pairs = [list(map(int, l.split())) for l in open(os.path.join(work, "bigbook.txt")) if l.strip()]
    idle_ms = statistics.median(p[2] for p in pairs) / 1000
    print()
    print("Peak RSS (GNU time, the program's own process, median of 3 starts): %s entries %.1f MB, none %.1f MB:"
          " +%.1f MB" % (book, rss["bigbook"], rss["plain"], rss["bigbook"] - rss["plain"]))
    print("target: a %s-entry phone book ≤ +100 MB peak RSS and idle ≤ 300 ms after start: +%.1f MB, %.0f ms — %s"
          % (book, rss["bigbook"] - rss["plain"], idle_ms,
             "met" if rss["bigbook"] - rss["plain"] <= 100 and idle_ms <= 300 else "NOT met"))
EOF
