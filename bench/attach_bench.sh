#!/usr/bin/env bash
# Attachments sent by SendMail (bench_attach_send, in-process, no process start) to
# bench/tools/smtp_sink on loopback:
#  1. peak resident set of bench_attach_send sending a 1 MB and a 200 MB base64 attachment
#     (memory must not follow the file: the two differ by less than 1 MB);
#  2. for each of three 100 MB files, interleaved (bench/support/interleave.py) with curl
#     sending the very message bench_attach_send sends (captured by the server first), and
#     with the machine's limit for the same bytes (bench/tools/smtp_push: a table encoder,
#     a raw push of the message, both on one thread); wall and CPU time, the median of the
#     per-round ratios with their quartiles and range (target: at most 1.0 x curl):
#       base64            random bytes, an entry without options (as the program sends them);
#       Quoted-Printable  mostly-ASCII log-like lines, now and then an 8-bit byte (the file
#                         of bench/cli_compare.sh), a slot with Encoding 2;
#       plain text        the same lines without the 8-bit bytes, Encoding 3 (no encoder
#                         limit: the text goes out as it stands, so the raw push is the limit).
#
#   BUILD_DIR=build-rel RUNS=7 bench/attach_bench.sh      (build a Release tree for figures)
#   ONLY="qp" BUILD_DIR=build-rel bench/attach_bench.sh    (some of: base64 qp plain)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-7}
only=${ONLY:-base64 qp plain}
bin="$build/bench/bench_attach_send"
for f in "$bin" "$build/bench/smtp_sink" "$build/bench/smtp_push"; do
    [ -x "$f" ] || { echo "build $f first (cmake --build $build --target $(basename "$f"))" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
for kind in $only; do
    case $kind in
    base64 | qp | plain) ;;
    *) echo "ONLY: unknown measure $kind (base64, qp, plain)" >&2; exit 1 ;;
    esac
done
sink="$(pwd)/$build/bench/smtp_sink"
push="$(pwd)/$build/bench/smtp_push"
bin="$(pwd)/$bin"

# shellcheck source=support/sink.sh
source "$(pwd)/bench/support/sink.sh"

head -c $((1 << 20)) /dev/urandom >"$work/1mb.bin"
head -c $((100 << 20)) /dev/urandom >"$work/100mb.bin"
head -c $((200 << 20)) /dev/urandom >"$work/200mb.bin"
/usr/bin/python3 - "$work" <<'PY'
# Log-like lines without many blanks (bench/cli_compare.sh's generator, same seed): with now
# and then an 8-bit byte for Quoted-Printable, without for plain text.
import random, sys
work = sys.argv[1]
rnd = random.Random(15)
alnum = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
text, plain = [], []
for _ in range(4096):
    fields = [bytes(rnd.choice(alnum) for _ in range(rnd.randint(3, 12))) for _ in range(rnd.randint(4, 8))]
    line = b",".join(fields)
    plain.append(line + b"\r\n")
    if rnd.random() < 0.3:
        k = rnd.randrange(len(line))
        line = line[:k] + bytes([rnd.randint(0xA0, 0xFF)]) + line[k:]
    text.append(line + b"\r\n")
size = 100 << 20
# The text file takes its lines with the generator as it stands after them, as there.
for name, lines, pick in (("100mb-text.bin", text, rnd), ("100mb-plain.txt", plain, random.Random(16))):
    with open(work + "/" + name, "wb") as f:
        written = 0
        while written < size:
            block = b"".join(pick.choices(lines, k=4096))[: size - written]
            f.write(block)
            written += len(block)
PY

# bench_attach_send's JSON counter for one file.
counter() { # port file counter [encoding]
    QP_BENCH_PORT=$1 QP_BENCH_FILE="$2" QP_BENCH_ENCODING=${4:-1} "$bin" --benchmark_format=json 2>/dev/null |
        /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b.get("error_message") or b[sys.argv[1]])' "$3"
}

# The measures: name, title, file, captured message, encoding, a line the message must hold.
measure() {
    case $1 in
    base64) echo "100 MB random file as base64|100mb.bin|100mb.eml|1|Content-Transfer-Encoding: base64" ;;
    qp) echo "100 MB mostly-ASCII file as Quoted-Printable|100mb-text.bin|100mb-qp.eml|2|Content-Transfer-Encoding: Quoted-Printable" ;;
    plain) echo "100 MB ASCII text as plain text|100mb-plain.txt|100mb-plain.eml|3|Content-Type: application/octet-stream; name=\"100mb-plain.txt\"" ;;
    esac
}

# The message bench_attach_send writes for each file, as bytes, for curl to send unchanged.
mkdir "$work/capture"
start_sink capture --capture "$work/capture"
for kind in $only; do
    IFS='|' read -r _ raw msg encoding line <<<"$(measure "$kind")"
    counter "$port_capture" "$work/$raw" file_MB "$encoding" >/dev/null
    captured=("$work"/capture/msg*.eml) # the server counts its messages over its run
    [ ${#captured[@]} = 1 ] || { echo "expected one captured message, got ${#captured[@]}" >&2; exit 1; }
    mv "${captured[0]}" "$work/$msg"
    grep -aqF "$line" "$work/$msg" || { echo "$raw was not sent with: $line" >&2; exit 1; }
done

start_sink sink
echo "== peak resident set of bench_attach_send (MB)"
rss1=$(counter "$port_sink" "$work/1mb.bin" peak_rss_MB)
rss200=$(counter "$port_sink" "$work/200mb.bin" peak_rss_MB)
printf '  1 MB attachment:   %s\n  200 MB attachment: %s\n' "$rss1" "$rss200"
awk -v a="$rss1" -v b="$rss200" 'BEGIN {d=b-a; printf "  difference: %.2f MB (limit 1): %s\n", d, (d < 1 ? "ok" : "OVER")}'

for kind in $only; do
    IFS='|' read -r title raw msg encoding _ <<<"$(measure "$kind")"
    echo "== $title, $runs interleaved rounds"
    /usr/bin/python3 - "$work" "$bin" "$push" "$port_sink" "$runs" "$kind" "$raw" "$msg" "$encoding" <<'PY'
import json, sys
work, bench, push, port, runs, kind, raw, msg, encoding = sys.argv[1:10]
def one(name, argv, env=None, messages=1, connections=1):
    return {"name": name, "steps": [{"argv": argv, "env": env}], "messages": messages, "connections": connections}
raw, msg = work + "/" + raw, work + "/" + msg
contestants = [
    one("SendMail (bench_attach_send)", [bench],
        {"QP_BENCH_PORT": port, "QP_BENCH_FILE": raw, "QP_BENCH_ENCODING": encoding}),
    one("curl", ["curl", "-sS", "smtp://127.0.0.1:" + port, "--mail-from", "from@example.jp",
                 "--mail-rcpt", "to@example.jp", "--upload-file", msg]),
]
if kind != "plain":
    flag = ["--qp"] if kind == "qp" else []
    contestants.append(one("limit: table encoder", [push, "encode", raw] + flag, messages=0, connections=0))
contestants.append(one("limit: raw push", [push, "push", port, msg]))
if kind != "plain":
    contestants.append(one("limit: encoder + push", [push, "encode-push", port, raw] + flag))
json.dump({"rounds": int(runs), "warmup": 1, "sink_log": work + "/sink.log", "contestants": contestants},
          open(work + "/" + kind + ".plan.json", "w"))
PY
    /usr/bin/python3 bench/support/interleave.py "$work/$kind.plan.json" "$work/$kind.json"
    /usr/bin/python3 - "$work/$kind.json" "$(pwd)/bench/support" <<'PY'
import json, statistics, sys
sys.path.insert(0, sys.argv[2])
from interleave import ratio_summary, fmt_ratio
r = json.load(open(sys.argv[1]))
q = r.pop("SendMail (bench_attach_send)")
ms = lambda v: "%.0f" % (statistics.median(v) * 1000)
print("| other | SendMail wall / CPU ms | other wall / CPU ms | wall ratio | CPU ratio |")
print("|---|---|---|---|---|")
for name, o in r.items():
    print("| %s | %s / %s | %s / %s | %s | %s |" % (name, ms(q["wall"]), ms(q["cpu"]), ms(o["wall"]), ms(o["cpu"]),
                                                fmt_ratio(ratio_summary(q["wall"], o["wall"])),
                                                fmt_ratio(ratio_summary(q["cpu"], o["cpu"]))))
limit = r.get("limit: encoder + push") or r["limit: raw push"]
print("| the limit (%s) ÷ curl | | | %s | %s |" % (
    "encoder + push" if "limit: encoder + push" in r else "raw push",
    fmt_ratio(ratio_summary(limit["wall"], r["curl"]["wall"])), fmt_ratio(ratio_summary(limit["cpu"], r["curl"]["cpu"]))))
w = ratio_summary(q["wall"], r["curl"]["wall"])["median"]
print("target ≤ 1.00× curl (wall): %s" % ("met" if w <= 1.0 else "NOT met"))
server = [x for x in q["server_cpu"] if x is not None]
if server:
    print("server CPU per transfer: %s ms (the client's: %s ms)" % (ms(server), ms(q["cpu"])))
PY
done
