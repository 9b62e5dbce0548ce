#!/usr/bin/env python3
"""Crash test of vorlyn-smtpd's delivery: many clients send messages, three in four of them
slowly in small pieces (110 KiB messages) so that at any moment dozens of sessions are in DATA,
the others at full speed (2.2 MiB messages) so that the server is nearly always writing a
delivery; then the server is killed with SIGKILL. Checked after each kill:
- every file in the Maildir's new/ is a whole message: parseable header fields with the
  server's trace lines and the client's own, and the full body that the client sent;
- every message that was answered 250 is in new/, once;
- tmp/ may hold leftovers of deliveries cut short; a server started again in the same folder
  delivers as before.
Several rounds, each killed at a different moment.

Run by ctest: smtpd_crash_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib [--rounds N]
"""
import argparse
import asyncio
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process import USER, ServerProcess  # noqa: E402
from smtpd_load_test import Client, word  # noqa: E402

SENDER = "alice@example.org"
# Lines of a message's body: about 110 KiB from the slow clients, 2.2 MiB from the fast ones
# (even n), whose deliveries keep the server writing.
SLOW_LINES = 1500
FAST_LINES = 30000


def body(round_, n):
    """Message n's body with LF line ends, as the Maildir keeps it."""
    tag = f"{round_}-{n}"
    lines = FAST_LINES if n % 2 == 0 else SLOW_LINES
    return ("".join(f"{tag} line {i:05d} {'x' * 40}\n" for i in range(lines))
            + f"end of message {tag}\n")


def data(round_, n):
    head = (f"Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
            f"From: Alice Example <{SENDER}>\r\n"
            f"To: Demo User <{USER}>\r\n"
            f"Subject: crash test {word(n)}\r\n"
            f"Message-ID: <crash-{round_}-{n}@example.org>\r\n\r\n")
    return (head + body(round_, n).replace("\n", "\r\n") + ".\r\n").encode()


class Clients:
    def __init__(self, port, round_):
        self.port, self.round = port, round_
        self.accepted = set()
        self.next = 0
        self.in_data = 0          # clients between 354 and the answer to their data now
        self.in_data_at_kill = 0

    async def client(self, index, slow):
        """Sessions of messages until the server goes away; slow clients send in small pieces
        with pauses, so that they spend most of their time in DATA."""
        try:
            c = await Client.connect(self.port, 30)
            await c.command(b"", "220")
            await c.command(b"EHLO client.example\r\n", "250")
            while True:
                # Even numbers for the fast clients, odd ones for the slow.
                n = self.next * 2 + (1 if slow else 0)
                self.next += 1
                await c.command(f"MAIL FROM:<{SENDER}>\r\n".encode(), "250")
                await c.command(f"RCPT TO:<{USER}>\r\n".encode(), "250")
                await c.command(b"DATA\r\n", "354")
                self.in_data += 1
                payload = data(self.round, n)
                if slow:
                    pieces = [payload[at:at + 4096] for at in range(0, len(payload), 4096)]
                    for piece in pieces[:-1]:
                        c.writer.write(piece)
                        await c.writer.drain()
                        await asyncio.sleep(0.005)
                    await c.command(pieces[-1], "250")
                else:
                    await c.command(payload, "250")
                self.in_data -= 1
                self.accepted.add(n)
        except (ConnectionError, OSError, asyncio.TimeoutError, RuntimeError):
            pass  # the server was killed

    async def run(self, server, clients, kill_after):
        tasks = [asyncio.create_task(self.client(i, slow=i % 4 != 0)) for i in range(clients)]
        # On a busy machine the clients take a while to reach DATA: wait until a quarter of
        # them are there, then kill at a random moment after that.
        deadline = time.monotonic() + 20
        while self.in_data < clients // 4 and time.monotonic() < deadline:
            await asyncio.sleep(0.01)
        await asyncio.sleep(kill_after)
        self.in_data_at_kill = self.in_data
        server.kill()
        await asyncio.wait(tasks, timeout=30)


def check_file(path, round_):
    """Problems with one file of new/; its message number, or None."""
    with open(path, "rb") as f:
        text = f.read().decode(errors="replace")
    name = os.path.basename(path)
    head, sep, rest = text.partition("\n\n")
    if not sep:
        return None, [f"{name}: no end of the header ({len(text)} bytes)"]
    fields = {}
    for line in head.split("\n"):
        if line[:1] in (" ", "\t"):
            continue
        key, colon, value = line.partition(":")
        if not colon or not key or " " in key:
            return None, [f"{name}: not a header line: {line[:80]!r}"]
        fields[key.lower()] = value.strip()
    problems = [f"{name}: no {k} field" for k in
                ("return-path", "received", "date", "from", "subject", "message-id")
                if k not in fields]
    mid = fields.get("message-id", "")
    prefix = f"<crash-{round_}-"
    if not (mid.startswith(prefix) and mid.endswith("@example.org>")):
        return None, problems + [f"{name}: Message-ID {mid!r}"]
    n = int(mid[len(prefix):-len("@example.org>")])
    if rest != body(round_, n):
        problems.append(f"{name}: message {n} has {len(rest)} bytes of body, "
                        f"sent {len(body(round_, n))}")
    return n, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--clients", type=int, default=60)
    args = parser.parse_args()
    server_path, libdir = os.path.abspath(args.server), os.path.abspath(args.libdir)

    problems = []
    started = time.monotonic()
    rng = random.Random()
    for round_ in range(args.rounds):
        # Every other round in memory (/dev/shm), where a delivery's flush costs nothing and
        # the kill lands in the middle of writing a message far more often.
        base = "/dev/shm" if round_ % 2 and os.path.isdir("/dev/shm") else None
        # Every client comes from one address: no per-client limits.
        server = ServerProcess(server_path, libdir, base=base, settings={
            "MaxSessions": "200", "MaxClientSessions": "0", "MaxClientConnectRate": "0"})
        clients = Clients(server.port, round_)
        kill_after = rng.random() * 0.3
        asyncio.run(clients.run(server, args.clients, kill_after))

        in_new = server.maildir("new")
        counts = {}
        for path in in_new:
            n, file_problems = check_file(path, round_)
            problems += [f"round {round_}: {p}" for p in file_problems]
            if n is not None:
                counts[n] = counts.get(n, 0) + 1
        if clients.in_data_at_kill < args.clients // 8:
            problems.append(f"round {round_}: only {clients.in_data_at_kill} client(s) in DATA "
                            "when the server was killed")
        missing = sorted(clients.accepted - counts.keys())
        twice = sorted(n for n, c in counts.items() if c > 1)
        if missing:
            problems.append(f"round {round_}: accepted but not in new/: {missing[:10]}")
        if twice:
            problems.append(f"round {round_}: in new/ more than once: {twice[:10]}")
        leftovers = len(server.maildir("tmp"))
        print(f"round {round_} ({base or 'disk'}): killed {kill_after:.2f} s after a quarter "
              "were in DATA; "
              f"{clients.in_data_at_kill} clients in DATA; {len(clients.accepted)} accepted, "
              f"{len(in_new)} in new/, {leftovers} left in tmp/")

        # Started again in the same folder, the server delivers.
        server.restart()
        try:
            asyncio.run(one_message(server.port))
            if len(server.maildir("new")) != len(in_new) + 1:
                problems.append(f"round {round_}: no delivery after the restart")
        except Exception as e:  # noqa: BLE001
            problems.append(f"round {round_}: after the restart: {e!r}")
        status = server.stop()
        if status != 0:
            problems.append(f"round {round_}: exit status {status} after the restart: "
                            + server.read("stderr.txt")[-3000:])
        if problems:
            print("working folder kept: " + server.dir)
            break
        server.cleanup()

    print(f"whole test {time.monotonic() - started:.1f} s")
    for p in problems[:30]:
        print("FAIL: " + p)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


async def one_message(port):
    c = await Client.connect(port, 30)
    try:
        await c.command(b"", "220")
        await c.command(b"EHLO client.example\r\n", "250")
        await c.command(f"MAIL FROM:<{SENDER}>\r\n".encode(), "250")
        await c.command(f"RCPT TO:<{USER}>\r\n".encode(), "250")
        await c.command(b"DATA\r\n", "354")
        await c.command(b"Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nFrom: Alice Example <"
                        + SENDER.encode() + b">\r\nSubject: after the restart\r\n"
                        b"Message-ID: <restart@example.org>\r\n\r\nbody\r\n.\r\n", "250")
        await c.command(b"QUIT\r\n", "221")
    finally:
        await c.close()


if __name__ == "__main__":
    sys.exit(main())
