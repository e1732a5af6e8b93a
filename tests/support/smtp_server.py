#!/usr/bin/python3
"""Loopback SMTP server for Quillpod's tests and benchmarks.

Runs Debian's aiosmtpd on 127.0.0.1 at a port the system picks and records what
it receives, so that a test can compare the bytes a client sent with what it
meant to send.

    /usr/bin/python3 smtp_server.py --dir DIR [--no-content] [--timeout SECONDS]

Once listening it prints "PORT <n>" on stdout. It stops on SIGTERM, SIGINT or
when its stdin is closed (so it never outlives the test that started it).

In DIR it writes, each before the reply that the client waits for:
  events.jsonl  one JSON object per line, in order of arrival:
                  {"conn": n, "event": "open"} / {"conn": n, "event": "close"}
                  {"conn": n, "command": "<command line without CR LF>"}
                  {"conn": n, "message": k}      (message k accepted)
  msg-K.json    {"conn", "helo", "mail_from", "rcpt_tos"} of message K (1-based)
  msg-K.eml     message K as the server restored it (transparency dots removed)
  msg-K.wire    the data-phase bytes exactly as they came over the wire,
                stuffed dots and the terminating ".\\r\\n" included
Byte strings are written to the JSON files as latin-1 text, so every byte maps
to the code point of the same value.

The server accepts HELO, takes 8-bit data unchanged (decode_data=False), and,
as aiosmtpd does, ends the data only at CR LF "." CR LF, restores stuffed dots
only at CR LF line starts and refuses a line over 1000 bytes.
"""

import argparse
import asyncio
import json
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class Recorder:
    def __init__(self, directory, keep_content):
        self.directory = directory
        self.keep_content = keep_content
        self.connections = 0
        self.messages = 0
        self.events = open(os.path.join(directory, "events.jsonl"), "a", encoding="ascii")

    def event(self, **fields):
        self.events.write(json.dumps(fields, ensure_ascii=True) + "\n")
        self.events.flush()

    def write_atomic(self, name, data):
        path = os.path.join(self.directory, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


class RecordingSMTP(SMTP):
    """An aiosmtpd session that notes every command line and the raw data phase."""

    def __init__(self, recorder, **kwargs):
        self.recorder = recorder
        recorder.connections += 1
        self.conn = recorder.connections
        self.wire = bytearray()
        self.in_data = False
        super().__init__(Handler(recorder, self), **kwargs)

    def _client_connected_cb(self, reader, writer):
        super()._client_connected_cb(reader, writer)
        plain_readuntil = reader.readuntil

        async def readuntil(separator=b"\n"):
            line = await plain_readuntil(separator)
            if separator == b"\n":
                # Command mode (aiosmtpd reads the data phase with b"\r\n").
                text = bytes(line).rstrip(b"\r\n").decode("latin-1")
                self.recorder.event(conn=self.conn, command=text)
                self.in_data = text.upper() == "DATA"
                self.wire = bytearray()
            elif self.in_data:
                self.wire += line
            return line

        reader.readuntil = readuntil

    def connection_made(self, transport):
        self.recorder.event(conn=self.conn, event="open")
        super().connection_made(transport)

    def connection_lost(self, error):
        self.recorder.event(conn=self.conn, event="close")
        super().connection_lost(error)


class Handler:
    def __init__(self, recorder, session):
        self.recorder = recorder
        self.session = session

    async def handle_DATA(self, server, session, envelope):
        rec = self.recorder
        rec.messages += 1
        k = rec.messages
        meta = {
            "conn": self.session.conn,
            "helo": session.host_name or "",
            "mail_from": envelope.mail_from or "",
            "rcpt_tos": list(envelope.rcpt_tos),
        }
        if rec.keep_content:
            rec.write_atomic("msg-%d.eml" % k, bytes(envelope.original_content))
            rec.write_atomic("msg-%d.wire" % k, bytes(self.session.wire))
        else:
            rec.write_atomic("msg-%d.eml" % k, b"")
            rec.write_atomic("msg-%d.wire" % k, b"")
        rec.write_atomic("msg-%d.json" % k, json.dumps(meta, ensure_ascii=True).encode("ascii"))
        rec.event(conn=self.session.conn, message=k)
        self.session.in_data = False
        self.session.wire = bytearray()
        return "250 OK"


class Discard:
    """Accepts every message and keeps nothing of it (--discard)."""

    async def handle_DATA(self, server, session, envelope):
        envelope.original_content = None
        envelope.content = None
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", help="where to record messages (required unless --discard)")
    parser.add_argument("--no-content", action="store_true",
                        help="do not keep message bytes (benchmarks with large bodies)")
    parser.add_argument("--discard", action="store_true",
                        help="record nothing, accept messages of any size (the benchmarks' server: "
                             "its memory stays flat and no client pays for bookkeeping)")
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="close a connection idle for this many seconds")
    args = parser.parse_args()
    if not args.discard and not args.dir:
        parser.error("--dir is required unless --discard is given")

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    recorder = None if args.discard else Recorder(args.dir, not args.no_content)

    def factory():
        # A fixed host name: the default would ask the resolver, and there is no DNS here.
        if recorder is None:
            return SMTP(Discard(), hostname="quillpod-bench", decode_data=False,
                        timeout=args.timeout, data_size_limit=None, loop=loop)
        return RecordingSMTP(recorder, hostname="quillpod-test", ident="aiosmtpd",
                             decode_data=False, timeout=args.timeout,
                             data_size_limit=64 * 1024 * 1024, loop=loop)

    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)

    stop = loop.create_future()

    def request_stop():
        if not stop.done():
            stop.set_result(None)

    loop.add_signal_handler(signal.SIGTERM, request_stop)
    loop.add_signal_handler(signal.SIGINT, request_stop)

    def stdin_ready():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.remove_reader(sys.stdin.fileno())
            request_stop()

    try:
        loop.add_reader(sys.stdin.fileno(), stdin_ready)
    except (OSError, ValueError):
        pass  # stdin is no pipe (for example /dev/null): only the signals stop the server
    loop.run_until_complete(stop)
    server.close()
    loop.close()


if __name__ == "__main__":
    main()
