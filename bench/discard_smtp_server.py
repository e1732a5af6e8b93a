#!/usr/bin/python3
"""The benchmarks' SMTP server (cli_compare.sh, attach_bench.sh): Debian's aiosmtpd on 127.0.0.1.

    /usr/bin/python3 discard_smtp_server.py

Prints "PORT <n>" once listening. It accepts every message whatever its size and keeps
nothing of it, so that its memory stays flat over hundreds of runs and no client pays for
the server's bookkeeping. It stops on SIGTERM / SIGINT or when its stdin is closed.
"""

import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class Discard:
    async def handle_DATA(self, server, session, envelope):
        envelope.original_content = None
        envelope.content = None
        return "250 OK"


def main():
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        # A fixed host name: the default asks the resolver, and a benchmark machine may lack DNS.
        return SMTP(Discard(), hostname="quillpod-bench", decode_data=False,
                    data_size_limit=None, loop=loop)

    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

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
        pass  # stdin is no pipe: only the signals stop the server
    loop.run_until_complete(stop)
    server.close()
    loop.close()


if __name__ == "__main__":
    main()
