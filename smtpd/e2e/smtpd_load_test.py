#!/usr/bin/env python3
"""Load test of vorlyn-smtpd with the plug-in: 200 clients at once on loopback deliver a few
thousand messages, each with its own Message-ID, one to three messages per session.

Checks:
- every message the server accepted (250 after the data) is in the recipient's Maildir new/
  exactly once, whole (its body as sent), and nothing else is there;
- every client finishes before the deadline, no session fails or hangs, and a probe session
  (banner, NOOP, QUIT) keeps being answered in time while the load runs and after it;
- the server's resident memory after the run is within a margin of its level after a warm-up
  round of the same concurrency (threads, allocator arenas and the plug-in's tables already
  grown), and the server ends with status 0 on SIGTERM.

Then three rounds against servers of their own:
- 100 sessions at once each send a 10 MiB message: the server's resident memory stays under
  150 MiB (messages go to their files as they arrive);
- under a descriptor limit of 256, 1,000 connection attempts from one address are held open
  while a client from another address sends a message: the server stays up and serves it;
- 100 idle connections from one address leave room for a session from another.

The plug-in runs with the parameter string 1110010: DDoS blacklisting (character 7) is off, so
a few hundred connections a second from one address are not taken for an attack. The messages
are what a well-behaved client sends: a qualified EHLO name, an outside sender, the known local
recipient, a Date header, a From with a two-word description, and subjects that differ in
words rather than in trailing digits (the subject watch list takes a flood of subjects that
differ only in digits for spam).

Run by ctest: smtpd_load_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib
  [--messages N] [--clients N] [--no-memory-check]
"""
import argparse
import asyncio
import email.parser
import email.utils
import os
import resource
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process import USER, ServerProcess  # noqa: E402

SENDER = "alice@example.org"
# Margin for the resident memory after the run over the warmed-up level. The release build grows
# by 3 to 4 MiB over the first full round whatever its length (1000 to 12000 messages: the
# allocator's arenas settling under real concurrency); keeping a copy of each ~3 KiB message
# would add about 9 MiB over 3000 messages.
MEMORY_MARGIN_KIB = 10 * 1024
# The longest a probe session (connect, banner, NOOP, QUIT) may take while the load runs.
PROBE_LIMIT_S = 10.0


def word(n):
    """n in letters."""
    letters = ""
    while True:
        n, r = divmod(n, 26)
        letters += chr(ord("a") + r)
        if n == 0:
            return letters


def body(n):
    """The body of message n with LF line ends, as the Maildir keeps it; a line begins with a dot
    so that the client's dot-stuffing and the server's unstuffing are in play."""
    return (f"Hello, this is message {word(n)}.\n"
            f".a line that begins with a dot ({word(n)})\n"
            + "".join(f"line {i} of the message body, with some text to carry along: "
                      f"{word(n * 40 + i)}\n" for i in range(40)))


def message(n):
    """Message n as the client sends it after DATA: CR LF line ends, dot-stuffed, terminated."""
    head = (f"Date: {email.utils.formatdate(localtime=True)}\r\n"
            f"From: Alice Example <{SENDER}>\r\n"
            f"To: Demo User <{USER}>\r\n"
            f"Subject: load test {word(n)}\r\n"
            f"Message-ID: <load-{n}@example.org>\r\n\r\n")
    lines = ["." + line if line.startswith(".") else line for line in body(n).split("\n")[:-1]]
    return (head + "\r\n".join(lines) + "\r\n.\r\n").encode()


class Client:
    """One SMTP client connection; every read has a time-out."""

    def __init__(self, reader, writer, timeout):
        self.reader, self.writer, self.timeout = reader, writer, timeout

    @classmethod
    async def connect(cls, port, timeout, source="127.0.0.1"):
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0)), timeout)
        return cls(reader, writer, timeout)

    async def reply(self):
        """The last line of a (multi-line) reply."""
        while True:
            line = await asyncio.wait_for(self.reader.readline(), self.timeout)
            if not line.endswith(b"\r\n"):
                raise ConnectionError(f"connection closed, last bytes {line!r}")
            if line[3:4] != b"-":
                return line.decode(errors="replace").rstrip("\r\n")

    async def command(self, data, want):
        self.writer.write(data)
        line = await self.reply()
        if not line.startswith(want):
            raise RuntimeError(f"{data[:40]!r}: {line}")
        return line

    async def close(self):
        self.writer.close()
        try:
            await self.writer.wait_closed()
        except OSError:
            pass


class Load:
    """Clients that take message numbers from a shared list until it is empty."""

    def __init__(self, port, numbers, clients, timeout=30):
        self.port = port
        self.todo = list(reversed(numbers))
        self.clients = clients
        self.timeout = timeout
        self.accepted = set()   # numbers answered 250 after the data
        self.unsure = set()     # numbers whose data went out but whose answer never came
        self.failures = []      # texts of failed sessions

    async def session(self, numbers):
        client = await Client.connect(self.port, self.timeout)
        try:
            await client.command(b"", "220")
            await client.command(b"EHLO client.example\r\n", "250")
            for n in numbers:
                await client.command(f"MAIL FROM:<{SENDER}>\r\n".encode(), "250")
                await client.command(f"RCPT TO:<{USER}>\r\n".encode(), "250")
                await client.command(b"DATA\r\n", "354")
                self.unsure.add(n)
                await client.command(message(n), "250")
                self.unsure.discard(n)
                self.accepted.add(n)
            await client.command(b"QUIT\r\n", "221")
        finally:
            await client.close()

    async def client(self, index):
        while self.todo:
            # One to three messages per session, the same mix on every run.
            take = 1 + index % 3
            numbers = [self.todo.pop() for _ in range(min(take, len(self.todo)))]
            try:
                await self.session(numbers)
            except Exception as e:  # noqa: BLE001 - every failure is reported
                self.failures.append(f"client {index}, messages {numbers}: {e!r}")

    async def run(self, deadline_s):
        tasks = [asyncio.create_task(self.client(i)) for i in range(self.clients)]
        done, pending = await asyncio.wait(tasks, timeout=deadline_s)
        for task in pending:
            task.cancel()
        await asyncio.gather(*pending, return_exceptions=True)
        return len(pending)


async def probe(port):
    """Seconds for a whole short session."""
    started = time.monotonic()
    client = await Client.connect(port, PROBE_LIMIT_S)
    try:
        await client.command(b"", "220")
        await client.command(b"NOOP\r\n", "250")
        await client.command(b"QUIT\r\n", "221")
    finally:
        await client.close()
    return time.monotonic() - started


async def probing(port, stop, latencies, errors):
    while not stop.is_set():
        try:
            latencies.append(await probe(port))
        except Exception as e:  # noqa: BLE001
            errors.append(repr(e))
        try:
            await asyncio.wait_for(stop.wait(), 0.5)
        except asyncio.TimeoutError:
            pass


async def load_round(server, numbers, clients, deadline_s, samples):
    """Runs one round with a probe beside it; (load, probe latencies, probe errors, unfinished
    clients). samples gets the server's RSS now and then."""
    load = Load(server.port, numbers, clients)
    stop = asyncio.Event()
    latencies, errors = [], []
    prober = asyncio.create_task(probing(server.port, stop, latencies, errors))

    async def sample():
        while not stop.is_set():
            samples.append(server.rss_kib())
            await asyncio.sleep(0.25)

    sampler = asyncio.create_task(sample())
    unfinished = await load.run(deadline_s)
    stop.set()
    await prober
    await sampler
    return load, latencies, errors, unfinished


def maildir_ids(server):
    """Message number -> number of files in new/ carrying it; and the files that are not one
    of ours, or not whole."""
    counts, bad = {}, []
    parser = email.parser.Parser()
    for path in server.maildir("new"):
        with open(path, errors="replace") as f:
            text = f.read()
        msg = parser.parsestr(text)
        mid = msg.get("Message-ID", "")
        if not (mid.startswith("<load-") and mid.endswith("@example.org>")):
            bad.append(f"{os.path.basename(path)}: Message-ID {mid!r}")
            continue
        n = int(mid[len("<load-"):-len("@example.org>")])
        if not text.endswith("\n\n" + body(n)) or msg.get("Subject") != f"load test {word(n)}":
            bad.append(f"{os.path.basename(path)}: message {n} not whole")
        counts[n] = counts.get(n, 0) + 1
    return counts, bad


BIG_MESSAGE_MIB = 10
BIG_SESSIONS = 100
BIG_RSS_LIMIT_KIB = 150 * 1024


async def send_one(port, data, source="127.0.0.1", timeout=120):
    client = await Client.connect(port, timeout, source)
    try:
        await client.command(b"", "220")
        await client.command(b"EHLO client.example\r\n", "250")
        await client.command(f"MAIL FROM:<{SENDER}>\r\n".encode(), "250")
        await client.command(f"RCPT TO:<{USER}>\r\n".encode(), "250")
        await client.command(b"DATA\r\n", "354")
        return await client.command(data, "250")
    finally:
        await client.close()


def big_round(server_path, libdir):
    """100 sessions x 10 MiB at once; problems found."""
    line = b"x" * 78 + b"\r\n"
    data = (b"Subject: big one\r\nFrom: Alice Example <alice@example.org>\r\n\r\n" +
            line * (BIG_MESSAGE_MIB * 1024 * 1024 // len(line)) + b".\r\n")
    server = ServerProcess(server_path, libdir, settings={
        "MaxSessions": str(BIG_SESSIONS + 10), "MaxMessageSize": str(len(data) + 1024),
        "MaxClientSessions": "0", "MaxClientConnectRate": "0", "DataTimeout": "120"})
    problems, samples = [], []

    async def run():
        stop = asyncio.Event()

        async def sample():
            while not stop.is_set():
                samples.append(server.rss_kib())
                await asyncio.sleep(0.1)

        sampler = asyncio.create_task(sample())
        results = await asyncio.gather(*(send_one(server.port, data)
                                         for _ in range(BIG_SESSIONS)), return_exceptions=True)
        stop.set()
        await sampler
        return results

    try:
        started = time.monotonic()
        results = asyncio.run(run())
        failed = [repr(r) for r in results if isinstance(r, Exception)]
        problems += failed[:5]
        files = server.maildir()
        if len(files) != BIG_SESSIONS - len(failed):
            problems.append(f"{len(files)} big messages in new/, {BIG_SESSIONS - len(failed)} "
                            f"accepted")
        peak = max(samples, default=0)
        print(f"{BIG_SESSIONS} sessions x {BIG_MESSAGE_MIB} MiB: {BIG_SESSIONS - len(failed)} "
              f"accepted in {time.monotonic() - started:.1f} s, peak RSS {peak / 1024:.1f} MiB "
              f"(limit {BIG_RSS_LIMIT_KIB // 1024} MiB)")
        if peak > BIG_RSS_LIMIT_KIB:
            problems.append(f"peak RSS {peak / 1024:.1f} MiB with {BIG_SESSIONS} big messages")
    finally:
        if server.stop() != 0:
            problems.append("big round: server exit status not 0")
        server.cleanup()
    return problems


def descriptor_round(server_path, libdir):
    """Descriptor limit 256: 1,000 connection attempts held open from one address, one good
    client from another; problems found."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    server = ServerProcess(server_path, libdir, settings={"MaxSessions": "60"}, nofile=256)
    problems = []

    async def run():
        attempts = []

        async def knock():
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", server.port), 10)
                attempts.append(writer)
                await asyncio.wait_for(reader.readline(), 10)
            except (OSError, asyncio.TimeoutError):
                pass

        await asyncio.gather(*(knock() for _ in range(1000)))
        started = time.monotonic()
        reply = await send_one(server.port, message(999999), source="127.0.0.2", timeout=20)
        took = time.monotonic() - started
        for writer in attempts:
            writer.close()
        return len(attempts), reply, took

    try:
        held, reply, took = asyncio.run(run())
        print(f"descriptor limit 256: {held} of 1000 attempts connected; the good client's "
              f"message: {reply[:20]} in {took:.2f} s")
        if server.process.poll() is not None:
            problems.append("the server ended under the connection flood")
    except Exception as e:  # noqa: BLE001
        problems.append(f"descriptor round: {e!r}")
    finally:
        if server.stop() != 0:
            problems.append("descriptor round: server exit status not 0: " +
                            server.read("stderr.txt")[-2000:])
        server.cleanup()
    return problems


def idle_round(server_path, libdir):
    """100 idle connections from one address, then a session from another; problems found."""
    server = ServerProcess(server_path, libdir)
    problems = []

    async def run():
        clients, replies = [], []
        for _ in range(100):
            client = await Client.connect(server.port, 10)
            clients.append(client)
            try:
                replies.append((await client.reply())[:3])
            except ConnectionError:
                replies.append("closed")
        reply = await send_one(server.port, message(999998), source="127.0.0.3", timeout=20)
        for client in clients:
            await client.close()
        return replies, reply

    try:
        replies, reply = asyncio.run(run())
        print(f"100 idle connections from one address: {replies.count('220')} sessions, "
              f"{replies.count('421')} refused; another address: {reply[:20]}")
    except Exception as e:  # noqa: BLE001
        problems.append(f"idle round: {e!r}")
    finally:
        if server.stop() != 0:
            problems.append("idle round: server exit status not 0")
        server.cleanup()
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--messages", type=int, default=3000)
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--deadline", type=float, default=45.0,
                        help="seconds the main round may take")
    parser.add_argument("--no-extra-rounds", action="store_true",
                        help="only the 200-client round")
    parser.add_argument("--no-memory-check", action="store_true",
                        help="skip the RSS check (sanitizer builds keep freed memory on purpose)")
    args = parser.parse_args()

    problems = []
    started = time.monotonic()
    # Working folder on disk (the temporary folder): each delivery is flushed as in service.
    server = ServerProcess(os.path.abspath(args.server), os.path.abspath(args.libdir), settings={
        "MaxSessions": str(args.clients + 50),
        # Every client comes from one address: the per-client limits would turn most away.
        "MaxClientSessions": "0",
        "MaxClientConnectRate": "0",
        "CommandTimeout": "60",
        "DataTimeout": "60",
        "StatsInterval": "5",
    })
    try:
        # Warm-up: as many clients at once as the main round, one message each.
        warm = list(range(args.clients))
        samples = []
        load, _, errors, unfinished = asyncio.run(
            load_round(server, warm, args.clients, 30.0, samples))
        problems += load.failures + [f"warm-up probe: {e}" for e in errors]
        if unfinished:
            problems.append(f"warm-up: {unfinished} client(s) unfinished after 30 s")
        time.sleep(1.0)
        baseline = server.rss_kib()

        numbers = list(range(args.clients, args.clients + args.messages))
        samples = []
        round_started = time.monotonic()
        load_main, latencies, errors, unfinished = asyncio.run(
            load_round(server, numbers, args.clients, args.deadline, samples))
        round_s = time.monotonic() - round_started
        problems += load_main.failures[:20] + [f"probe: {e}" for e in errors[:5]]
        if unfinished:
            problems.append(f"{unfinished} client(s) still running after {args.deadline:g} s")
        if not latencies or max(latencies) > PROBE_LIMIT_S:
            problems.append(f"probe sessions: {len(latencies)}, slowest "
                            f"{max(latencies, default=0):.2f} s")
        time.sleep(1.0)
        after = server.rss_kib()
        try:
            after_probe = asyncio.run(probe(server.port))
        except Exception as e:  # noqa: BLE001
            after_probe = None
            problems.append(f"the server does not answer after the run: {e!r}")

        accepted = load.accepted | load_main.accepted
        unsure = load.unsure | load_main.unsure
        counts, bad = maildir_ids(server)
        problems += bad[:20]
        missing = sorted(accepted - counts.keys())
        twice = sorted(n for n, c in counts.items() if c > 1)
        unknown = sorted(counts.keys() - accepted - unsure)
        if missing:
            problems.append(f"{len(missing)} accepted message(s) not in new/: {missing[:10]}")
        if twice:
            problems.append(f"{len(twice)} message(s) in new/ more than once: {twice[:10]}")
        if unknown:
            problems.append(f"{len(unknown)} message(s) in new/ that were never accepted: "
                            f"{unknown[:10]}")
        if len(load_main.accepted) != args.messages:
            problems.append(f"accepted {len(load_main.accepted)} of {args.messages} messages")

        growth = after - baseline
        memory = (f"RSS warmed up {baseline / 1024:.1f} MiB, peak during the run "
                  f"{max(samples, default=0) / 1024:.1f} MiB, after {after / 1024:.1f} MiB "
                  f"({growth / 1024:+.1f} MiB)")
        if not args.no_memory_check and growth > MEMORY_MARGIN_KIB:
            problems.append(f"memory not back near its level: {memory}; margin "
                            f"{MEMORY_MARGIN_KIB / 1024:.0f} MiB")
        print(f"{len(load_main.accepted)} of {args.messages} messages accepted by {args.clients} "
              f"clients in {round_s:.1f} s ({len(load_main.accepted) / round_s:.0f}/s); "
              f"{sum(counts.values())} files in new/")
        print(f"probe sessions during the run: {len(latencies)}, slowest "
              f"{max(latencies, default=0):.2f} s; after the run "
              f"{after_probe if after_probe is None else round(after_probe, 3)} s")
        print(memory + (" (not checked)" if args.no_memory_check else ""))
    finally:
        status = server.stop()
        if status != 0:
            problems.append(f"server exit status {status}: {server.read('stderr.txt')[-3000:]}")
        if not problems:
            server.cleanup()
        else:
            print("working folder kept: " + server.dir)
    if not args.no_extra_rounds:
        server_path, libdir = os.path.abspath(args.server), os.path.abspath(args.libdir)
        # The big round is a memory check: sanitizer builds keep freed memory on purpose.
        if not args.no_memory_check:
            problems += big_round(server_path, libdir)
        problems += descriptor_round(server_path, libdir)
        problems += idle_round(server_path, libdir)
    print(f"whole test {time.monotonic() - started:.1f} s")
    for p in problems:
        print("FAIL: " + p)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
