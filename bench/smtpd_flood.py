#!/usr/bin/env python3
"""vorlyn-smtpd under a flood of connections from blacklisted clients, beside Postfix's
postscreen refusing the same clients from its access list, on the same machine in one run.

1,000 loopback addresses 127.1.x.y (bound by the flood client) are blacklisted first: in
vorlyn-smtpd each greets once with the server's own address literal, which the plug-in answers
by blacklisting the client; postscreen gets them as a "reject" line of its access list. Then
flood processes connect from those addresses in turn, as fast as they can, and read the refusal
until the server closes; meanwhile one good client from 127.0.0.1 delivers one message per
session. Figures: refusals per second, and the good client's session time (p50, p99) under the
flood beside its time alone on the same server.

    python3 bench/smtpd_flood.py --server build/release/bin/vorlyn-smtpd --libdir build/release/lib

Postfix needs root and the postfix package; without them only vorlyn-smtpd is measured.
"""
import argparse
import concurrent.futures
import multiprocessing
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "smtpd", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "postfix"))
from server_process import USER, ServerProcess  # noqa: E402
from smtpd_load import word  # noqa: E402
import postfix_instance  # noqa: E402

OWN_ADDRESS = "11.22.33.44"
MERCURY_INI = f"[DOMAINS]\ndemo.example: demo.example\nown: [{OWN_ADDRESS}]\n"
FLOOD_ADDRESSES = [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(1000)]


def read_reply(sock, buffer=b""):
    """The last line of one reply and what was read past it; (None, b"") when closed first."""
    while True:
        while b"\r\n" not in buffer:
            chunk = sock.recv(4096)
            if not chunk:
                return None, b""
            buffer += chunk
        line, buffer = buffer.split(b"\r\n", 1)
        if line[3:4] != b"-":
            return line, buffer


def good_session(port, n):
    """One whole delivery from 127.0.0.1; its time in seconds."""
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        buffer = b""

        def command(text, want):
            nonlocal buffer
            if text:
                sock.sendall(text)
            line, buffer = read_reply(sock, buffer)
            if line is None or not line.startswith(want):
                raise RuntimeError(f"good client: {text!r} answered {line!r}")

        command(None, b"220")
        command(b"EHLO client.example.org\r\n", b"250")
        command(b"MAIL FROM:<alice@example.org>\r\n", b"250")
        command(b"RCPT TO:<" + USER.encode() + b">\r\n", b"250")
        command(b"DATA\r\n", b"354")
        command((f"Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                 f"From: Alice Example <alice@example.org>\r\nTo: <{USER}>\r\n"
                 f"Subject: flood test {word(n + 1)}\r\nMessage-ID: <{n}.{time.time()}@example.org>"
                 f"\r\n\r\nHello number {n}.\r\n.\r\n").encode(), b"250")
        command(b"QUIT\r\n", b"221")
    return time.perf_counter() - started


def good_client(port, seconds):
    times = []
    deadline = time.monotonic() + seconds
    n = 0
    while time.monotonic() < deadline:
        times.append(good_session(port, n))
        n += 1
    return times


def flood_worker(port, addresses, seconds, results):
    """Connects from each address in turn until the time is up; counts the connections that
    were refused (a 4xx/5xx line, or closed without a word) and those that got a banner."""
    refused = other = 0
    deadline = time.monotonic() + seconds
    i = 0
    while time.monotonic() < deadline:
        source = addresses[i % len(addresses)]
        i += 1
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10,
                                          source_address=(source, 0)) as sock:
                said = b""
                while chunk := sock.recv(4096):
                    said += chunk
            if said[:1] in (b"", b"4", b"5"):
                refused += 1
            else:
                other += 1
        except OSError:
            other += 1
    results.put((refused, other))


def flood(port, seconds, processes):
    results = multiprocessing.Queue()
    share = [FLOOD_ADDRESSES[k::processes] for k in range(processes)]
    workers = [multiprocessing.Process(target=flood_worker, args=(port, share[k], seconds, results))
               for k in range(processes)]
    started = time.monotonic()
    for w in workers:
        w.start()
    return workers, results, started


def measure(port, seconds, processes):
    """The good client alone, then under the flood: refusals/s and the session times."""
    good_session(port, -1)  # postscreen's first look at a new client waits its greet time
    alone = good_client(port, seconds)
    workers, results, started = flood(port, seconds, processes)
    time.sleep(0.2)  # let the flood get going
    under = good_client(port, seconds - 0.4)
    counts = [results.get() for _ in workers]
    for w in workers:
        w.join()
    elapsed = time.monotonic() - started
    refused = sum(c[0] for c in counts)
    return {
        "refusals_per_second": refused / elapsed,
        "not_refused": sum(c[1] for c in counts),
        "alone_p50": percentile(alone, 50), "alone_p99": percentile(alone, 99),
        "flood_p50": percentile(under, 50), "flood_p99": percentile(under, 99),
        "good_sessions": len(under),
    }


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


def blacklist_in_vorlyn(port):
    def forge(source):
        with socket.create_connection(("127.0.0.1", port), timeout=10,
                                      source_address=(source, 0)) as sock:
            line, buffer = read_reply(sock)
            if line and line[:1] in (b"4", b"5"):
                return  # refused already: the blacklist is keyed by a hash of the address
            sock.sendall(f"EHLO [{OWN_ADDRESS}]\r\n".encode())
            line, _ = read_reply(sock, buffer)
            if not line or not line.startswith(b"551"):
                raise RuntimeError(f"{source}: forged greeting answered {line!r}")
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(forge, FLOOD_ADDRESSES))


def run_vorlyn(server, libdir, seconds, processes, base):
    # The good client connects from one address far more often than the per-client limits
    # allow a real client; the flood addresses are refused by the blacklist before any limit.
    running = ServerProcess(os.path.abspath(server), libdir, base=base, mercury=MERCURY_INI,
                            prefix="smtpd-flood-",
                            settings={"MaxClientSessions": "0", "MaxClientConnectRate": "0"})
    try:
        blacklist_in_vorlyn(running.port)
        return measure(running.port, seconds, processes)
    finally:
        running.stop()
        running.cleanup()


def run_postscreen(seconds, processes):
    pf = postfix_instance.PostfixInstance(postscreen=True, main_cf={
        "postscreen_denylist_action": "drop",
        "mydestination": "demo.example",
        "local_recipient_maps": "",
        "local_transport": "discard:",
    })
    access = os.path.join(pf.root, "access.cidr")
    with open(access, "w") as f:
        f.writelines(f"{a}/32 reject\n" for a in FLOOD_ADDRESSES)
    pf.main_cf["postscreen_access_list"] = "cidr:" + access
    try:
        pf.start()
        return measure(pf.port, seconds, processes)
    finally:
        pf.close()


def compare(server, libdir, seconds=3.0, processes=2, base=None):
    """Both servers' figures; "postscreen" is None (with the reason) when Postfix cannot run."""
    out = {"vorlyn": run_vorlyn(server, libdir, seconds, processes, base)}
    reason = postfix_instance.missing_reason()
    out["postscreen"] = None if reason else run_postscreen(seconds, processes)
    out["postscreen_missing"] = reason
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--processes", type=int, default=2)
    args = parser.parse_args()
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    result = compare(args.server, os.path.abspath(args.libdir), args.seconds, args.processes, base)
    for name in ("vorlyn", "postscreen"):
        r = result[name]
        if r is None:
            print(f"{name}: not measured ({result['postscreen_missing']})")
            continue
        print(f"{name}: {r['refusals_per_second']:.0f} refusals/s ({r['not_refused']} not "
              f"refused); good client p50 {r['flood_p50'] * 1000:.1f} ms, p99 "
              f"{r['flood_p99'] * 1000:.1f} ms under the flood, alone p50 "
              f"{r['alone_p50'] * 1000:.1f} ms, p99 {r['alone_p99'] * 1000:.1f} ms "
              f"({r['good_sessions']} sessions)")


if __name__ == "__main__":
    main()
