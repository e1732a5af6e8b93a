#!/usr/bin/env bash
# A 10 MB body over STARTTLS: quillpod-send against curl --ssl-reqd, honestly, and the
# dialogue's round trips.
#
#   BUILD_DIR=build-rel bench/starttls_bench.sh
#
# Build a Release tree first:
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target quillpod-send smtp_sink smtp_push bench_starttls_send
#
# - The server is bench/tools/smtp_sink with STARTTLS (OpenSSL, a throwaway authority and
#   server certificate from tests/support/make_tls_certs.sh): single-threaded, epoll, one
#   large read buffer. Its own CPU time per transfer stands beside the clients'.
# - One body, BODY_MB MB of Japanese and ASCII lines, given to quillpod-send as a UTF-8 file
#   and to bench_starttls_send in Shift_JIS. The message quillpod-send sends is captured by the
#   server first and handed to curl and smtp_push as their file; the script checks that
#   bench_starttls_send, and quillpod-send without TLS, send the very same bytes.
# - The contestants, each started as a process of its own (start-up included) and run
#   interleaved, A B C ... A B C ... (bench/support/interleave.py: wall time, user and system
#   time, median of the per-round ratios with their quartiles and range):
#     quillpod-send      the user's command: body intake, count, SendMail, the send log
#     SendMail alone     bench_starttls_send: SendMail and the TLS layer filled as quillpod-send
#                        fills them, without the body intake, count and log
#     curl               curl --ssl-reqd --cacert CA smtp://127.0.0.1:PORT -T message
#     curl + log append  the same, then the Shift_JIS body appended to a log of its own (dd,
#                        1 MB writes), the part of quillpod-send's work that curl does not do
#     limit: TLS push    bench/tools/smtp_push starttls-push: one thread, blocking OpenSSL on
#                        the socket, the message in 4 MB writes - what a sender cannot beat
#   each over STARTTLS and over plain SMTP (to the same server, which offers STARTTLS without
#   requiring it), and over STARTTLS with AUTH PLAIN (a server that requires both; curl with
#   --sasl-ir, so that both send the initial response). Every run is checked: one message,
#   one connection, TLS taken up or not, logged in or not, as the contestant should.
# - Beside them the machine's limit: openssl speed of the cipher the session used, for the
#   message's bytes.
# - Round trips: each client once more against a server that holds every write DELAY_MS
#   milliseconds (as a network with that one-way delay would) and traces the dialogue; a
#   client flight is what the client sends before the server's next write reaches it. The
#   needed count: every command waits for its reply (the server offers no PIPELINING) and the
#   TLS 1.3 handshake takes one round trip (the client's Finished goes with the next command).
#
# Environment: BUILD_DIR (default build), RUNS (rounds, default 15), BODY_MB (default 10),
# DELAY_MS (default 20).
# shellcheck disable=SC2154 # the port_<name> variables are set by start_sink, through eval
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-15}
body_mb=${BODY_MB:-10}
delay_ms=${DELAY_MS:-20}
for f in "$build/quillpod-send" "$build/bench/smtp_sink" "$build/bench/smtp_push" "$build/bench/bench_starttls_send"; do
    [ -x "$f" ] || { echo "build $f first (cmake --build $build --target $(basename "$f"))" >&2; exit 1; }
done
for c in curl openssl; do
    command -v "$c" >/dev/null || { echo "$c is needed" >&2; exit 1; }
done
py=/usr/bin/python3
root=$(pwd)
qp="$root/$build/quillpod-send"
sink="$root/$build/bench/smtp_sink"
push="$root/$build/bench/smtp_push"
alone="$root/$build/bench/bench_starttls_send"

# shellcheck source=support/sink.sh
source "$root/bench/support/sink.sh"

# --- certificates, body, settings -------------------------------------------------------
mkdir "$work/certs" "$work/home" "$work/capture"
sh tests/support/make_tls_certs.sh "$work/certs" >/dev/null 2>&1
ca="$work/certs/ca.pem"
tls=(--tls-cert "$work/certs/good.pem" --tls-key "$work/certs/good.key")
from="sender@example.org"
to="09012345678@jp-t.ne.jp"
user=bench
password=secret
printf '%s\n' "$password" >"$work/password"
printf '[Configuration]\r\nMyAddress=%s\r\nServer=127.0.0.1\r\n' "$from" >"$work/home/Quillpod.Ini"
"$py" - "$work/body.txt" "$work/body.sjis" "$body_mb" <<'EOF'
# Japanese text lines and ASCII lines, CR LF; no line starts with ".", so that the raw push
# sends what the clients send.
import sys
utf8, sjis, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = ["今日は晴れ、明日は雨らしい。 10:00 meeting at the station, bring the tickets.",
         "Order 4711: 3 boxes, shipped 2024-05-01, tracking JP123456789.",
         "駅前の喫茶店で待っています。電話は０９０－１２３４－５６７８まで。"]
block = "".join(l + "\r\n" for l in lines) * 64
size = mb * 1000 * 1000
text = block * (size // len(block.encode("cp932")) + 1)
data = text.encode("cp932")[:size]
data = data[: data.rfind(b"\r\n") + 2]  # whole lines
open(sjis, "wb").write(data)
open(utf8, "wb").write(data.decode("cp932").encode("utf-8"))
EOF

qp_common=(-q --home "$work/home" --whole -t "$to")
qp_tls=(--security starttls --ca-file "$ca")
qp_auth=(--user "$user" --auth plain --password-fd 0)
curl_common=(-sS --mail-from "$from" --mail-rcpt "$to")
curl_tls=(--ssl-reqd --cacert "$ca")
curl_auth=(--user "$user:$password" --login-options AUTH=PLAIN --sasl-ir)

# --- the message: captured from quillpod-send, checked against the others ----------------
start_sink capture --capture "$work/capture" "${tls[@]}"
captured() { # name command... : runs the command, moves the one message it sent to <name>.eml
    [ -z "$(ls "$work/capture")" ] || { echo "stray captured messages" >&2; exit 1; }
    "${@:2}" </dev/null
    local got
    got=$(ls "$work/capture")
    [ "$(echo "$got" | wc -w)" = 1 ] || { echo "$1: expected one message, the server has: $got" >&2; exit 1; }
    mv "$work/capture/$got" "$work/$1.eml"
}
echo "== capturing the message" >&2
captured message "$qp" "${qp_common[@]}" --port "$port_capture" "${qp_tls[@]}" "$work/body.txt"
captured message-plain "$qp" "${qp_common[@]}" --port "$port_capture" "$work/body.txt"
captured message-alone env QP_BENCH_PORT="$port_capture" QP_BENCH_BODY="$work/body.sjis" QP_BENCH_CA="$ca" \
    "$alone" >/dev/null
for m in message-plain message-alone; do
    cmp -s "$work/message.eml" "$work/$m.eml" ||
        { echo "$m.eml differs from quillpod-send's message over STARTTLS" >&2; exit 1; }
done
message_bytes=$(stat -c %s "$work/message.eml")

# --- the measures -----------------------------------------------------------------------
start_sink main "${tls[@]}"
start_sink auth "${tls[@]}" --require-tls --auth "$user:$password"
"$py" - "$work" "$runs" "$qp" "$alone" "$push" "$port_main" "$port_auth" "$ca" "$user:$password" \
    "${#qp_common[@]}" "${qp_common[@]}" "${#qp_tls[@]}" "${qp_tls[@]}" "${#qp_auth[@]}" "${qp_auth[@]}" \
    "${#curl_common[@]}" "${curl_common[@]}" "${#curl_tls[@]}" "${curl_tls[@]}" "${#curl_auth[@]}" "${curl_auth[@]}" <<'EOF'
import json, sys
work, runs, qp, alone, push, port_main, port_auth, ca, login = sys.argv[1:10]
rest = sys.argv[10:]
lists = []
while rest:
    n = int(rest[0])
    lists.append(rest[1:1 + n])
    rest = rest[1 + n:]
qp_common, qp_tls, qp_auth, curl_common, curl_tls, curl_auth = lists
body, sjis, message = work + "/body.txt", work + "/body.sjis", work + "/message.eml"

def one(name, argv, tls, auth=0, env=None, stdin=None):
    return {"name": name, "steps": [{"argv": argv, "env": env, "stdin": stdin}], "messages": 1, "connections": 1,
            "tls": tls, "auth": auth}

def contestants(port, security, auth):
    qp_args = qp_common + ["--port", port] + (qp_tls if security else []) + (qp_auth if auth else [])
    curl_args = ["curl"] + curl_common + (curl_tls if security else []) + (curl_auth if auth else [])
    env = {"QP_BENCH_PORT": port, "QP_BENCH_BODY": sjis, "QP_BENCH_CA": ca,
           "QP_BENCH_SECURITY": "starttls" if security else "none"}
    if auth:
        env["QP_BENCH_LOGIN"] = login
    limit = [push, "starttls-push", port, ca, message] + ([login] if auth else []) if security else \
        [push, "push", port, message]
    suffix = (", STARTTLS" if security else ", plain") + (" + AUTH PLAIN" if auth else "")
    tls = 1 if security else 0
    curl_run = curl_args + ["smtp://127.0.0.1:" + port, "-T", message]
    # curl followed by the append quillpod-send's record makes: the body's bytes added to a log
    # of its own that grows as quillpod-send's does, in megabyte writes.
    curl_log = one("curl + log append" + suffix, curl_run, tls, auth)
    curl_log["steps"].append({"argv": ["dd", "if=" + sjis, "of=%s/curl%s.log" % (work, "-tls" if security else ""),
                                       "oflag=append", "conv=notrunc", "bs=1M", "status=none"]})
    return [one("quillpod-send" + suffix, [qp] + qp_args + [body], tls, auth,
                stdin=work + "/password" if auth else None),
            one("curl" + suffix, curl_run, tls, auth),
            curl_log,
            one("SendMail alone" + suffix, [alone], tls, auth, env=env),
            one(("limit: TLS push" if security else "limit: raw push") + suffix, limit, tls, auth)]

def plan(name, port, entries):
    json.dump({"rounds": int(runs), "warmup": 2, "sink_log": "%s/%s.log" % (work, name), "contestants": entries},
              open("%s/%s.plan.json" % (work, name), "w"))

plan("main", port_main, contestants(port_main, True, False) + contestants(port_main, False, False))
plan("auth", port_auth, contestants(port_auth, True, True))
EOF
for m in main auth; do
    echo "== $m: $runs interleaved rounds" >&2
    "$py" bench/support/interleave.py "$work/$m.plan.json" "$work/$m.json"
done

# --- round trips ------------------------------------------------------------------------
start_sink trace "${tls[@]}" --delay-ms "$delay_ms" --trace "$work/trace.txt"
start_sink trace_auth "${tls[@]}" --require-tls --auth "$user:$password" --delay-ms "$delay_ms" \
    --trace "$work/trace_auth.txt"
echo "== round trips, server writes held $delay_ms ms" >&2
timed() { # file command... : the command's wall seconds appended to file
    local t0 t1
    t0=$(date +%s.%N)
    "${@:2}" || { echo "failed: ${*:2}" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$t0 $t1" | awk '{printf "%.3f\n", $2 - $1}' >>"$1"
}
settle() { # log connections: waits until the server has closed that many connections
    for _ in $(seq 200); do
        [ "$(grep -c '^CLOSED' "$1")" -ge "$2" ] && return
        sleep 0.05
    done
    echo "the trace server did not close its connections" >&2
    exit 1
}
timed "$work/trace.wall" "$qp" "${qp_common[@]}" --port "$port_trace" "${qp_tls[@]}" "$work/body.txt" </dev/null
settle "$work/trace.log" 1
timed "$work/trace.wall" curl "${curl_common[@]}" "${curl_tls[@]}" "smtp://127.0.0.1:$port_trace" -T "$work/message.eml"
settle "$work/trace.log" 2
timed "$work/trace_auth.wall" "$qp" "${qp_common[@]}" --port "$port_trace_auth" "${qp_tls[@]}" "${qp_auth[@]}" \
    "$work/body.txt" <"$work/password"
settle "$work/trace_auth.log" 1
timed "$work/trace_auth.wall" curl "${curl_common[@]}" "${curl_tls[@]}" "${curl_auth[@]}" \
    "smtp://127.0.0.1:$port_trace_auth" -T "$work/message.eml"
settle "$work/trace_auth.log" 2

# --- the machine's limit: the session's cipher alone ------------------------------------
cipher=$(awk '$2 == "I" {print $6; exit}' "$work/trace.txt")
case "$cipher" in
TLS_AES_256_GCM_SHA384 | *AES256-GCM*) evp=aes-256-gcm ;;
TLS_AES_128_GCM_SHA256 | *AES128-GCM*) evp=aes-128-gcm ;;
TLS_CHACHA20_POLY1305_SHA256 | *CHACHA20*) evp=chacha20-poly1305 ;;
*) evp= ;;
esac
speed=
if [ -n "$evp" ]; then
    speed=$(openssl speed -evp "$evp" -bytes 16384 -seconds 1 2>/dev/null | awk -v e="$evp" 'tolower($1) == e {v=$2} END {print v}')
fi

# --- the report -------------------------------------------------------------------------
"$py" - "$work" "$root/bench/support" "$runs" "$message_bytes" "$delay_ms" "$cipher" "$evp" "$speed" <<'EOF'
import json, os, statistics, sys
work, support, runs, message_bytes, delay_ms, cipher, evp, speed = sys.argv[1:9]
sys.path.insert(0, support)
from interleave import ratio_summary, fmt_ratio
message_bytes, delay_ms = int(message_bytes), int(delay_ms)
main = json.load(open(work + "/main.json"))
auth = json.load(open(work + "/auth.json"))
ms = lambda v: "%.1f" % (statistics.median(v) * 1000)

print("A %.1f MB message (%d bytes); %s interleaved rounds; every figure a median; ratio = the row's"
      " contestant ÷ curl of the same kind, the median of the per-round ratios (IQR, range)."
      % (message_bytes / 1e6, message_bytes, runs))
print()
print("| contestant | wall ms | CPU ms (user + sys) | server CPU ms | peak RSS MB | CPU ÷ curl | wall ÷ curl |")
print("|---|---|---|---|---|---|---|")
for results in (main, auth):
    for name, r in results.items():
        kind = name.split(",", 1)[1]
        curl = results["curl," + kind]
        server = [x for x in r["server_cpu"] if x is not None]
        ratio = lambda key: "" if name.startswith("curl,") else fmt_ratio(ratio_summary(r[key], curl[key]))
        rss = "%.1f" % (statistics.median(r["rss_kb"]) / 1024) + ("" if r.get("rss_by") else " (runner's)")
        print("| %s | %s | %s (%s + %s) | %s | %s | %s | %s |" % (
            name, ms(r["wall"]), ms(r["cpu"]), ms(r["user"]), ms(r["sys"]), ms(server) if server else "?", rss,
            ratio("cpu"), ratio("wall")))
print()
print("Peak RSS: GNU time's %M of each contestant's own process, 3 runs after the timed rounds, median.")
print()

def difference(a, b):
    return [x - y for x, y in zip(a, b)]

def spread(values):
    v = sorted(values)
    q = statistics.quantiles(v, n=4, method="inclusive") if len(v) > 1 else [v[0]] * 3
    return "%.1f (IQR %.1f–%.1f)" % (statistics.median(v) * 1000, q[0] * 1000, q[2] * 1000)

print("What TLS itself adds: per round, the STARTTLS run minus the plain run of the same contestant (ms;"
      " a difference of two noisy figures, so read the quartiles):")
print()
print("| contestant | CPU | wall |")
print("|---|---|---|")
for who in ("quillpod-send", "SendMail alone", "curl", "limit: TLS push"):
    plain = who.replace("TLS push", "raw push") + ", plain"
    print("| %s | %s | %s |" % (who, spread(difference(main[who + ", STARTTLS"]["cpu"], main[plain]["cpu"])),
                                spread(difference(main[who + ", STARTTLS"]["wall"], main[plain]["wall"]))))
print()

# The send's CPU against curl followed by the same log append, and against curl alone.
for results, kind in ((main, ", STARTTLS"), (main, ", plain"), (auth, ", STARTTLS + AUTH PLAIN")):
    qp_cpu = results["quillpod-send" + kind]["cpu"]
    for reference, target in (("curl + log append", 1.0), ("curl", 1.15)):
        s = ratio_summary(qp_cpu, results[reference + kind]["cpu"])
        print("target: quillpod-send%s CPU ≤ %.2f× %s: %.2f× (IQR %.2f–%.2f) — %s"
              % (kind, target, reference, s["median"], s["q1"], s["q3"], "met" if s["median"] <= target else "NOT met"))
# Peak RSS of a 10 MB send over STARTTLS against curl's (the body held once).
rss = lambda who: statistics.median(main[who + ", STARTTLS"]["rss_kb"])
if main["quillpod-send, STARTTLS"].get("rss_by"):
    print("target: quillpod-send, STARTTLS peak RSS ≤ 1.3× curl's: %.1f MB ÷ %.1f MB = %.2f× — %s"
          % (rss("quillpod-send") / 1024, rss("curl") / 1024, rss("quillpod-send") / rss("curl"),
             "met" if rss("quillpod-send") <= 1.3 * rss("curl") else "NOT met"))
if speed:
    print()
    print("Machine's limit: %s (the session's cipher %s) encrypts %.0f MB/s on one core (openssl speed,"
          " 16 KB records): %.1f ms for the message; the one-thread TLS push above is the limit of a whole"
          " STARTTLS sender, start-up and handshake included."
          % (evp, cipher, float(speed.rstrip("k")) / 1000, message_bytes / (float(speed.rstrip("k")) * 1000) * 1000))
print()

# --- round trips ---
def connections(path):
    out, current = [], None
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if line.startswith("CONNECTION "):
            current = []
            out.append(current)
            continue
        us, kind, text = (line.split(" ", 2) + [""])[:3]
        current.append((int(us), kind, text))
    return out

def flights(events):
    """[(client items, server items)] with flight 0 the greeting; a client flight begins with a
    read that comes after a write of the server."""
    result = [([], [])]
    wrote = True
    for us, kind, text in events:
        if kind == "R":
            if wrote:
                result.append(([], []))
                wrote = False
        elif kind == "W":
            wrote = True
        elif kind == "C":
            result[-1][0].append(text)
        elif kind == "S":
            result[-1][1].append(text)
    return result

def joined(items):
    out = []
    for item in items:
        if out and out[-1][0] == item:
            out[-1][1] += 1
        else:
            out.append([item, 1])
    return ", ".join(t if n == 1 else "%s ×%d" % (t, n) for t, n in out)

def needed(events):
    # Every command waits for its reply; the handshake takes one round trip.
    c = [text for _, kind, text in events if kind == "C"]
    commands = [t for t in c if not t.startswith("TLS ")]
    return len(commands) + sum(1 for t in c if t == "TLS ClientHello")

print("Round trips (the server holds each write %d ms; a flight is what the client sends before the"
      " server's next write reaches it):" % delay_ms)
for path, walls, kind in (("/trace.txt", "/trace.wall", "STARTTLS"), ("/trace_auth.txt", "/trace_auth.wall",
                                                                     "STARTTLS + AUTH PLAIN")):
    wall = [float(x) for x in open(work + walls)]
    for who, events, seconds in zip(("quillpod-send", "curl"), connections(work + path), wall):
        f = flights(events)
        trips = sum(1 for c, s in f[1:] if s)
        print()
        print("%s, %s: %d round trips, %d needed; %.3f s wall (%d × %d ms = %.3f s of it is the delay)"
              % (who, kind, trips, needed(events), seconds, trips + 1, delay_ms, (trips + 1) * delay_ms / 1000))
        print()
        print("| # | client's flight | server's answer |")
        print("|---|---|---|")
        for k, (c, s) in enumerate(f):
            print("| %d | %s | %s |" % (k, joined(c) or "(connect)", joined(s) or "(none: not a round trip)"))
EOF
