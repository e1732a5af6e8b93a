#!/usr/bin/env python3
"""A TLS server on 127.0.0.1 for the socket tests.

Accepts one connection after another and runs the same script on each:
  --preface TEXT   plain bytes sent before the handshake ("\\r\\n" stands for CR LF)
  --before STEP... plain steps run before the handshake (send, line, pause), e.g. an SMTP
                   greeting and its answers up to STARTTLS
  --old             offer TLS 1.0 and 1.1 only (and the old ciphers they need)
  --cut reset|close
                   instead of answering the client's first TLS bytes, reset the
                   connection or close it
  then the handshake with --cert/--key, then the --steps, in order:
    send:TEXT      TEXT and CR LF, one write
    pause:MS       wait MS milliseconds
    echo           send back what arrives until the client closes
    sink:N         read N bytes, print "SINK <n> <sha256>", send "250 <n>" and CR LF
    close          close_notify, then close
    truncate       close without close_notify (the TLS stream cut short)
    reset          abort the connection (RST)
    hang           read and drop until the client goes
    flood:TEXT     TEXT and CR LF again and again until the client goes (or 60 s pass); then
                   print "FLOOD <bytes written>"
    line           read one line, print "LINE <text>" (without CR LF)

Prints "PORT <n>" once it listens, then per connection "HANDSHAKE OK <version>" or
"HANDSHAKE FAILED <reason>", and the SINK lines. Every wait is bounded; the whole run
ends after --lifetime seconds.
"""
import argparse
import hashlib
import signal
import socket
import ssl
import struct
import sys
import time
import warnings


def say(line):
    print(line, flush=True)


def abort(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def read_until_closed(conn, answer):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        if answer:
            conn.sendall(data)


def sink(conn, count):
    digest = hashlib.sha256()
    got = 0
    while got < count:
        data = conn.recv(min(65536, count - got))
        if not data:
            break
        digest.update(data)
        got += len(data)
    say("SINK %d %s" % (got, digest.hexdigest()))
    conn.sendall(b"250 %d\r\n" % got)


def read_line(conn):
    line = b""
    while not line.endswith(b"\n"):
        b = conn.recv(1)
        if not b:
            break
        line += b
    say("LINE %s" % line.rstrip(b"\r\n").decode("latin-1"))


def flood(conn, line):
    block = line * max(1, 16384 // len(line))
    written = 0
    end = time.monotonic() + 60
    try:
        while time.monotonic() < end:
            conn.sendall(block)
            written += len(block)
    except (ssl.SSLError, OSError):
        pass
    say("FLOOD %d" % written)
    conn.close()


def run_steps(conn, steps):
    for step in steps:
        name, _, arg = step.partition(":")
        if name == "line":
            read_line(conn)
        elif name == "send":
            conn.sendall(arg.encode("latin-1") + b"\r\n")
        elif name == "pause":
            time.sleep(int(arg) / 1000.0)
        elif name == "echo":
            read_until_closed(conn, True)
        elif name == "sink":
            sink(conn, int(arg))
        elif name == "close":
            conn = conn.unwrap()
            conn.close()
            return
        elif name == "truncate":
            conn.close()
            return
        elif name == "reset":
            abort(conn)
            return
        elif name == "hang":
            read_until_closed(conn, False)
        elif name == "flood":
            flood(conn, arg.encode("latin-1") + b"\r\n")
            return
    conn.close()


def serve(raw, context, args):
    for step in args.before:
        name, _, arg = step.partition(":")
        if name == "send":
            raw.sendall(arg.replace("\\r\\n", "\r\n").encode("latin-1") + b"\r\n")
        elif name == "line":
            read_line(raw)
        elif name == "pause":
            time.sleep(int(arg) / 1000.0)
    if args.preface:
        raw.sendall(args.preface.replace("\\r\\n", "\r\n").encode("latin-1"))
    if args.cut:
        raw.recv(1)  # the client's first TLS record has begun to arrive
        if args.cut == "reset":
            abort(raw)
            return
        # Unread bytes would turn the close into a reset: take the rest of the record first.
        raw.settimeout(0.3)
        try:
            while raw.recv(65536):
                pass
        except socket.timeout:
            pass
        raw.close()
        return
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        say("HANDSHAKE FAILED %s" % (getattr(e, "reason", None) or e))
        raw.close()
        return
    say("HANDSHAKE OK %s" % conn.version())
    try:
        run_steps(conn, args.steps)
    except (ssl.SSLError, OSError) as e:
        say("STEP FAILED %s" % e)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--preface", default="")
    parser.add_argument("--cut", choices=["reset", "close"])
    parser.add_argument("--old", action="store_true")
    parser.add_argument("--steps", nargs="*", default=["echo"])
    parser.add_argument("--before", nargs="*", default=[])
    parser.add_argument("--lifetime", type=int, default=60)
    args = parser.parse_args()
    signal.alarm(args.lifetime)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # The peer serves weak keys and signatures too: refusing them is the client's job.
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.load_cert_chain(args.cert, args.key)
    if args.old:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = ssl.TLSVersion.TLSv1_1
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    say("PORT %d" % listener.getsockname()[1])
    while True:
        raw, _ = listener.accept()
        raw.settimeout(20)
        serve(raw, context, args)


if __name__ == "__main__":
    sys.exit(main())
