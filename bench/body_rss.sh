#!/usr/bin/env bash
# Peak resident set of quillpod-send sending one large body whole (--whole) to Debian's
# aiosmtpd on loopback in --discard mode, measured with GNU time (/usr/bin/time -v).
# The body is SIZE_MB (default 100) megabytes of 78-byte ASCII lines, given as FILE and on
# standard input (a pipe), sent to a classic gateway address (the Shift_JIS message) and to an
# ordinary one (the standard MIME message); each figure is the median of RUNS (default 3) runs,
# beside the body's size and the ratio of the two, and the target (the peak at most the body's
# size) met or NOT met.
#
#   BUILD_DIR=build SIZE_MB=100 bench/body_rss.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
size_mb=${SIZE_MB:-100}
bin="$build/quillpod-send"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target quillpod-send)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is needed (Debian package \"time\")" >&2; exit 1; }

work=$(mktemp -d)
coproc SERVER { exec /usr/bin/python3 tests/support/smtp_server.py --discard; }
server_pid=$SERVER_PID
cleanup() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
read -r -t 20 -u "${SERVER[0]}" word port
[ "$word" = PORT ] || { echo "the server did not start" >&2; exit 1; }

printf '[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer=1.41\r\n' \
    >"$work/Quillpod.Ini"
/usr/bin/python3 - "$work/body.txt" "$size_mb" <<'PY'
import sys
line = (b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ" * 2)[:78] + b"\r\n"
total = int(sys.argv[2]) * 1000 * 1000
with open(sys.argv[1], "wb") as f:
    block = line * 10000
    written = 0
    while written + len(block) <= total:
        f.write(block)
        written += len(block)
    f.write(line * ((total - written) // len(line)))
PY
body_bytes=$(stat -c %s "$work/body.txt")

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
measure() { # file|stdin ADDRESS
    local to=$2 peaks=() walls=() cpus=()
    for ((i = 0; i < runs; i++)); do
        rm -f "$work/Quillpod.log"
        if [ "$1" = file ]; then
            /usr/bin/time -v -o "$work/time.txt" "$bin" --home "$work" -q --whole -t "$to" \
                --port "$port" "$work/body.txt" || { echo "quillpod-send failed" >&2; exit 1; }
        else
            cat "$work/body.txt" | /usr/bin/time -v -o "$work/time.txt" "$bin" --home "$work" -q --whole \
                -t "$to" --port "$port" || { echo "quillpod-send failed" >&2; exit 1; }
        fi
        peaks+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")")
        walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(k=1;k<=n;k++) s=s*60+t[k]; print s}' "$work/time.txt")")
        cpus+=("$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {print u+s}' "$work/time.txt")")
    done
    local peak
    peak=$(median "${peaks[@]}")
    echo "== body as $1, to $to"
    echo "  peak RSS (kB): ${peaks[*]}  median $peak"
    echo "  wall (s): ${walls[*]}  CPU user+system (s): ${cpus[*]}"
    awk -v p="$peak" -v b="$body_bytes" -v w="$1" -v t="$to" 'BEGIN {r=p*1024/b; printf "target: peak RSS ≤ 1.0× the body (%s, to %s): %.2f× — %s\n", w, t, r, (r <= 1.0 ? "met" : "NOT met")}'
}
echo "body: $body_bytes bytes"
for to in 09012345678@jp-t.ne.jp to@example.org; do
    measure file "$to"
    measure stdin "$to"
done
