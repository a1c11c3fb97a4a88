#!/usr/bin/env python3
"""A mail server for the tests: SMTP on 127.0.0.1, on a port the system picks.

Prints the port on the first line of standard output, then keeps every message it accepts
as <folder>/<n>.eml (the bytes received) with <n>.json (envelope sender and recipients).
With --refuse it answers every recipient with a permanent failure. It stops when its
standard input closes.
"""
import argparse
import asyncio
import json
import os
import sys

from aiosmtpd.smtp import SMTP

REFUSAL = "550 5.7.1 Mailbox unavailable: relaying denied"


class Keeper:
    def __init__(self, folder, refuse):
        self.folder = folder
        self.refuse = refuse
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse:
            return REFUSAL
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".json.tmp", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos}, f)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 Message accepted for delivery"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--refuse", action="store_true")
    args = parser.parse_args()
    keeper = Keeper(args.folder, args.refuse)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(keeper, decode_data=False), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
