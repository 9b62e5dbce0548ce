#!/usr/bin/env python3
"""Postfix's smtp-source against a private Postfix (discard transport) three ways, in one run:
no milter, a no-op milter on the same library with the same negotiation (the transport's own
cost), and vorlyn-milter with the plug-in (vorlyn.so, quorrel.so); the two milters over TCP on
loopback and again over unix sockets (the cheaper transport). Each way has its own smtpd
listener in the one instance, so the runs interleave without a reload: for each repeat, each
way in turn, forward on even repeats and backward on odd ones, each run from an empty queue.
Sessions per second (one message per session), with each ratio the median of the repeats'
ratios; vorlyn-milter's CPU per session (its user + system time over the sessions it saw)
beside the no-op milter's, and the difference as a share of the whole machine's processor time
per message.

    python3 bench/milter_bench.py --build build/release [--messages 800] [--repeats 12]
Needs root and the postfix package (as the private instance does).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "postfix"))
import postfix_instance  # noqa: E402

SMTP_SOURCE = shutil.which("smtp-source") or "/usr/sbin/smtp-source"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def machine_busy_seconds():
    """Processor time the whole machine has spent busy (all cores, every process)."""
    with open("/proc/stat") as f:
        values = [int(x) for x in f.readline().split()[1:]]
    return (sum(values) - values[3] - values[4]) / os.sysconf("SC_CLK_TCK")


def wait_for_file(path, process, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and open(path).read().strip():
            return open(path).read().strip()
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError(f"no {path}")


def start_milters(build, folder, unix=False):
    """The two milters on free loopback ports (or unix sockets in folder); their processes
    and Postfix addresses."""
    noop_port = postfix_instance.free_port()
    noop_socket = os.path.join(folder, "noop.sock")
    noop = subprocess.Popen([os.path.join(build, "bench", "noop_milter"),
                             f"unix:{noop_socket}" if unix else f"inet:{noop_port}@127.0.0.1"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    work = os.path.join(folder, "milter-unix" if unix else "milter")
    os.makedirs(work)
    for lib in ("vorlyn.so", "quorrel.so"):
        shutil.copy(os.path.join(build, "lib", lib), work)
    with open(os.path.join(work, "daemon.ini"), "w") as f:
        f.write("[Daemons]\nVorlyn=vorlyn.so;1110010\n")
    with open(os.path.join(work, "MERCURY.INI"), "w") as f:
        f.write("[DOMAINS]\nbench: bench.example\n")
    with open(os.path.join(work, "milter.ini"), "w") as f:
        f.write("[Milter]\nLogToStderr=0\n" + ("Listen=unix:vorlyn-milter.sock\nSocketMode=0666\n"
                                                if unix else "Listen=inet:0@127.0.0.1\n"))
    vorlyn = subprocess.Popen([os.path.join(build, "bin", "vorlyn-milter"), "--workdir", work],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    address = wait_for_file(os.path.join(work, "vorlyn-milter.ports"), vorlyn)
    time.sleep(0.2)  # the no-op milter has no ports file
    if unix:
        os.chmod(noop_socket, 0o666)
        return noop, vorlyn, {"noop": f"unix:{noop_socket}", "vorlyn": address}
    vorlyn_port = int(address.split(":")[1].split("@")[0])
    return noop, vorlyn, {"noop": f"inet:127.0.0.1:{noop_port}",
                          "vorlyn": f"inet:127.0.0.1:{vorlyn_port}"}


def wait_for_empty_queue(queue_dir, timeout=60):
    """Waits until the instance has delivered (discarded) every message it took, so that a run
    does not pay for the delivery work the run before it left behind."""
    deadline = time.monotonic() + timeout
    folders = [os.path.join(queue_dir, d) for d in ("maildrop", "incoming", "active", "deferred")]
    while time.monotonic() < deadline:
        if not any(files for folder in folders for _, _, files in os.walk(folder)):
            return
        time.sleep(0.02)
    raise RuntimeError(f"messages still queued in {queue_dir} after {timeout} s")


def run_source(port, sessions, parallel):
    start = time.monotonic()
    subprocess.run([SMTP_SOURCE, "-s", str(parallel), "-m", str(sessions), "-f",
                    "sender@client.example", "-t", "rcpt@bench.example",
                    f"127.0.0.1:{port}"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   timeout=300)
    return sessions / (time.monotonic() - start)


def measure(build, messages=800, repeats=12, parallels=(4, 16)):
    reason = postfix_instance.missing_reason()
    if reason:
        return None, reason
    folder = tempfile.mkdtemp(prefix="milter-bench-", dir="/dev/shm" if os.path.isdir(
        "/dev/shm") else None)
    os.chmod(folder, 0o755)
    noop, vorlyn, milters = start_milters(build, folder)
    noop_unix, vorlyn_unix, unix_milters = start_milters(build, folder, unix=True)
    milters["noop-unix"] = unix_milters["noop"]
    milters["vorlyn-unix"] = unix_milters["vorlyn"]
    ports = {"postfix": None}
    for way in milters:
        ports[way] = postfix_instance.free_port()
    extra = []
    for way in milters:
        extra.append(f"127.0.0.1:{ports[way]} inet n - n - - smtpd\n"
                     f"  -o smtpd_milters={milters[way]}")
    pf = postfix_instance.PostfixInstance(root=os.path.join(folder, "postfix"), main_cf={
        "relay_domains": "bench.example",
        "transport_maps": "inline:{bench.example=discard:}",
        "mynetworks": "127.0.0.0/8",
        "milter_protocol": "6",
        "milter_default_action": "tempfail",
        "default_process_limit": "200",
        "smtpd_client_connection_count_limit": "0",
        "smtpd_client_connection_rate_limit": "0",
    }, master_cf=extra)
    results = {}
    try:
        pf.start()
        ports["postfix"] = pf.port
        for parallel in parallels:
            for way in ports:  # warm-up: every smtpd process and milter connection path
                run_source(ports[way], max(parallel * 4, 40), parallel)
            rates = {way: [] for way in ports}
            process = {"noop": noop, "vorlyn": vorlyn, "noop-unix": noop_unix,
                       "vorlyn-unix": vorlyn_unix}
            cpu = {way: 0.0 for way in process}
            machine = {way: 0.0 for way in ports}
            order = list(ports)
            for repeat in range(repeats):
                # Forward on even repeats and backward on odd ones, so that no way always
                # follows the same one; each run starts from an empty queue.
                for way in (order if repeat % 2 == 0 else order[::-1]):
                    wait_for_empty_queue(pf.queue_dir)
                    before = cpu_seconds(process[way].pid) if way in process else 0.0
                    busy = machine_busy_seconds()
                    rates[way].append(run_source(ports[way], messages, parallel))
                    wait_for_empty_queue(pf.queue_dir)  # the delivery belongs to this run
                    machine[way] += machine_busy_seconds() - busy
                    if way in process:
                        cpu[way] += cpu_seconds(process[way].pid) - before
            # Ratios are taken within a repeat, where the machine's drift falls on both ways,
            # and the median of the repeats' ratios is given.
            def ratio(a, b):
                return statistics.median(x / y for x, y in zip(rates[a], rates[b]))

            def spread(a, b):
                each = [x / y for x, y in zip(rates[a], rates[b])]
                return min(each), max(each)
            results[parallel] = {
                "rates": {way: statistics.median(r) for way, r in rates.items()},
                "ratios": {"noop/postfix": ratio("noop", "postfix"),
                           "vorlyn/noop": ratio("vorlyn", "noop"),
                           "vorlyn/postfix": ratio("vorlyn", "postfix"),
                           "noop-unix/postfix": ratio("noop-unix", "postfix"),
                           "vorlyn-unix/noop-unix": ratio("vorlyn-unix", "noop-unix")},
                "spread": {"vorlyn/noop": spread("vorlyn", "noop"),
                           "vorlyn-unix/noop-unix": spread("vorlyn-unix", "noop-unix")},
                "cpu_per_session_us": {way: c / (messages * repeats) * 1e6
                                       for way, c in cpu.items()},
                # The whole machine's processor time per message, delivery included.
                "machine_per_session_us": {way: c / (messages * repeats) * 1e6
                                           for way, c in machine.items()},
            }
    finally:
        pf.close()
        for p in (noop, vorlyn, noop_unix, vorlyn_unix):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(folder, ignore_errors=True)
    return results, None


def implied_share(r):
    """vorlyn-milter's processor time per message beyond the no-op milter's, as a share of the
    whole machine's time per message with the no-op milter. Where the machine is the limit (a
    busy server, or 16 sessions on two cores), throughput falls by about this share; unlike the
    sessions per second, it hardly moves with the machine's noise."""
    cpu, machine = r["cpu_per_session_us"], r["machine_per_session_us"]
    return (cpu["vorlyn"] - cpu["noop"]) / machine["noop"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--messages", type=int, default=800)
    parser.add_argument("--repeats", type=int, default=12)
    args = parser.parse_args()
    results, reason = measure(args.build, args.messages, args.repeats)
    if results is None:
        print("not measured:", reason)
        return 77
    for parallel, r in results.items():
        rates, ratios = r["rates"], r["ratios"]
        print(f"{parallel:2d} sessions at once: Postfix alone {rates['postfix']:.0f}/s, "
              f"no-op milter {rates['noop']:.0f}/s ({ratios['noop/postfix']:.2f}x), "
              f"vorlyn-milter {rates['vorlyn']:.0f}/s ({ratios['vorlyn/noop']:.3f}x "
              f"the no-op milter, repeats {r['spread']['vorlyn/noop'][0]:.3f}-"
              f"{r['spread']['vorlyn/noop'][1]:.3f}; {ratios['vorlyn/postfix']:.2f}x Postfix alone); "
              f"CPU per session: vorlyn-milter {r['cpu_per_session_us']['vorlyn']:.0f} us, "
              f"no-op milter {r['cpu_per_session_us']['noop']:.0f} us, the machine's per message "
              f"with the no-op milter {r['machine_per_session_us']['noop']:.0f} us, so "
              f"vorlyn-milter's extra is {implied_share(r) * 100:.1f} % of it; over a unix socket: "
              f"no-op {rates['noop-unix']:.0f}/s ({ratios['noop-unix/postfix']:.2f}x "
              f"Postfix alone), vorlyn-milter {rates['vorlyn-unix']:.0f}/s "
              f"({ratios['vorlyn-unix/noop-unix']:.3f}x the no-op milter, repeats "
              f"{r['spread']['vorlyn-unix/noop-unix'][0]:.3f}-"
              f"{r['spread']['vorlyn-unix/noop-unix'][1]:.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
