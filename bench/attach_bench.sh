#!/usr/bin/env bash
# Attachments against Debian's aiosmtpd on loopback (tests/support/smtp_server.py --discard):
#  1. peak resident set of bench_attach_send sending a 1 MB and a 200 MB base64 attachment
#     (memory must not follow the file: the two differ by less than 8 MB);
#  2. wall time of sending a 100 MB file as base64, against curl sending the same message
#     already encoded, both to the same server in this one run (target: at most 1.2 x).
# Each time is the median of RUNS (default 3) runs, taken in turns.
#
#   BUILD_DIR=build bench/attach_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
bin="$build/bench/bench_attach_send"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target bench_attach_send)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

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

head -c $((1 << 20)) /dev/urandom >"$work/1mb.bin"
head -c $((100 << 20)) /dev/urandom >"$work/100mb.bin"
head -c $((200 << 20)) /dev/urandom >"$work/200mb.bin"

# The message bench_attach_send writes for a file, as bytes, for curl to send unchanged.
/usr/bin/python3 - "$work/100mb.bin" "$work/100mb.eml" <<'EOF'
import base64, os, sys
src, dst = sys.argv[1], sys.argv[2]
b = b"==============ghyurgtfy573======___"
name = os.path.basename(src).encode()
head = (b"From:  <from@example.jp>\r\nTo: to@example.jp;\r\nMime-Version: 1.0\r\n"
        b"Content-Type: multipart/mixed; boundary=\"" + b + b"\"\r\n\r\n"
        b"--" + b + b"\r\nContent-Type: text/plain; charset=\"iso-2022-jp\"\r\n"
        b"Content-Transfer-Encoding: 7bit\r\n\r\nattached\r\n\r\n"
        b"--" + b + b"\r\nContent-Type: application/octet-stream; name=\"" + name + b"\"\r\n"
        b"Content-Transfer-Encoding: base64\r\n"
        b"Content-Disposition: attachment; filename=\"" + name + b"\"\r\n\r\n")
with open(src, "rb") as f, open(dst, "wb") as out:
    out.write(head)
    while True:
        block = f.read(57 * 4096)
        if not block:
            break
        for i in range(0, len(block), 57):
            out.write(base64.b64encode(block[i:i + 57]) + b"\r\n")
    out.write(b"--" + b + b"--\r\n\r\n")
EOF

# bench_attach_send's JSON counter for one file.
counter() { # file counter
    QP_BENCH_PORT=$port QP_BENCH_FILE="$1" "$bin" --benchmark_format=json 2>/dev/null |
        /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b.get("error_message") or b[sys.argv[1]])' "$2"
}
now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "== peak resident set of bench_attach_send (MB)"
rss1=$(counter "$work/1mb.bin" peak_rss_MB)
rss200=$(counter "$work/200mb.bin" peak_rss_MB)
printf '  1 MB attachment:   %s\n  200 MB attachment: %s\n' "$rss1" "$rss200"
awk -v a="$rss1" -v b="$rss200" 'BEGIN {d=b-a; printf "  difference: %.2f MB (limit 8): %s\n", d, (d < 8 ? "ok" : "OVER")}'

echo "== 100 MB as base64 to the same server, $runs runs each (s)"
ours=() theirs=() ours_cpu=() theirs_cpu=()
# Client CPU (user + system) through GNU time when it is installed (Debian package "time").
timed() { # output-file command...
    local out=$1
    shift
    if [ -x /usr/bin/time ]; then /usr/bin/time -f '%U %S' -o "$out" "$@"; else echo "? ?" >"$out"; "$@"; fi
}
cpu() { awk '{print ($1 == "?" ? "?" : $1 + $2)}' "$1"; }
for ((i = 0; i < runs; i++)); do
    t0=$(now)
    QP_BENCH_PORT=$port QP_BENCH_FILE="$work/100mb.bin" timed "$work/cpu-ours" "$bin" >/dev/null 2>&1
    t1=$(now)
    timed "$work/cpu-curl" curl -sS --max-time 600 "smtp://127.0.0.1:$port" \
        --mail-from from@example.jp --mail-rcpt to@example.jp -T "$work/100mb.eml"
    t2=$(now)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
    theirs+=("$(echo "$t2 - $t1" | bc -l)")
    ours_cpu+=("$(cpu "$work/cpu-ours")")
    theirs_cpu+=("$(cpu "$work/cpu-curl")")
done
mo=$(median "${ours[@]}")
mc=$(median "${theirs[@]}")
echo "  bench_attach_send: ${ours[*]}  median $mo"
echo "  curl:              ${theirs[*]}  median $mc"
awk -v a="$mo" -v b="$mc" 'BEGIN {r=a/b; printf "  ratio: %.3f (limit 1.2): %s\n", r, (r <= 1.2 ? "ok" : "OVER")}'
echo "  client CPU (user+system, s): bench_attach_send ${ours_cpu[*]}; curl ${theirs_cpu[*]}"
