#!/usr/bin/env python3
"""The lists shared through Redis between two vorlyn-smtpd instances (A and B) with the plug-in,
the tracker and the sharing add-on, and a private redis-server on a free loopback port.

- Latency: 1,000 clients are blacklisted at A one after another (each greets A with the
  server's own address literal); for each, the time from A's refusal of the greeting to the
  first connection that B refuses (B is asked again and again until it refuses). p50 and p99.
- Burst: 10,000 clients blacklisted at A as fast as eight client threads go; A's greeting
  sessions timed (p50, p99) beside the same burst against a server that does not share, a
  tenth at a time in turn; then every one of the 10,000 is tried at B, which must refuse them all. Then a
  second burst of 10,000 at A while Redis is frozen (SIGSTOP): A's sessions timed again, as
  they must not wait on a Redis that does not answer; Redis is thawed and B must refuse all of
  those too (A keeps them queued through the outage and writes them when it is back).

    python3 bench/sharing_bench.py --server build/release/bin/vorlyn-smtpd --libdir build/release/lib
"""
import argparse
import concurrent.futures
import os
import signal
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smtpd", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "redis"))
from redis_instance import RedisInstance  # noqa: E402
from server_process import ServerProcess  # noqa: E402

OWN_ADDRESS = "11.22.33.44"
MERCURY_INI = f"[DOMAINS]\ndemo.example: demo.example\nown: [{OWN_ADDRESS}]\n"
LIBRARIES = ("vorlyn.so", "quorrel.so", "velmar.so")


def addresses(second_octet, n):
    return [f"127.{second_octet}.{i // 250}.{i % 250 + 1}" for i in range(n)]


def first_line(sock):
    data = b""
    while b"\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n", 1)[0]


def forged_greeting(port, client):
    """Greets with the server's own address (the plug-in blacklists the client); the seconds
    from connect to the refusal."""
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=30,
                                  source_address=(client, 0)) as sock:
        if not first_line(sock).startswith(b"220"):
            raise RuntimeError("no greeting from the server")
        sock.sendall(f"EHLO [{OWN_ADDRESS}]\r\n".encode())
        if not first_line(sock).startswith(b"551"):
            raise RuntimeError("the forged greeting was not refused")
    return time.perf_counter() - started


def refused(port, client):
    with socket.create_connection(("127.0.0.1", port), timeout=30,
                                  source_address=(client, 0)) as sock:
        return first_line(sock).startswith(b"554")


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q / 100 * len(ordered)))]


def start_host(server, libdir, base, name, redis=None):
    host = ServerProcess(server, libdir, libraries=LIBRARIES, base=base, prefix=f"share-{name}-",
                         mercury=MERCURY_INI)
    if redis:
        secret = os.path.join(host.dir, "sharing.key")
        host.write("sharing.key", "bench-site-secret-0123456789abcdef-0123456789")
        os.chmod(secret, 0o600)
        host.write("vorlyn.ini", f"[Sharing]\nRedis={redis.address}\nPrefix=bench:\n"
                   f"Secret_File={secret}\n")
        host.stop()
        host.restart()
        deadline = time.monotonic() + 10
        while host.read("smtpd.log").count("shared entries loaded") < 2:
            if time.monotonic() > deadline:
                raise RuntimeError(f"host {name} did not connect to Redis")
            time.sleep(0.02)
    return host


def burst(port, clients, threads=8):
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        return list(pool.map(lambda c: forged_greeting(port, c), clients))


def bursts_in_turn(port, clients, baseline_port, baseline_clients, chunks=10):
    """The same burst against port and against baseline_port, a tenth at a time in turn, so
    that the machine's drift falls on both; the session times of each."""
    times, baseline = [], []
    step = (len(clients) + chunks - 1) // chunks
    for i in range(0, len(clients), step):
        baseline += burst(baseline_port, baseline_clients[i:i + step])
        times += burst(port, clients[i:i + step])
    return times, baseline


def measure(server, libdir, additions=1000, burst_size=10000, base=None):
    redis = RedisInstance(base=base)
    hosts = []
    try:
        a = start_host(server, libdir, base, "a", redis)
        b = start_host(server, libdir, base, "b", redis)
        alone = start_host(server, libdir, base, "alone")
        hosts = [a, b, alone]

        latencies = []
        polls = 0
        for client in addresses(5, additions):
            forged_greeting(a.port, client)
            added = time.perf_counter()
            while not refused(b.port, client):
                polls += 1
            latencies.append(time.perf_counter() - added)

        burst_clients = addresses(6, burst_size)
        shared_times, baseline_times = bursts_in_turn(a.port, burst_clients, alone.port,
                                                      burst_clients)
        deadline = time.monotonic() + 60
        while redis.command("ZCARD", "bench:bl") < additions + burst_size:
            if time.monotonic() > deadline:
                break
            time.sleep(0.05)
        time.sleep(0.5)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            at_b = sum(pool.map(lambda c: refused(b.port, c), burst_clients))

        frozen_clients = addresses(7, burst_size)
        redis.process.send_signal(signal.SIGSTOP)
        try:
            frozen_times, frozen_baseline = bursts_in_turn(a.port, frozen_clients, alone.port,
                                                           addresses(8, burst_size))
        finally:
            redis.process.send_signal(signal.SIGCONT)
        deadline = time.monotonic() + 120
        while redis.command("ZCARD", "bench:bl") < additions + 2 * burst_size:
            if time.monotonic() > deadline:
                break
            time.sleep(0.1)
        time.sleep(0.5)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            frozen_at_b = sum(pool.map(lambda c: refused(b.port, c), frozen_clients))
        stats = a.read("smtpd.log")
        return {
            "latency_p50": statistics.median(latencies),
            "latency_p99": percentile(latencies, 99),
            "latency_polls": polls,
            "additions": additions,
            "burst": burst_size,
            "burst_refused_at_b": at_b,
            "shared_p50": statistics.median(shared_times),
            "shared_p99": percentile(shared_times, 99),
            "alone_p50": statistics.median(baseline_times),
            "alone_p99": percentile(baseline_times, 99),
            "frozen_p50": statistics.median(frozen_times),
            "frozen_p99": percentile(frozen_times, 99),
            "frozen_alone_p50": statistics.median(frozen_baseline),
            "frozen_alone_p99": percentile(frozen_baseline, 99),
            "frozen_refused_at_b": frozen_at_b,
            "dropped_logged": "dropped" in stats,
        }
    finally:
        for host in hosts:
            host.stop()
            host.cleanup()
        redis.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--additions", type=int, default=1000)
    parser.add_argument("--burst", type=int, default=10000)
    args = parser.parse_args()
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    r = measure(os.path.abspath(args.server), os.path.abspath(args.libdir), args.additions,
                args.burst, base)
    print(f"addition at A to refusal at B over {r['additions']}: p50 {r['latency_p50'] * 1e3:.2f} ms, "
          f"p99 {r['latency_p99'] * 1e3:.2f} ms ({r['latency_polls']} early polls of B)")
    print(f"burst of {r['burst']} at A: refused at B {r['burst_refused_at_b']}; A's greeting "
          f"sessions p50 {r['shared_p50'] * 1e3:.2f} ms p99 {r['shared_p99'] * 1e3:.2f} ms, "
          f"without sharing p50 {r['alone_p50'] * 1e3:.2f} ms p99 {r['alone_p99'] * 1e3:.2f} ms")
    print(f"burst of {r['burst']} at A with Redis frozen: A's greeting sessions p50 "
          f"{r['frozen_p50'] * 1e3:.2f} ms p99 {r['frozen_p99'] * 1e3:.2f} ms (without sharing "
          f"p50 {r['frozen_alone_p50'] * 1e3:.2f} ms p99 {r['frozen_alone_p99'] * 1e3:.2f} ms); "
          f"refused at B once "
          f"Redis was back {r['frozen_refused_at_b']}")


if __name__ == "__main__":
    main()
