#!/usr/bin/env bash
# The outbox at scale: MESSAGES queued messages (default 2000) delivered over STARTTLS to
# bench/tools/smtp_sink on 127.0.0.1, by `quillpod-send --flush` and by the window's start-up
# retry (bench_outbox_window: the real windows, offscreen), interleaved A B A B ... RUNS
# rounds (default 3). Per run: messages per second by wall time, CPU time beside it; for the
# window the longest stretch its main thread did not get to a 1 ms timer, and how many
# stretches were over 50 ms; the window runs twice, the second time with 送信待ち open. The
# ratio window/--flush is the median of the per-round ratios with their range and IQR. The targets are printed with "met" or "NOT met": --flush at least 50 msg/s,
# the window at least 0.8x the rate of --flush, no main-thread stretch over 50 ms.
#
# REF_BUILD_DIR (optional): a build of another tree (say, before a change); its --flush and window
# run in every round too, interleaved with this one's, and the per-round ratios this/reference
# are printed beside (median and range).
#
#   cmake --build build --target quillpod-send smtp_sink bench_outbox_window
#   bench/outbox_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
messages=${MESSAGES:-2000}
root=$(pwd)
qp="$root/$build/quillpod-send"
sink="$root/$build/bench/smtp_sink"
window="$root/$build/bench/bench_outbox_window"
ref=${REF_BUILD_DIR:-}
for f in "$qp" "$sink" "$window" ${ref:+"$ref/quillpod-send" "$ref/bench/bench_outbox_window"}; do
    [ -x "$f" ] || { echo "build $f first" >&2; exit 1; }
done
# shellcheck source=support/sink.sh
source "$root/bench/support/sink.sh"
mkdir "$work/certs"
sh tests/support/make_tls_certs.sh "$work/certs" >/dev/null 2>&1
start_sink main --tls-cert "$work/certs/good.pem" --tls-key "$work/certs/good.key"
# shellcheck disable=SC2154 # set by start_sink
port=$port_main

# A fresh home with the settings and MESSAGES messages as --queue would have left them.
fill_home() {
    local home=$1
    rm -rf "$home"
    mkdir -p "$home/outbox"
    printf '[Configuration]\r\nMyAddress=sender@example.org\r\nServer=127.0.0.1\r\nQueue=1\r\nPort=%s\r\nSecurity=starttls\r\nCaFile=%s\r\n[Application]\r\nVer=1.41\r\n' \
        "$port" "$work/certs/ca.pem" >"$home/Quillpod.Ini"
    : >"$home/Quillpod.log"
    /usr/bin/python3 - "$home/outbox" "$messages" <<'EOF'
import os, sys, datetime
out, n = sys.argv[1], int(sys.argv[2])
t0 = datetime.datetime.utcnow()  # queued just now: not yet past the age limit
for i in range(n):
    chain = (t0 + datetime.timedelta(milliseconds=i)).strftime("%Y%m%dT%H%M%S") + "%03d-%08x" % (i % 1000, i)
    os.mkdir(os.path.join(out, chain))
    body = ("message %d " % i) + "x" * 300
    text = "\n".join([
        "Quillpod-Outbox 1", "chain " + chain, "part 1 1", "to 09012345678%40jp-t.ne.jp", "pin ",
        "from sender%40example.org", "subject ", "header X-Mailer%3A%20Quillpod%20Version1.41",
        "body " + body.replace(" ", "%20"), "queued " + t0.strftime("%Y-%m-%dT%H:%M:%S.000Z"), "last-attempt -",
        "next " + t0.strftime("%Y-%m-%dT%H:%M:%S.000Z"), "attempts 1", "code 12", "reply ", "failed 0", "end", ""])
    with open(os.path.join(out, chain, "01.msg"), "w") as f:
        f.write(text)
    os.chmod(os.path.join(out, chain, "01.msg"), 0o600)
EOF
}

left() { find "$1/outbox" -name '*.msg' | wc -l; }

# One --flush and one window run of the programs in build directory $2, as "<tag> <round> ...".
run_pair() {
    local tag=$1 dir=$2 round=$3
    fill_home "$work/cli"
    start=$(date +%s.%N)
    /usr/bin/time -f '%U %S' -o "$work/cli.time" "$dir/quillpod-send" --home "$work/cli" --flush -q >/dev/null 2>"$work/cli.err" || true
    end=$(date +%s.%N)
    [ "$(left "$work/cli")" = 0 ] || { echo "--flush ($tag) left messages: $(tail -3 "$work/cli.err")" >&2; exit 1; }
    read -r u s <"$work/cli.time"
    echo "cli$tag $round $(echo "$end - $start" | bc -l) $(echo "$u + $s" | bc -l)" >>"$results"

    fill_home "$work/win"
    line=$("$dir/bench/bench_outbox_window" "$work/win" 2>"$work/win.err")
    [ "$(left "$work/win")" = 0 ] || { echo "the window ($tag) left messages: $line" >&2; grep -a Result "$work/win/Quillpod.log" | sort | uniq -c >&2; exit 1; }
    echo "win$tag $round $line" >>"$results"

    # The same with 送信待ち open, as a user watching the messages go has it (this build only:
    # a reference build may not have the option).
    if [ -z "$tag" ]; then
        fill_home "$work/win"
        line=$("$dir/bench/bench_outbox_window" "$work/win" --shown 2>"$work/win.err")
        [ "$(left "$work/win")" = 0 ] || { echo "the window with 送信待ち left messages: $line" >&2; exit 1; }
        echo "lst$tag $round $line" >>"$results"
    fi
}

results="$work/results"
: >"$results"
echo "load before: $(uptime)"
for round in $(seq "$runs"); do
    # Which goes first alternates, so that a drift in the machine's load favours neither.
    if [ -n "$ref" ] && [ $((round % 2)) = 0 ]; then
        run_pair _ref "$ref" "$round"
    fi
    run_pair "" "$root/$build" "$round"
    if [ -n "$ref" ] && [ $((round % 2)) = 1 ]; then
        run_pair _ref "$ref" "$round"
    fi
done
echo "load after: $(uptime)"

/usr/bin/python3 - "$results" "$messages" <<'EOF'
import statistics, sys
rows, n = open(sys.argv[1]).read().split("\n"), int(sys.argv[2])
runs = {}
for r in rows:
    f = r.split()
    if not f:
        continue
    kind, tag = (f[0][:3], f[0][3:])
    if kind == "cli":
        runs.setdefault(tag, {}).setdefault(f[1], {})["cli"] = (float(f[2]), float(f[3]))
    else:
        kv = dict(x.split("=") for x in f[3:])
        runs.setdefault(tag, {}).setdefault(f[1], {})[kind] = (
            float(kv["seconds"]), float(kv["cpu"]), int(kv["longest_ms"]), int(kv["over50"]),
            # what the main thread did within its longest stretch (a build that says so)
            f" (in it: cpu {kv['longest_cpu_ms']} ms, waits {kv['longest_waits']}, preempted {kv['longest_preempted']})"
            if "longest_cpu_ms" in kv else "")

def spread(values):
    text = f"median {statistics.median(values):.2f} (range {min(values):.2f}-{max(values):.2f}"
    if len(values) >= 2:
        q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
        text += f", IQR {q1:.2f}-{q3:.2f}"
    return text + ")"

def report(tag, title):
    rounds = runs[tag]
    ratios, flush, longest_all = [], [], []
    print(f"{title}: {n} messages over STARTTLS, {len(rounds)} rounds (--flush, then the window)")
    for k in sorted(rounds, key=int):
        cw, cc = rounds[k]["cli"]
        ww, wc, longest, over, inside = rounds[k]["win"]
        ratios.append((n / ww) / (n / cw))
        flush.append(n / cw)
        longest_all.append(longest)
        print(f"  round {k}: --flush {n / cw:7.1f} msg/s (wall {cw:6.2f} s, cpu {cc:6.2f} s)   "
              f"window {n / ww:7.1f} msg/s (wall {ww:6.2f} s, cpu {wc:6.2f} s, longest main-thread "
              f"stretch {longest} ms{inside}, over 50 ms: {over})")
        if "lst" in rounds[k]:
            lw, lc, llong, lover, linside = rounds[k]["lst"]
            ratios.append((n / lw) / (n / cw))
            longest_all.append(llong)
            print(f"           with 送信待ち open: {n / lw:7.1f} msg/s (wall {lw:6.2f} s, cpu {lc:6.2f} s, "
                  f"longest main-thread stretch {llong} ms{linside}, over 50 ms: {lover})")
    print(f"  window/--flush rate (送信待ち open or not): {spread(ratios)}")
    return ratios, flush, longest_all

ratios, flush, longest = report("", "this build")
met = lambda ok: "met" if ok else "NOT met"
print(f"target --flush >= 50 msg/s: median {statistics.median(flush):.1f}, lowest {min(flush):.1f}: {met(min(flush) >= 50)}")
print(f"target window >= 0.8x --flush: median {statistics.median(ratios):.2f}, lowest {min(ratios):.2f}: {met(min(ratios) >= 0.8)}")
print(f"target main thread never busy > 50 ms: longest {max(longest)} ms: {met(max(longest) <= 50)}")
if "_ref" in runs:
    report("_ref", "reference build")
    for kind, label in (("cli", "--flush"), ("win", "window")):
        per = [(n / runs[""][k][kind][0]) / (n / runs["_ref"][k][kind][0]) for k in runs[""] if k in runs["_ref"]]
        cpu = [runs[""][k][kind][1] / runs["_ref"][k][kind][1] for k in runs[""] if k in runs["_ref"]]
        print(f"this/reference {label} rate: {spread(per)}; cpu time this/reference: {spread(cpu)}")
EOF
