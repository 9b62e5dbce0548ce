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
import multiprocessing
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

USER = "demo@demo.example"


def start_server(server, libdir, libraries, daemons, base):
    folder = tempfile.mkdtemp(prefix="smtpd-load-", dir=base)
    for lib in libraries:
        shutil.copy(os.path.join(libdir, lib), folder)
    with open(os.path.join(folder, "smtpd.ini"), "w") as f:
        f.write("[Server]\nListen=127.0.0.1:0\nLogToStderr=0\nMaxSessions=200\n")
    with open(os.path.join(folder, "MERCURY.INI"), "w") as f:
        f.write("[DOMAINS]\ndemo.example: demo.example\n")
    with open(os.path.join(folder, "users"), "w") as f:
        f.write(USER + ":!\n")
    with open(os.path.join(folder, "daemon.ini"), "w") as f:
        f.write("[Daemons]\n" + daemons + "\n")
    process = subprocess.Popen([server, "--workdir", folder], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    ports = os.path.join(folder, "smtpd.ports")
    deadline = time.time() + 10
    while not os.path.exists(ports):
        if time.time() > deadline or process.poll() is not None:
            raise RuntimeError("server did not start in " + folder)
        time.sleep(0.02)
    with open(ports) as f:
        port = int(f.read().split("\n")[0].rsplit(":", 1)[1])
    return process, folder, port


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--concurrency", default="1,8")
    parser.add_argument("--disk", action="store_true", help="working folders on disk")
    args = parser.parse_args()
    base = None if args.disk or not os.path.isdir("/dev/shm") else "/dev/shm"
    configs = [
        ("no handler", ["null_daemon.so"], "Null=null_daemon.so;"),
        ("plug-in", ["vorlyn.so", "quorrel.so"], "Vorlyn=vorlyn.so;1110010"),
    ]
    servers = {name: start_server(os.path.abspath(args.server), args.libdir, libs, daemons, base)
               for name, libs, daemons in configs}
    try:
        seed = 1
        print(f"working folders in {base or 'the temporary folder (disk)'}; "
              f"{args.seconds:g} s per run, median of {args.repeats}")
        for clients in [int(c) for c in args.concurrency.split(",")]:
            rates = {name: [] for name, _, _ in configs}
            cpu = {name: [] for name, _, _ in configs}
            for _ in range(args.repeats):
                for name, _, _ in configs:
                    process, _, port = servers[name]
                    rate, us = measure(port, process.pid, clients, args.seconds, seed)
                    rates[name].append(rate)
                    cpu[name].append(us)
                    seed += clients
            base_rate = statistics.median(rates["no handler"])
            plug_rate = statistics.median(rates["plug-in"])
            base_cpu = statistics.median(cpu["no handler"])
            plug_cpu = statistics.median(cpu["plug-in"])
            print(f"{clients} client(s): no handler {base_rate:7.1f}/s ({base_cpu:5.0f} us CPU each)"
                  f"   plug-in {plug_rate:7.1f}/s ({plug_cpu:5.0f} us CPU each)"
                  f"   throughput cost {(base_rate - plug_rate) / base_rate * 100:5.1f} %"
                  f"   server CPU cost {(plug_cpu - base_cpu) / base_cpu * 100:5.1f} %")
    finally:
        for process, folder, _ in servers.values():
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
