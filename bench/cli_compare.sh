#!/bin/bash
# quillpod-send against the usual command-line mail senders, honestly:
#
#   bench/cli_compare.sh [QUILLPOD_SEND]     default: build/quillpod-send beside this folder
#
# Build a Release tree first and give its quillpod-send, e.g.
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target quillpod-send smtp_sink smtp_push
#   bench/cli_compare.sh build-rel/quillpod-send
#
# - The server is bench/tools/smtp_sink (built beside quillpod-send, in <build>/bench): a
#   single-threaded epoll server that discards the data with one large recv buffer, far
#   faster than any client; its own CPU time for every large transfer is printed beside the
#   client's, so that this can be checked.
# - Every measure runs its contestants interleaved, A B C A B C ... (bench/support/
#   interleave.py), each process started with posix_spawn and reaped with wait4: wall time,
#   CPU time (user + system) and peak RSS of the client itself, its start-up included. The
#   ratio is the median of the per-round ratios, with their quartiles and range.
# - Every run is checked: the server must have received the expected number of messages
#   over the expected number of connections.
# - The peers send the very bytes quillpod-send sends: each message is first captured from
#   quillpod-send by the server (--capture) and handed to the peers as their message file.
# - The nine-part chain is compared with nine runs of each peer and with one curl process
#   sending the nine messages over one connection (curl reuses its connection for the
#   URL and --upload-file pairs of one command line).
# - Large transfers (a BIG_MB MB random file as base64; a BIG_MB MB mostly-ASCII file as
#   Quoted-Printable) stand beside the machine's limit for the same bytes: a plain table
#   encoder alone, a raw loopback push of the encoded message into the same server, and
#   both on one thread (bench/tools/smtp_push).
#
# Environment: RUNS (rounds for the short message and the chain, default 20), BIG_RUNS
# (rounds for the large transfers, default 7), BIG_MB (default 100), PEERS (default
# "msmtp swaks curl"), NO_INSTALL=1 (do not apt-get install missing peers).
#
# The peers are optional: a missing one is installed with apt-get when this runs as root
# (and NO_INSTALL is not set), otherwise left out. curl is needed for the chain's
# one-connection row and the large transfers' reference.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
qp="${1:-$here/../build/quillpod-send}"
RUNS="${RUNS:-20}"
BIG_RUNS="${BIG_RUNS:-7}"
BIG_MB="${BIG_MB:-100}"
PEERS="${PEERS:-msmtp swaks curl}"

if [ ! -x "$qp" ]; then
    echo "cli_compare.sh: no quillpod-send at $qp (build it, or give its path)" >&2
    exit 1
fi
qp="$(cd "$(dirname "$qp")" && pwd)/$(basename "$qp")"
tools="$(dirname "$qp")/bench"
for t in smtp_sink smtp_push; do
    if [ ! -x "$tools/$t" ]; then
        echo "cli_compare.sh: build $tools/$t first (cmake --build $(dirname "$qp") --target $t)" >&2
        exit 1
    fi
done
py=/usr/bin/python3

# --- the peers --------------------------------------------------------------------------
peers=()
for p in $PEERS; do
    if ! command -v "$p" >/dev/null && [ -z "${NO_INSTALL:-}" ] && [ "$(id -u)" = 0 ] &&
        command -v apt-get >/dev/null; then
        echo "== installing $p" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$p" >/dev/null 2>&1 ||
            echo "   apt-get install $p failed" >&2
    fi
    if command -v "$p" >/dev/null; then
        peers+=("$p")
    else
        echo "== $p is not installed: left out" >&2
    fi
done

sink="$tools/smtp_sink"
# shellcheck source=support/sink.sh
source "$here/support/sink.sh"

# --- inputs -----------------------------------------------------------------------------
from="sender@example.org"
to="09012345678@jp-t.ne.jp"
mkdir "$work/home" "$work/capture"
printf '[Configuration]\r\nMyAddress=%s\r\nServer=127.0.0.1\r\n' "$from" >"$work/home/Quillpod.Ini"
printf 'Meeting moved to 15:00, room 4.\r\n' >"$work/short.txt"
head -c 5000 /dev/zero | tr '\0' 'a' >"$work/chain.txt" # nine full parts
printf 'The photos, as promised.\r\n' >"$work/big.txt"
echo "== making the $BIG_MB MB files" >&2
head -c $((BIG_MB << 20)) /dev/urandom >"$work/big.bin"
"$py" - "$work/text.bin" "$BIG_MB" <<'EOF'
# Mostly ASCII: log-like lines without many blanks, now and then an 8-bit byte, so that
# the sender's choice is Quoted-Printable.
import random, sys
path, mb = sys.argv[1], int(sys.argv[2])
rnd = random.Random(15)
alnum = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
lines = []
for _ in range(4096):
    fields = [bytes(rnd.choice(alnum) for _ in range(rnd.randint(3, 12))) for _ in range(rnd.randint(4, 8))]
    line = b",".join(fields)
    if rnd.random() < 0.3:
        k = rnd.randrange(len(line))
        line = line[:k] + bytes([rnd.randint(0xA0, 0xFF)]) + line[k:]
    lines.append(line + b"\r\n")
size = mb << 20
with open(path, "wb") as f:
    written = 0
    while written < size:
        block = b"".join(rnd.choices(lines, k=4096))[: size - written]
        f.write(block)
        written += len(block)
EOF

# --- capture what quillpod-send sends ---------------------------------------------------
start_sink capture --capture "$work/capture"
qp_args=(-q --home "$work/home" -t "$to")
# The server writes a message's file before it answers the end of data, so once the client
# has exited every message it sent is there. Each is moved away before the next capture.
captured() { # quillpod-send arguments... : prints the files of the messages it sent, in order
    local f
    [ -z "$(ls "$work/capture")" ] || { echo "cli_compare.sh: stray captured messages" >&2; exit 1; }
    "$qp" "${qp_args[@]}" --port "$port_capture" "$@"
    for f in $(ls "$work/capture" | sort -V); do echo "$work/capture/$f"; done
}
echo "== capturing quillpod-send's messages" >&2
mv "$(captured "$work/short.txt")" "$work/short.eml"
k=0
for f in $(captured --split "$work/chain.txt"); do
    k=$((k + 1))
    mv "$f" "$work/part$k.eml"
done
[ "$k" = 9 ] || { echo "cli_compare.sh: the chain gave $k messages, not nine" >&2; exit 1; }
mv "$(captured -a "$work/big.bin" "$work/big.txt")" "$work/big64.eml"
mv "$(captured -a "$work/text.bin" "$work/big.txt")" "$work/bigqp.eml"
grep -aq '^Content-Transfer-Encoding: base64' "$work/big64.eml" ||
    { echo "cli_compare.sh: the random file did not go as base64" >&2; exit 1; }
grep -aqi '^Content-Transfer-Encoding: quoted-printable' "$work/bigqp.eml" ||
    { echo "cli_compare.sh: the text file did not go as Quoted-Printable" >&2; exit 1; }
rm -rf "$work/capture"

# --- the measures -----------------------------------------------------------------------
start_sink sink
port=$port_sink
printf 'account default\nhost 127.0.0.1\nport %s\nfrom %s\nauth off\ntls off\n' "$port" "$from" >"$work/msmtprc"
chmod 600 "$work/msmtprc"

"$py" - "$work" "$qp" "$tools" "$port" "$from" "$to" "$RUNS" "$BIG_RUNS" "${peers[@]}" <<'EOF'
import json, os, sys
work, qp, tools, port, sender, to, runs, big_runs = sys.argv[1:9]
peers = sys.argv[9:]
qp_cmd = [qp, "-q", "--home", work + "/home", "-t", to, "--port", port]

def peer(name, message):
    if name == "msmtp":
        return {"argv": ["msmtp", "-C", work + "/msmtprc", to], "stdin": message}
    if name == "swaks":
        return {"argv": ["swaks", "--server", "127.0.0.1", "--port", port, "--from", sender, "--to", to,
                         "--helo", "bench", "--silent", "3", "--data", message]}
    return {"argv": ["curl", "-sS", "smtp://127.0.0.1:" + port, "--mail-from", sender, "--mail-rcpt", to,
                     "--upload-file", message]}

def one(name, step, messages=1, connections=1):
    return {"name": name, "steps": [step], "messages": messages, "connections": connections}

def plan(name, rounds, contestants):
    path = os.path.join(work, name + ".plan.json")
    json.dump({"rounds": int(rounds), "warmup": 2 if int(rounds) > 5 else 1,
               "sink_log": os.path.join(work, "sink.log"), "contestants": contestants}, open(path, "w"))

plan("short", runs, [one("quillpod-send", {"argv": qp_cmd + [work + "/short.txt"]})] +
     [one(p, peer(p, work + "/short.eml")) for p in peers])

parts = [work + "/part%d.eml" % k for k in range(1, 10)]
chain = [one("quillpod-send", {"argv": qp_cmd + ["--split", work + "/chain.txt"]}, 9, 1)]
chain += [{"name": p + " ×9", "steps": [peer(p, m) for m in parts], "messages": 9, "connections": 9} for p in peers]
if "curl" in peers:
    argv = ["curl", "-sS", "--mail-from", sender, "--mail-rcpt", to]
    for m in parts:
        argv += ["smtp://127.0.0.1:" + port, "--upload-file", m]
    chain.append(one("curl, one process", {"argv": argv}, 9, 1))
plan("chain", runs, chain)

for name, raw, message, qp_flag in (("big64", "big.bin", "big64.eml", []), ("bigqp", "text.bin", "bigqp.eml", ["--qp"])):
    contestants = [one("quillpod-send", {"argv": qp_cmd + ["-a", work + "/" + raw, work + "/big.txt"]})]
    contestants += [one(p, peer(p, work + "/" + message)) for p in peers]
    push = tools + "/smtp_push"
    contestants += [
        one("limit: table encoder", {"argv": [push, "encode", work + "/" + raw] + qp_flag}, 0, 0),
        one("limit: raw push", {"argv": [push, "push", port, work + "/" + message]}),
        one("limit: encoder + push", {"argv": [push, "encode-push", port, work + "/" + raw] + qp_flag}),
    ]
    plan(name, big_runs, contestants)
EOF

for m in short chain big64 bigqp; do
    echo "== $m" >&2
    "$py" "$here/support/interleave.py" "$work/$m.plan.json" "$work/$m.json"
done

# --- the table --------------------------------------------------------------------------
"$py" - "$work" "$BIG_MB" "$RUNS" "$BIG_RUNS" "$here/support" <<'EOF'
import json, os, statistics, sys
work, big_mb, runs, big_runs, support = sys.argv[1:6]
sys.path.insert(0, support)
from interleave import ratio_summary, fmt_ratio
Q = "quillpod-send"

def load(name):
    return json.load(open(os.path.join(work, name + ".json")))

def ms(v):
    return "%.1f" % (statistics.median(v) * 1000)

targets = {("short", "curl"): 1.0, ("chain", "curl ×9"): 0.35,
           ("big64", "curl"): 1.0, ("bigqp", "curl"): 1.0}
titles = {"short": "1. one short message",
          "chain": "2. nine-part chain (quillpod-send: one run)",
          "big64": "3. %s MB random file as base64" % big_mb,
          "bigqp": "4. %s MB mostly-ASCII file as Quoted-Printable" % big_mb}
print("Rounds: %s for 1–2, %s for 3–4; every figure a median; ratio = quillpod-send ÷ the other,"
      " the median of the per-round ratios (IQR, range)." % (runs, big_runs))
print()
print("| measure | other | quillpod-send wall / CPU ms | other wall / CPU ms | wall ratio | CPU ratio | target | met |")
print("|---|---|---|---|---|---|---|---|")
rss_rows = []
for name in ("short", "chain", "big64", "bigqp"):
    r = load(name)
    q = r[Q]
    for other, o in r.items():
        if other == Q:
            continue
        w = ratio_summary(q["wall"], o["wall"])
        c = ratio_summary(q["cpu"], o["cpu"])
        t = targets.get((name, other))
        met = "" if t is None else ("yes" if w["median"] <= t else "NO")
        print("| %s | %s | %s / %s | %s / %s | %s | %s | %s | %s |" % (
            titles[name], other, ms(q["wall"]), ms(q["cpu"]), ms(o["wall"]), ms(o["cpu"]),
            fmt_ratio(w), fmt_ratio(c), "" if t is None else "≤ %.2f×" % t, met))
    if name.startswith("big"):
        limit = r["limit: encoder + push"]
        if "curl" in r:
            print("| %s | the limit (encoder + push) ÷ curl | | | %s | %s | | |" % (
                titles[name], fmt_ratio(ratio_summary(limit["wall"], r["curl"]["wall"])),
                fmt_ratio(ratio_summary(limit["cpu"], r["curl"]["cpu"]))))
        server = [x for x in q["server_cpu"] if x is not None]
        if server:
            push = [x for x in r["limit: raw push"]["server_cpu"] if x is not None]
            print("| %s | the server's own CPU for the same transfer | %s (server) | raw push: %s (server) | | | | |"
                  % (titles[name], ms(server), ms(push) if push else "?"))
    for other, o in r.items():
        if other.startswith("limit:"):
            continue
        rss_rows.append((titles[name], other, statistics.median(o["rss_kb"]) / 1024.0))
print()
print("Peak RSS (median, MB):")
print()
print("| measure | program | peak RSS MB |")
print("|---|---|---|")
for title, other, mb in rss_rows:
    print("| %s | %s | %.1f |" % (title, other, mb))
EOF
