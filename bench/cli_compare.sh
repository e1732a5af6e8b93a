#!/bin/bash
# quillpod-send against the usual command-line mail senders (msmtp, swaks, curl), all talking
# to one local aiosmtpd on 127.0.0.1 that this script starts and stops.
#
#   bench/cli_compare.sh [QUILLPOD_SEND]      default: build/quillpod-send beside this folder
#
# Environment: RUNS (runs per command for the short message and the chain, default 20),
# BIG_RUNS (runs per command for the attachment, default 10), BIG_MB (attachment size in MB,
# default 100), RSS_RUNS (runs per command for the peak RSS, default 5).
#
# Measures, for each program, the median wall time (hyperfine) of
#   1. one short message;
#   2. a nine-part chain: quillpod-send --split once, each peer run nine times, one part each;
#   3. one message with a BIG_MB MB attachment (the peers send the same file pre-encoded as
#      base64, in the same multipart layout);
# and 4. the peak RSS (/usr/bin/time) of the short message and of the attachment, the median
# of RSS_RUNS runs. Ratios are against the best of the three peers.
#
# Needs (Debian): msmtp swaks curl hyperfine time python3-aiosmtpd, e.g.
#   apt-get install msmtp swaks curl hyperfine time python3-aiosmtpd
# This script installs nothing itself.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
qp="${1:-$here/../build/quillpod-send}"
RUNS="${RUNS:-20}"
BIG_RUNS="${BIG_RUNS:-10}"
BIG_MB="${BIG_MB:-100}"
RSS_RUNS="${RSS_RUNS:-5}"

missing=()
for tool in msmtp swaks curl hyperfine; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=(time)
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || missing+=(python3-aiosmtpd)
if [ ${#missing[@]} -gt 0 ]; then
    echo "cli_compare.sh needs: ${missing[*]}" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
fi
if [ ! -x "$qp" ]; then
    echo "cli_compare.sh: no quillpod-send at $qp (build it, or give its path)" >&2
    exit 1
fi
qp="$(cd "$(dirname "$qp")" && pwd)/$(basename "$qp")"

work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- the server -------------------------------------------------------------------------
mkfifo "$work/server-stdin"
/usr/bin/python3 "$here/../tests/support/smtp_server.py" --discard <"$work/server-stdin" >"$work/server-port" &
server_pid=$!
exec 9>"$work/server-stdin" # held open: the server ends when this script does
for _ in $(seq 100); do
    grep -q '^PORT ' "$work/server-port" 2>/dev/null && break
    sleep 0.1
done
port="$(awk '/^PORT /{print $2}' "$work/server-port")"
[ -n "$port" ] || { echo "cli_compare.sh: the SMTP server did not start" >&2; exit 1; }

# --- inputs -----------------------------------------------------------------------------
from="sender@example.org"
to="09012345678@jp-t.ne.jp"
mkdir "$work/home"
printf '[Configuration]\r\nMyAddress=%s\r\nServer=127.0.0.1\r\n' "$from" >"$work/home/Quillpod.Ini"
printf 'account default\nhost 127.0.0.1\nport %s\nfrom %s\nauth off\ntls off\n' "$port" "$from" >"$work/msmtprc"
chmod 600 "$work/msmtprc"

printf 'Meeting moved to 15:00, room 4.\r\n' >"$work/short.txt"
python3_() { /usr/bin/python3 "$@"; }
python3_ - "$work" "$from" "$to" "$BIG_MB" <<'EOF'
import base64, os, sys
work, sender, to, big_mb = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode(), int(sys.argv[4])
boundary = b"==============ghyurgtfy573======___"

def head(multipart):
    lines = [b"From:  <" + sender + b">", b"To: " + to + b";", b"Mime-Version: 1.0"]
    if multipart:
        lines.append(b'Content-Type: multipart/mixed; boundary="' + boundary + b'"')
    else:
        lines += [b'Content-Type: text/plain; charset="iso-2022-jp"', b"Content-Transfer-Encoding: 7bit"]
    lines.append(b"X-Mailer: Quillpod Version1.41  ")
    return b"\r\n".join(lines) + b"\r\n\r\n"

def write(name, data):
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)

write("short.eml", head(False) + open(os.path.join(work, "short.txt"), "rb").read() + b"\r\n")
# The chain: a body long enough for nine parts.
write("chain.txt", (b"0123456789" * 500))
# The attachment and its pre-encoded message.
size = big_mb * 1024 * 1024
with open(os.path.join(work, "big.bin"), "wb") as f:
    f.write(os.urandom(size))
text = b"The photos, as promised.\r\n"
write("big.txt", text)
with open(os.path.join(work, "big.bin"), "rb") as f:
    raw = f.read()
b64 = base64.b64encode(raw)
del raw
with open(os.path.join(work, "big.eml"), "wb") as f:
    f.write(head(True))
    f.write(b"--" + boundary + b'\r\nContent-Type: text/plain; charset="iso-2022-jp"\r\n'
            b"Content-Transfer-Encoding: 7bit\r\n\r\n" + text + b"\r\n")
    f.write(b"--" + boundary + b'\r\nContent-Type: application/octet-stream; name="big.bin"\r\n'
            b'Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="big.bin"\r\n\r\n')
    for i in range(0, len(b64), 76 * 4096):
        chunk = b64[i:i + 76 * 4096]
        f.write(b"\r\n".join(chunk[j:j + 76] for j in range(0, len(chunk), 76)) + b"\r\n")
    f.write(b"--" + boundary + b"--\r\n\r\n")
EOF

# The nine parts exactly as quillpod-send cuts them (its dry run prints them).
"$qp" --home "$work/home" -t "$to" --split --dry-run "$work/chain.txt" >"$work/chain-dry-run.txt"
python3_ - "$work" "$from" "$to" <<'EOF'
import os, sys
work, sender, to = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
lines = open(os.path.join(work, "chain-dry-run.txt"), "rb").read().split(b"\n")
parts = [lines[i + 1] for i, l in enumerate(lines) if l.startswith(b"part ")]
assert len(parts) == 9, "expected nine parts, got %d" % len(parts)
for k, part in enumerate(parts, 1):
    msg = (b"From:  <" + sender + b">\r\nTo: " + to + b";\r\nMime-Version: 1.0\r\n"
           b'Content-Type: text/plain; charset="iso-2022-jp"\r\nContent-Transfer-Encoding: 7bit\r\n'
           b"X-Mailer: Quillpod Version1.41  \r\n\r\n" + part + b"\r\n\r\n")
    open(os.path.join(work, "part%d.eml" % k), "wb").write(msg)
EOF

# --- the commands -----------------------------------------------------------------------
qp_cmd="'$qp' -q --home '$work/home' -t '$to' --port $port"
msmtp_cmd="msmtp -C '$work/msmtprc' '$to'"
swaks_cmd="swaks --server 127.0.0.1 --port $port --from '$from' --to '$to' --helo bench --silent 3"
curl_cmd="curl -sS smtp://127.0.0.1:$port --mail-from '$from' --mail-rcpt '$to'"

peer_send() { # peer, message file
    case "$1" in
    msmtp) echo "$msmtp_cmd < '$2'" ;;
    swaks) echo "$swaks_cmd --data '$2'" ;;
    curl) echo "$curl_cmd --upload-file '$2'" ;;
    esac
}
nine_runs() { # peer
    local cmd="" k
    for k in 1 2 3 4 5 6 7 8 9; do
        cmd+="$(peer_send "$1" "$work/part$k.eml") && "
    done
    echo "${cmd% && }"
}

bench() { # name, runs, warmup, commands... (quillpod-send, msmtp, swaks, curl)
    local name="$1" runs="$2" warmup="$3"
    shift 3
    echo "== $name ($runs runs each)" >&2
    hyperfine --style basic --runs "$runs" --warmup "$warmup" --export-json "$work/$name.json" \
        -n quillpod-send "$1" -n msmtp "$2" -n swaks "$3" -n curl "$4" >&2
}

bench short "$RUNS" 3 "$qp_cmd '$work/short.txt'" "$(peer_send msmtp "$work/short.eml")" \
    "$(peer_send swaks "$work/short.eml")" "$(peer_send curl "$work/short.eml")"
bench chain "$RUNS" 2 "$qp_cmd --split '$work/chain.txt'" "$(nine_runs msmtp)" "$(nine_runs swaks)" \
    "$(nine_runs curl)"
bench big "$BIG_RUNS" 1 "$qp_cmd -a '$work/big.bin' '$work/big.txt'" "$(peer_send msmtp "$work/big.eml")" \
    "$(peer_send swaks "$work/big.eml")" "$(peer_send curl "$work/big.eml")"

rss() { # name, command  -> one line "name kb kb kb..."
    local out="$1" i
    for i in $(seq "$RSS_RUNS"); do
        /usr/bin/time -f '%M' -o "$work/rss.tmp" sh -c "exec $2" >/dev/null
        out+=" $(tail -n 1 "$work/rss.tmp")"
    done
    echo "$out"
}
echo "== peak RSS ($RSS_RUNS runs each)" >&2
{
    echo "short-quillpod-send $(rss x "$qp_cmd '$work/short.txt'" | cut -d' ' -f2-)"
    for p in msmtp swaks curl; do echo "short-$p $(rss x "$(peer_send $p "$work/short.eml")" | cut -d' ' -f2-)"; done
    echo "big-quillpod-send $(rss x "$qp_cmd -a '$work/big.bin' '$work/big.txt'" | cut -d' ' -f2-)"
    for p in msmtp swaks curl; do echo "big-$p $(rss x "$(peer_send $p "$work/big.eml")" | cut -d' ' -f2-)"; done
} >"$work/rss.txt"

# --- the table --------------------------------------------------------------------------
python3_ - "$work" "$BIG_MB" <<'EOF'
import json, os, statistics, sys
work, big_mb = sys.argv[1], sys.argv[2]
peers = ["msmtp", "swaks", "curl"]

def medians(name):
    data = json.load(open(os.path.join(work, name + ".json")))
    return {r["command"]: r["median"] for r in data["results"]}

rss = {}
for line in open(os.path.join(work, "rss.txt")):
    key, *values = line.split()
    rss[key] = statistics.median(int(v) for v in values) / 1024.0

rows = []
def time_row(label, name, target):
    m = medians(name)
    best = min(peers, key=lambda p: m[p])
    ratio = m["quillpod-send"] / m[best]
    cells = " | ".join("%.1f" % (m[p] * 1000) for p in ["quillpod-send"] + peers)
    rows.append("| %s | %s | %s | %.2f× | ≤ %.2f× | %s |" % (label, cells, best, ratio, target,
                                                                "yes" if ratio <= target else "NO"))

def rss_row(label, name):
    q = rss[name + "-quillpod-send"]
    best = min(peers, key=lambda p: rss[name + "-" + p])
    diff = q - rss[name + "-" + best]
    cells = " | ".join("%.1f" % rss[name + "-" + p] for p in ["quillpod-send"] + peers)
    rows.append("| %s | %s | %s | %+.1f MB | ≤ +10 MB | %s |" % (label, cells, best, diff,
                                                                  "yes" if diff <= 10 else "NO"))

time_row("1. one short message, wall ms", "short", 1.0)
time_row("2. nine-part chain (peers: nine runs), wall ms", "chain", 0.35)
time_row("3. one %s MB attachment, wall ms" % big_mb, "big", 1.2)
rss_row("4a. peak RSS, short message, MB", "short")
rss_row("4b. peak RSS, %s MB attachment, MB" % big_mb, "big")

print("| measure (median) | quillpod-send | msmtp | swaks | curl | best peer | quillpod-send vs best | target | met |")
print("|---|---|---|---|---|---|---|---|---|")
print("\n".join(rows))
EOF
