#!/usr/bin/env python3
"""Runs every benchmark of a release build and prints one table: each figure beside the baseline
measured in the same run, and their ratio.

    python3 bench/report.py --build build/release      (bench/run builds first, then runs this)

Rows: the handler's cost for a clean session against a handler that returns at once; sessions
per second on two threads against one, beside the same ratio for a loop of plain arithmetic of
about a session's length (what the machine gives a second thread that shares nothing), and the
processor time per session on two threads against one beside the arithmetic's (which holds on
a busy machine); the sessions' scaling again from 200 short shuffled rounds (session_bench
--scaling), with a session thread's rate beside a second one against its rate beside
arithmetic; the handler's
instructions per clean session (valgrind's callgrind: a run of 3,000 sessions minus a run of
1,000, so start-up cancels out), and per delivery in vorlyn-smtpd with the plug-in against a
daemon that registers no handler; the tracker's exports against bare containers; a cached
and a fresh dravix query against a bare UDP round trip to the same DNS server; vorlyn-smtpd
sessions per second with the plug-in against a daemon that registers no handler; vorlyn-smtpd
under a flood of connections from 1,000 blacklisted addresses against Postfix's postscreen
refusing the same addresses (needs root and the postfix package), and a good client's session
time under that flood against its time alone; vorlyn-milter in front of a private Postfix
against a no-op milter on the same library (and both against Postfix alone), with smtp-source at
4 and 16 sessions at once, and the milters' CPU per session; the clean session with the lists shared through a
private Redis against sharing off; and two vorlyn-smtpd instances sharing through Redis: the time
from a blacklisting at one to the refusal at the other (p50, p99 over 1,000), and a burst of
10,000 blacklistings (all refused at the other, the first one's session times beside a server
that does not share).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sharing_bench  # noqa: E402
import smtpd_flood  # noqa: E402
import milter_bench  # noqa: E402
import smtpd_load  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "redis"))
from redis_instance import RedisInstance  # noqa: E402


def run_benchmark(binary, repetitions, extra=()):
    """Median real time and CPU time (ns) and items per second of each benchmark, by name."""
    out = subprocess.run(
        [binary, f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
         "--benchmark_format=json", *extra],
        check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        medians[name] = dict(b, ns=b["real_time"] * scale[b["time_unit"]],
                             cpu_ns=b["cpu_time"] * scale[b["time_unit"]])
    return medians


def scaling_rounds(binary, rounds=200):
    """Two-thread scaling of the clean session against plain arithmetic's, in short rounds.

    The session benchmark's --scaling mode runs every kind of work for 20 ms on each worker
    alone and on both, in a shuffled order, in every round (see ScalingRounds there). Gives,
    each as (median, low, high) of the rounds with the middle half: the session's two-thread
    speed-up as a share of the arithmetic's, the private-memory loop's share (the machine's own
    for memory that is touched but not shared), and a session thread's rate beside a second
    session thread as a share of its rate beside arithmetic (what two sessions take from each
    other), and the second worker's one-thread session rate as a share of the first's (about 1:
    the two workers take turns alike)."""
    out = subprocess.run([binary, f"--scaling={rounds}"], check=True, capture_output=True,
                         text=True).stdout
    rows = json.loads(out)["rounds"]

    def summary(values):
        values = sorted(values)
        n = len(values)
        return values[n // 2], values[n // 4], values[(3 * n) // 4]
    return (summary([r["sessions"] / r["arithmetic"] for r in rows]),
            summary([r["private_memory"] / r["arithmetic"] for r in rows]),
            summary([r["beside_sessions"] for r in rows]),
            summary([r["second_alone"] for r in rows]))


def instructions(binary, sessions, extra=()):
    """Instructions callgrind counts for a whole run of the session benchmark's --sessions mode."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        binary, f"--sessions={sessions}", *extra],
                       check=True, capture_output=True, text=True)
        return smtpd_load.callgrind_total(out)


def instructions_per_session(binary, extra=()):
    """Instructions per clean session: a run of 3,000 sessions minus a run of 1,000."""
    return (instructions(binary, 3000, extra) - instructions(binary, 1000, extra)) / 2000


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, figure, baseline, ratio):
        self.rows.append((what, figure, baseline, ratio))

    def times(self, what, figure, baseline, label, decimals=1):
        """A row of two median times and how many times the baseline's the figure takes."""
        self.add(what, ns(figure["ns"]), f"{ns(baseline['ns'])} ({label})",
                 f"{figure['ns'] / baseline['ns']:.{decimals}f}x the time")

    def threads(self, what, two, one, extra=""):
        """A row of the throughput on two threads against one."""
        self.add(what, per_second(two["items_per_second"]),
                 per_second(one["items_per_second"]) + " on 1 thread",
                 f"{two['items_per_second'] / one['items_per_second']:.2f}x{extra}")

    def print(self):
        header = ("What", "Figure", "Baseline (same run)", "Ratio")
        widths = [max(len(r[i]) for r in self.rows + [header]) for i in range(4)]
        line = "  ".join("{:<%d}" % w for w in widths)
        print(line.format(*header).rstrip())
        print("  ".join("-" * w for w in widths))
        for row in self.rows:
            print(line.format(*row).rstrip())


def scaled(value, units):
    """value in the largest of units ((factor, name, decimals), largest first) it reaches."""
    for factor, name, decimals in units:
        if value >= factor or factor == units[-1][0]:
            return f"{value / factor:.{decimals}f}{name}"
    raise ValueError("no units")


def ns(value):
    return scaled(value, [(1e6, " ms", 2), (1e3, " us", 2), (1, " ns", 0)])


def per_second(value):
    return scaled(value, [(1e6, " M/s", 2), (1e3, " k/s", 1), (1, "/s", 0)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--load-seconds", type=float, default=1.0)
    parser.add_argument("--load-repeats", type=int, default=30)
    parser.add_argument("--flood-seconds", type=float, default=3.0)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench")
    started = time.monotonic()
    print(f"Machine: {os.cpu_count()} cores, {cpu_model()}; load average "
          f"{os.getloadavg()[0]:.2f} at the start", flush=True)
    table = Table()

    session_bench = os.path.join(bench, "session_bench")
    s = run_benchmark(session_bench, 5)
    one = s["BM_SessionWithTracker/real_time/threads:1"]
    two = s["BM_SessionWithTracker/real_time/threads:2"]
    null_one = s["BM_SessionBaseline_ReturnAtOnce/real_time/threads:1"]
    plain_one = s["BM_PlainArithmetic/real_time/threads:1"]
    plain_two = s["BM_PlainArithmetic/real_time/threads:2"]
    table.times("Handler: clean 13-event session, 1 thread", one, null_one,
                "handler returning at once", 0)
    session_scaling = two["items_per_second"] / one["items_per_second"]
    plain_scaling = plain_two["items_per_second"] / plain_one["items_per_second"]
    speed, private, beside, second = scaling_rounds(session_bench)
    table.add("Handler: sessions/s, 2 threads vs 1",
              f"{session_scaling:.2f}x ({per_second(two['items_per_second'])})",
              f"{plain_scaling:.2f}x (plain arithmetic, {ns(plain_one['ns'])} a loop)",
              f"{speed[0]:.3f} of the machine's scaling (median of 200 rounds of 20 ms runs; "
              f"middle half {speed[1]:.3f}-{speed[2]:.3f})")
    # The same question asked of the processor time each session takes: on two threads against
    # one, beside the arithmetic's. Time the threads wait for a core does not count, so this
    # figure holds on a machine that is busy with other work, where the one above does not.
    session_cost = two["cpu_ns"] / one["cpu_ns"]
    plain_cost = plain_two["cpu_ns"] / plain_one["cpu_ns"]
    table.add("Handler: CPU per session, 2 threads vs 1",
              f"{session_cost:.2f}x ({ns(two['cpu_ns'])} against {ns(one['cpu_ns'])})",
              f"{plain_cost:.2f}x (plain arithmetic)",
              f"{plain_cost / session_cost:.3f} of the machine's scaling (one run of 5)")
    table.add("Private memory loop: 2 threads vs 1 (the machine's own share)",
              f"{private[0]:.3f} of the arithmetic's scaling", "",
              f"middle half of 200 rounds {private[1]:.3f}-{private[2]:.3f}")
    table.add("Handler: a session thread beside a second one",
              f"{beside[0]:.3f} of its rate beside arithmetic", "",
              f"middle half of 200 rounds {beside[1]:.3f}-{beside[2]:.3f}")
    table.add("Handler: one thread, the second worker against the first",
              f"{second[0]:.3f} of the first's sessions/s", "",
              f"middle half of 200 rounds {second[1]:.3f}-{second[2]:.3f}")
    # The same clean session with the lists shared through a private Redis on loopback: a clean
    # session adds nothing, so it should cost what it costs alone.
    redis = RedisInstance(base="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        name = "BM_SessionWithTracker/real_time/threads:1"
        only = [f"--benchmark_filter={name}"]
        # Taken in turn, five times each, so that the machine's drift falls on both; the ratio
        # is the median of the five pairs'.
        offs, ons = [], []
        for _ in range(5):
            offs.append(run_benchmark(session_bench, 3, only)[name]["ns"])
            ons.append(run_benchmark(session_bench, 3, only + [f"--share={redis.address}"])[name]["ns"])
        off, on = {"ns": sorted(offs)[2]}, {"ns": sorted(ons)[2]}
        pair_ratio = sorted(n / f for n, f in zip(ons, offs))[2]
        connections = int(redis.command("INFO", "stats").decode().split(
            "total_connections_received:")[1].split()[0])
        table.add("Handler: clean session, lists shared through Redis",
                  ns(on["ns"]), f"{ns(off['ns'])} (sharing off)",
                  f"{pair_ratio:.3f}x, median of 5 pairs ({connections} connections to Redis)")
        if shutil.which("valgrind"):
            plain = instructions_per_session(session_bench, ["--parameter=1110010"])
            shared = instructions_per_session(session_bench, ["--parameter=1110010",
                                                              f"--share={redis.address}"])
            table.add("Handler: instructions per clean session, lists shared through Redis",
                      f"{shared:,.0f}", f"{plain:,.0f} (sharing off)", f"{shared / plain:.4f}x")
    finally:
        redis.cleanup()
    if shutil.which("valgrind"):
        host = instructions_per_session(session_bench, ["--handler=none"])
        # Every rule on, as the timed benchmark runs; and the switches of a typical setup.
        for parameter in ("1111111", "1110010"):
            handler = instructions_per_session(session_bench, [f"--parameter={parameter}"])
            table.add(f"Handler: instructions per clean session, parameters {parameter}",
                      f"{handler:,.0f}", f"{host:,.0f} (handler returning at once)",
                      f"{handler - host:,.0f} in the plug-in and tracker")
        # The same question in the real server: the plug-in with the host services it calls
        # (local-address lookups, session-log lines) against a daemon that registers no
        # handler, per whole delivery of smtpd_load's session.
        smtpd = smtpd_load.instructions(os.path.join(args.build, "bin", "vorlyn-smtpd"),
                                        os.path.join(args.build, "lib"),
                                        "/dev/shm" if os.path.isdir("/dev/shm") else None)
        table.add("vorlyn-smtpd: instructions per session, parameters 1110010",
                  f"{smtpd['plug-in']:,.0f}", f"{smtpd['no handler']:,.0f} (no handler)",
                  f"{smtpd['plug-in'] - smtpd['no handler']:,.0f} in the plug-in and the host "
                  f"services it calls")
    else:
        print("valgrind not found: no instruction count", file=sys.stderr)

    t = run_benchmark(os.path.join(bench, "tracker_bench"), 3)
    cycle1 = t["BM_CycleExports/real_time/threads:1"]
    table.times("Tracker: new/flag/event/remove cycle", cycle1, t["BM_CycleBaseline_BareMap"],
                "bare map")
    table.threads("Tracker: cycles/s, 2 threads vs 1", t["BM_CycleExports/real_time/threads:2"],
                  cycle1)
    table.times("Tracker: expiry sweep, half the records due", t["BM_SweepHalfDue"],
                t["BM_SweepBaseline_VisitOnly"], "visit only")
    table.times("Tracker: encoded-word subject decode", t["BM_InlineDecodeSubject"],
                t["BM_DecodeBaseline_CodePageRoundTrip"], "code-page round trip")
    table.times("Tracker: wildcard mask test", t["BM_MatchesMaskAddress"],
                t["BM_MaskBaseline_Widen"], "widening alone")

    lb = run_benchmark(os.path.join(bench, "lists_bench"), 3)
    full = lb["BM_SubjectLineFullLists"]
    table.times(f"Lists: one Subject line, {full['watch_entries']:.0f} watch entries and "
                f"{full['signatures']:.0f} learned signatures", full,
                lb["BM_SubjectLineBaseline_EmptyLists"], "empty lists", 2)

    d = run_benchmark(os.path.join(bench, "dravix_bench"), 5,
                      ["--benchmark_enable_random_interleaving=true"])
    udp = d["BM_BareUdpRoundTrip/real_time/threads:1"]
    table.times("dravix: cached query", d["BM_CachedQuery/real_time/threads:1"], udp,
                "bare UDP round trip", 4)
    table.times("dravix: fresh query (dnsmasq on loopback)", d["BM_FreshQuery/real_time/threads:1"],
                udp, "bare UDP round trip")

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    load = smtpd_load.compare(os.path.join(args.build, "bin", "vorlyn-smtpd"),
                              os.path.join(args.build, "lib"), args.load_seconds,
                              args.load_repeats, [1, 8], base)
    for r in load:
        table.add(f"vorlyn-smtpd: sessions/s, {r['clients']} client(s), with the plug-in",
                  f"{r['plug_rate']:.0f}/s", f"{r['base_rate']:.0f}/s (no handler)",
                  f"{r['plug_rate'] / r['base_rate']:.3f}x (cost {r['throughput_cost']:.1f} %, "
                  f"pairs: median {r['paired_cost_median']:.1f} %, "
                  f"{r['paired_cost_min']:.1f} to {r['paired_cost_max']:.1f} %)")

    flood = smtpd_flood.compare(os.path.join(args.build, "bin", "vorlyn-smtpd"),
                                os.path.abspath(os.path.join(args.build, "lib")),
                                args.flood_seconds, 2, base)
    v, p = flood["vorlyn"], flood["postscreen"]
    if p:
        table.add("Flood from 1,000 blacklisted addresses: refusals/s",
                  f"{v['refusals_per_second']:.0f}/s",
                  f"{p['refusals_per_second']:.0f}/s (Postfix postscreen, access list)",
                  f"{v['refusals_per_second'] / p['refusals_per_second']:.2f}x")
    else:
        table.add("Flood from 1,000 blacklisted addresses: refusals/s",
                  f"{v['refusals_per_second']:.0f}/s", "postscreen not run", flood["postscreen_missing"])
    for q in ("p50", "p99"):
        table.add(f"Flood: good client's session {q}, under the flood",
                  ns(v[f"flood_{q}"] * 1e9), f"{ns(v[f'alone_{q}'] * 1e9)} (alone)",
                  f"{v[f'flood_{q}'] / v[f'alone_{q}']:.2f}x the time" +
                  (f" (postscreen + smtpd: {ns(p[f'flood_{q}'] * 1e9)} vs {ns(p[f'alone_{q}'] * 1e9)})"
                   if p else ""))

    milter, milter_missing = milter_bench.measure(args.build)
    if milter is None:
        table.add("vorlyn-milter through Postfix: sessions/s", "not run", "", milter_missing)
    else:
        for parallel, r in milter.items():
            rates, ratios, cpu = r["rates"], r["ratios"], r["cpu_per_session_us"]
            table.add(f"vorlyn-milter through Postfix: sessions/s, {parallel} at once",
                      f"{rates['vorlyn']:.0f}/s", f"{rates['noop']:.0f}/s (no-op milter)",
                      f"{ratios['vorlyn/noop']:.3f}x (Postfix alone {rates['postfix']:.0f}/s: "
                      f"vorlyn-milter {ratios['vorlyn/postfix']:.2f}x, no-op "
                      f"{ratios['noop/postfix']:.2f}x)")
            table.add(f"vorlyn-milter over a unix socket: sessions/s, {parallel} at once",
                      f"{rates['vorlyn-unix']:.0f}/s",
                      f"{rates['noop-unix']:.0f}/s (no-op milter, unix socket)",
                      f"{ratios['vorlyn-unix/noop-unix']:.3f}x (no-op over the unix socket "
                      f"{ratios['noop-unix/postfix'] / ratios['noop/postfix']:.2f}x the no-op over TCP)")
            table.add(f"vorlyn-milter CPU per session, {parallel} at once",
                      f"{cpu['vorlyn']:.0f} us", f"{cpu['noop']:.0f} us (no-op milter)",
                      f"{cpu['vorlyn'] / cpu['noop']:.2f}x; the extra is "
                      f"{milter_bench.implied_share(r) * 100:.1f} % of the machine's "
                      f"{r['machine_per_session_us']['noop']:.0f} us per message")
    share = sharing_bench.measure(os.path.abspath(os.path.join(args.build, "bin", "vorlyn-smtpd")),
                                  os.path.abspath(os.path.join(args.build, "lib")), 1000, 10000, base)
    for q in ("p50", "p99"):
        table.add(f"Sharing: blacklisting at A to refusal at B, {q} of {share['additions']:,}",
                  f"{share[f'latency_{q}'] * 1e3:.2f} ms", "50 ms (target for p99)",
                  f"{share[f'latency_{q}'] * 1e3 / 50:.3f} of the target")
    table.add(f"Sharing: burst of {share['burst']:,} blacklistings at A, refused at B",
              f"{share['burst_refused_at_b']:,}", f"{share['burst']:,}",
              f"{share['burst'] - share['burst_refused_at_b']:,} lost")
    for q in ("p50", "p99"):
        table.add(f"Sharing: A's greeting session {q} during the burst",
                  ns(share[f'shared_{q}'] * 1e9), f"{ns(share[f'alone_{q}'] * 1e9)} (no sharing)",
                  f"{share[f'shared_{q}'] / share[f'alone_{q}']:.2f}x the time")
    for q in ("p50", "p99"):
        table.add(f"Sharing: A's greeting session {q}, burst with Redis frozen",
                  ns(share[f'frozen_{q}'] * 1e9),
                  f"{ns(share[f'frozen_alone_{q}'] * 1e9)} (no sharing)",
                  f"{share[f'frozen_{q}'] / share[f'frozen_alone_{q}']:.2f}x the time")
    table.add(f"Sharing: burst with Redis frozen, refused at B once it is back",
              f"{share['frozen_refused_at_b']:,}", f"{share['burst']:,}",
              f"{share['burst'] - share['frozen_refused_at_b']:,} lost")

    print()
    table.print()
    print(f"\nMedians; vorlyn-smtpd: Python clients, {args.load_seconds:g} s per run, "
          f"{args.load_repeats} runs of each server taken in turn; flood: "
          f"{args.flood_seconds:g} s alone, then {args.flood_seconds:g} s under the flood, "
          f"two flood processes. Milter: smtp-source, 400 sessions per run, 5 runs of each way "
          f"taken in turn. Instructions: valgrind's callgrind, deterministic. "
          f"Load average {os.getloadavg()[0]:.2f} at the end. "
          f"Took {time.monotonic() - started:.0f} s.")


if __name__ == "__main__":
    main()
