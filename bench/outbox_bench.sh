#!/usr/bin/env bash
# The outbox at scale: MESSAGES queued messages (default 2000) delivered over STARTTLS to
# bench/tools/smtp_sink on 127.0.0.1, by `quillpod-send --flush` and by the window's start-up
# retry (bench_outbox_window: the real windows, offscreen), interleaved A B A B ... RUNS
# rounds (default 3). Per run: messages per second by wall time, CPU time beside it; for the
# window the longest stretch its main thread did not get to a 1 ms timer, and how many
# stretches were over 50 ms. The ratio window/--flush is the median of the per-round ratios
# with their range.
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
for f in "$qp" "$sink" "$window"; do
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

results="$work/results"
: >"$results"
for round in $(seq "$runs"); do
    fill_home "$work/cli"
    start=$(date +%s.%N)
    /usr/bin/time -f '%U %S' -o "$work/cli.time" "$qp" --home "$work/cli" --flush -q >/dev/null 2>"$work/cli.err" || true
    end=$(date +%s.%N)
    [ "$(left "$work/cli")" = 0 ] || { echo "--flush left messages: $(tail -3 "$work/cli.err")" >&2; exit 1; }
    read -r u s <"$work/cli.time"
    echo "cli $round $(echo "$end - $start" | bc -l) $(echo "$u + $s" | bc -l)" >>"$results"

    fill_home "$work/win"
    line=$("$window" "$work/win" 2>"$work/win.err")
    [ "$(left "$work/win")" = 0 ] || { echo "the window left messages: $line" >&2; grep -a Result "$work/win/Quillpod.log" | sort | uniq -c >&2; exit 1; }
    echo "win $round $line" >>"$results"
done

/usr/bin/python3 - "$results" "$messages" <<'EOF'
import re, statistics, sys
rows, n = open(sys.argv[1]).read().split("\n"), int(sys.argv[2])
cli, win = {}, {}
for r in rows:
    f = r.split()
    if not f:
        continue
    if f[0] == "cli":
        cli[f[1]] = (float(f[2]), float(f[3]))
    else:
        kv = dict(x.split("=") for x in f[3:])
        win[f[1]] = (float(kv["seconds"]), float(kv["cpu"]), int(kv["longest_ms"]), int(kv["over50"]))
ratios = []
print(f"{n} messages over STARTTLS, {len(cli)} rounds (--flush, then the window)")
for k in sorted(cli, key=int):
    cw, cc = cli[k]
    ww, wc, longest, over = win[k]
    ratios.append((n / ww) / (n / cw))
    print(f"round {k}: --flush {n / cw:7.1f} msg/s (wall {cw:6.2f} s, cpu {cc:6.2f} s)   "
          f"window {n / ww:7.1f} msg/s (wall {ww:6.2f} s, cpu {wc:6.2f} s, longest main-thread stretch {longest} ms, over 50 ms: {over})")
print(f"window/--flush rate: median {statistics.median(ratios):.2f} (range {min(ratios):.2f}-{max(ratios):.2f})")
EOF
