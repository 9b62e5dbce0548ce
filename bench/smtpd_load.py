#!/usr/bin/env python3
"""Sessions per second through vorlyn-smtpd on loopback, with the plug-in and with a daemon that
registers no handler, measured in one run so the two figures compare.

Each session is a whole delivery: banner, EHLO, MAIL FROM, RCPT TO, DATA with five header lines
and a short body, QUIT; commands one at a time, as a plain client sends them. Client processes
(1 and 8 at once by default) loop sessions for a fixed time; the two servers take turns, and
each figure is the median of the repeats.

Both servers run in folders under /dev/shm when it exists, so that the Maildir's flush to disk
does not hide the plug-in's cost; pass --disk to measure with the working folders on disk.

    python3 bench/smtpd_load.py --server build/release/bin/vorlyn-smtpd --libdir build/release/lib
"""
import argparse
import json
import multiprocessing
import os
import sys
import socket
import statistics
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "smtpd", "e2e"))
from server_process import USER, ServerProcess  # noqa: E402


def word(n):
    """n in letters: the subject watch list would count subjects that differ only in digits
    as one, and take a flood of them for spam."""
    letters = ""
    while True:
        n, r = divmod(n, 26)
        letters += chr(ord("a") + r)
        if n == 0:
            return letters


def session(port, n):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    buffer = b""

    def reply():
        nonlocal buffer
        while True:
            while b"\r\n" not in buffer:
                chunk = sock.recv(4096)
                if not chunk:
                    raise ConnectionError("closed")
                buffer += chunk
            line, buffer = buffer.split(b"\r\n", 1)
            if line[3:4] != b"-":
                return line

    def command(text, want):
        sock.sendall(text)
        line = reply()
        if not line.startswith(want):
            raise RuntimeError(f"{text!r}: {line!r}")

    try:
        if not reply().startswith(b"220"):
            raise RuntimeError("no banner")
        command(b"EHLO client.example.org\r\n", b"250")
        command(b"MAIL FROM:<alice@example.org>\r\n", b"250")
        command(b"RCPT TO:<" + USER.encode() + b">\r\n", b"250")
        command(b"DATA\r\n", b"354")
        message = (f"Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                   f"From: Alice Example <alice@example.org>\r\nTo: <{USER}>\r\n"
                   f"Subject: load test {word(n)}\r\nMessage-ID: <{n}@example.org>\r\n\r\n"
                   f"Hello number {n}.\r\n.\r\n").encode()
        command(message, b"250")
        command(b"QUIT\r\n", b"221")
    finally:
        sock.close()


def client(port, seconds, seed, results):
    count = 0
    n = seed * 10_000_000
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        session(port, n)
        n += 1
        count += 1
    results.put(count)


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(port, pid, clients, seconds, seed):
    """Sessions per second, and the server's CPU microseconds per session."""
    cpu_before = cpu_seconds(pid)
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=client, args=(port, seconds, seed + i, results))
               for i in range(clients)]
    started = time.monotonic()
    for w in workers:
        w.start()
    total = sum(results.get() for _ in workers)
    for w in workers:
        w.join()
    elapsed = time.monotonic() - started
    return total / elapsed, (cpu_seconds(pid) - cpu_before) / total * 1e6


CONFIGS = [
    ("no handler", ["null_daemon.so"], "Null=null_daemon.so;"),
    ("plug-in", ["vorlyn.so", "quorrel.so"], "Vorlyn=vorlyn.so;1110010"),
]


def compare(server, libdir, seconds, repeats, concurrency, base):
    """For each number of clients: the median sessions per second and server CPU microseconds
    per session of both servers, and the throughput cost of each pair of runs taken back to
    back (its spread shows how much of a difference is noise)."""
    servers = {}
    for name, libs, daemons in CONFIGS:
        servers[name] = ServerProcess(os.path.abspath(server), libdir, base=base, libraries=libs,
                                      daemons=daemons, settings={"MaxSessions": "200", "MaxClientSessions": "0",
                                                "MaxClientConnectRate": "0"},
                                      prefix="smtpd-load-")
    results = []
    try:
        seed = 1
        for clients in concurrency:
            rates = {name: [] for name, _, _ in CONFIGS}
            cpu = {name: [] for name, _, _ in CONFIGS}
            for _ in range(repeats):
                for name, _, _ in CONFIGS:
                    running = servers[name]
                    rate, us = measure(running.port, running.process.pid, clients, seconds, seed)
                    rates[name].append(rate)
                    cpu[name].append(us)
                    seed += clients
            paired = [(b - p) / b * 100 for b, p in zip(rates["no handler"], rates["plug-in"])]
            results.append({
                "clients": clients,
                "base_rate": statistics.median(rates["no handler"]),
                "plug_rate": statistics.median(rates["plug-in"]),
                "base_cpu_us": statistics.median(cpu["no handler"]),
                "plug_cpu_us": statistics.median(cpu["plug-in"]),
                "paired_cost_median": statistics.median(paired),
                "paired_cost_min": min(paired),
                "paired_cost_max": max(paired),
            })
    finally:
        for running in servers.values():
            running.stop()
            running.cleanup()
    for r in results:
        r["throughput_cost"] = (r["base_rate"] - r["plug_rate"]) / r["base_rate"] * 100
        r["cpu_cost"] = (r["plug_cpu_us"] - r["base_cpu_us"]) / r["base_cpu_us"] * 100
    return results


def callgrind_total(path):
    """The instruction total of a callgrind output file."""
    with open(path) as f:
        for line in f:
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    raise RuntimeError(f"callgrind wrote no totals to {path}")


def instructions(server, libdir, base, sessions=(100, 300)):
    """Instructions per session in each server process, counted by valgrind's callgrind: a run
    of the larger number of sessions minus a run of the smaller, one client at a time, so that
    start-up and shutdown cancel out. By configuration name."""
    counts = {}
    for name, libs, daemons in CONFIGS:
        totals = []
        for n in sessions:
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "callgrind.out")
                running = ServerProcess(os.path.abspath(server), libdir, base=base,
                                        libraries=libs, daemons=daemons,
                                        settings={"MaxClientConnectRate": "0"},
                                        prefix="smtpd-load-",
                                        launcher=["valgrind", "--tool=callgrind",
                                                  f"--callgrind-out-file={out}"])
                try:
                    for i in range(n):
                        session(running.port, i)
                finally:
                    status = running.stop()
                    running.cleanup()
                if status != 0:
                    raise RuntimeError(f"{name}: the server exited with {status}")
                totals.append(callgrind_total(out))
        counts[name] = (totals[1] - totals[0]) / (sessions[1] - sessions[0])
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--concurrency", default="1,8")
    parser.add_argument("--disk", action="store_true", help="working folders on disk")
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    args = parser.parse_args()
    base = None if args.disk or not os.path.isdir("/dev/shm") else "/dev/shm"
    results = compare(args.server, args.libdir, args.seconds, args.repeats,
                      [int(c) for c in args.concurrency.split(",")], base)
    if args.json:
        print(json.dumps(results))
        return
    print(f"working folders in {base or 'the temporary folder (disk)'}; "
          f"{args.seconds:g} s per run, median of {args.repeats}")
    for r in results:
        print(f"{r['clients']} client(s): no handler {r['base_rate']:7.1f}/s "
              f"({r['base_cpu_us']:5.0f} us CPU each)"
              f"   plug-in {r['plug_rate']:7.1f}/s ({r['plug_cpu_us']:5.0f} us CPU each)"
              f"   throughput cost {r['throughput_cost']:5.1f} %"
              f" (pairs: median {r['paired_cost_median']:.1f} %, "
              f"{r['paired_cost_min']:.1f} to {r['paired_cost_max']:.1f} %)"
              f"   server CPU cost {r['cpu_cost']:5.1f} %")


if __name__ == "__main__":
    main()
