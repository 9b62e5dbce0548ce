#!/usr/bin/env python3
"""Two vorlyn-smtpd instances, each in its own folder with the plug-in, the tracker and the
sharing add-on, sharing their lists through a private redis-server on a free loopback port.

Run by ctest: sharing_e2e_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib --base DIR
"""
import argparse
import os
import socket
import sys
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "smtpd", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "redis"))
from lists_e2e_test import REFUSED, send_message  # noqa: E402
from redis_instance import RedisInstance  # noqa: E402
from server_process import ServerProcess  # noqa: E402

SERVER = None
LIBDIR = None
BASE = None

OWN_ADDRESS = "11.22.33.44"
MERCURY_INI = f"""[MERCURY]
LogLevel: 20

[DOMAINS]
demo.example: demo.example
own: [{OWN_ADDRESS}]
"""
LIBRARIES = ("vorlyn.so", "quorrel.so", "velmar.so")
# The default switches with the DDoS blacklisting (the seventh) on.
DDOS_ON = "1110011"


def wait_for(predicate, what, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def banner(port, client_ip):
    """Connects from client_ip and returns the first reply line ("" when the server closes at
    once), then closes without a word: a premature end of the session."""
    with socket.create_connection(("127.0.0.1", port), timeout=10,
                                  source_address=(client_ip, 0)) as sock:
        data = b""
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.split(b"\r\n", 1)[0].decode(errors="replace")


def forged_greeting(port, client_ip):
    """A greeting with the server's own address: the plug-in drops and blacklists the client."""
    with socket.create_connection(("127.0.0.1", port), timeout=10,
                                  source_address=(client_ip, 0)) as sock:
        reader = sock.makefile("rb")
        assert reader.readline().startswith(b"220")
        sock.sendall(f"EHLO [{OWN_ADDRESS}]\r\n".encode())
        return reader.readline().decode().strip()


def refused(port, client_ip):
    return banner(port, client_ip).startswith("554")


class SharingTest(unittest.TestCase):
    parameters = "1110010"
    libraries = LIBRARIES

    def setUp(self):
        self.redis = RedisInstance(base=BASE)
        self.addCleanup(self.redis.cleanup)
        self.prefix = "t" + uuid.uuid4().hex[:8] + ":"
        self.a = self.host("a")
        self.b = self.host("b")

    def host(self, name):
        server = ServerProcess(SERVER, LIBDIR, libraries=self.libraries, base=BASE,
                               prefix=f"sharing-{name}-", parameters=self.parameters,
                               mercury=MERCURY_INI)
        self.addCleanup(server.cleanup)
        self.addCleanup(self.stop, server)
        server.write("vorlyn.ini", "[Sharing]\n"
                     f"Redis={self.redis.address}\nPrefix={self.prefix}\nTimeout=500\n")
        server.stop()
        server.restart()
        # Two channels: the plug-in's lists and the server's own blacklist.
        wait_for(lambda: server.read("smtpd.log").count("shared entries loaded") >= 2,
                 f"host {name} to connect")
        return server

    def stop(self, server):
        if server.process.poll() is None:
            self.assertEqual(server.stop(), 0, server.read("stderr.txt")[-3000:])

    def blacklisted_in_redis(self, client):
        return self.redis.command("ZSCORE", self.prefix + "bl", client) is not None


class SharedBlacklistTest(SharingTest):
    def test_client_blacklisted_at_a_is_refused_at_b(self):
        self.assertFalse(refused(self.b.port, "127.0.0.5"))
        self.assertEqual(forged_greeting(self.a.port, "127.0.0.5"),
                         "551 Rejected due to fraudulent greeting")
        wait_for(lambda: refused(self.b.port, "127.0.0.5"), "B to refuse the client")
        self.assertFalse(refused(self.b.port, "127.0.0.6"))
        # The expiry travels with the entry: a forged greeting lists the client for six hours.
        score = float(self.redis.command("ZSCORE", self.prefix + "bl", "127.0.0.5"))
        now = int(self.redis.command("TIME")[0])
        self.assertAlmostEqual(score / 1000 - now, 6 * 3600, delta=60)

    def test_restarted_host_loads_the_blacklist_and_still_refuses(self):
        forged_greeting(self.a.port, "127.0.0.7")
        wait_for(lambda: self.blacklisted_in_redis("127.0.0.7"), "the entry in Redis")
        self.a.stop()
        self.a.restart()
        wait_for(lambda: "connected, 1 shared entries loaded" in self.a.read("smtpd.log"),
                 "A to load the shared state")
        self.assertTrue(refused(self.a.port, "127.0.0.7"))

    def test_hostile_values_in_redis_are_refused_with_a_log_line(self):
        self.redis.command("ZADD", self.prefix + "bl", "99999999999999", "127.0.0.8")  # absurd TTL
        self.redis.command("ZADD", self.prefix + "bl", "99999999999999", "127.0.0.08")
        self.redis.command("ZADD", self.prefix + "lf", "1", "x" * 5000)  # huge subject
        self.b.stop()
        self.b.restart()
        wait_for(lambda: self.b.read("smtpd.log").count("from Redis refused") >= 3,
                 "the refusals in B's log")
        log = self.b.read("smtpd.log")
        self.assertIn('blacklisting "127.0.0.8" from Redis refused: time to live out of bounds', log)
        self.assertIn('blacklisting "127.0.0.08" from Redis refused: not a client address', log)
        self.assertIn("from Redis refused: subject too long", log)
        self.assertFalse(refused(self.b.port, "127.0.0.8"))
        # A published message is checked the same way.
        self.redis.command("PUBLISH", self.prefix + "events", "zz\t1\tnot-an-ip\t99999999999999")
        wait_for(lambda: 'blacklisting "not-an-ip" from Redis refused: not a client address'
                 in self.b.read("smtpd.log"), "the message's refusal")


class SharedServerBlacklistTest(SharingTest):
    # Without the tracker, verdict -3 lists the client on the server's own blacklist.
    libraries = ("vorlyn.so", "velmar.so")

    def test_servers_own_listing_at_a_is_refused_at_b(self):
        self.assertEqual(forged_greeting(self.a.port, "127.0.0.20"),
                         "551 Rejected due to fraudulent greeting")
        wait_for(lambda: banner(self.b.port, "127.0.0.20").startswith("421"),
                 "B to refuse the client")
        self.assertTrue(banner(self.b.port, "127.0.0.21").startswith("220"))
        self.assertIn("short-term blacklist shared through Redis", self.b.read("smtpd.log"))
        # The server's listing lasts BlacklistTTL (1,800 s by default), also at B.
        score = int(self.redis.command("ZSCORE", self.prefix + "hb", "127.0.0.20"))
        now = int(self.redis.command("TIME")[0])
        self.assertAlmostEqual(score / 1000 - now, 1800, delta=30)


class SharedWatchListTest(SharingTest):
    parameters = DDOS_ON

    def test_premature_closes_split_over_a_and_b_blacklist_the_client(self):
        client = "127.0.0.9"
        for port in (self.a.port, self.a.port, self.a.port, self.b.port, self.b.port):
            self.assertTrue(banner(port, client).startswith("220"))
        key = self.prefix + "w0:" + client
        wait_for(lambda: self.redis.command("HGET", key, "n") == b"5", "five counted in Redis")
        time.sleep(0.2)  # the last one reaches the other host
        # The sixth connection, at either host, finds five counted and blacklists the client.
        self.assertTrue(refused(self.b.port, client))
        self.assertIn("Host appears to be hostile or broken", self.b.read("sessions.log"))
        wait_for(lambda: refused(self.a.port, client), "A to refuse the client")


class SharedSubjectTest(SharingTest):
    def test_subject_learned_at_a_refuses_at_b(self):
        answers = [send_message(self.a.port, f"127.0.1.{10 + i}", ["Subject: Cheap watches"])
                   for i in range(4)]
        self.assertEqual([a[:3] for a in answers[:3]], ["250"] * 3)
        self.assertEqual(answers[3], REFUSED)
        wait_for(lambda: self.redis.command("ZSCORE", self.prefix + "lf", "Cheap watches"),
                 "the learned subject in Redis")
        wait_for(lambda: send_message(self.b.port, "127.0.1.30",
                                      ["Subject: Cheap watches"]) == REFUSED,
                 "B to refuse the subject")
        self.assertNotIn("Probably spam", self.b.read("sessions.log"), "B learned it itself")
        # Learned at A, it is whole-match at B too: a subject that only contains it passes.
        self.assertTrue(send_message(self.b.port, "127.0.1.31",
                                     ["Subject: Cheap watches today"]).startswith("250"))

    def test_sightings_at_both_hosts_add_up(self):
        # Two sightings at A and one at B: B's own next sighting is the fourth.
        for port, client in ((self.a.port, "127.0.1.40"), (self.a.port, "127.0.1.41"),
                             (self.b.port, "127.0.1.42")):
            self.assertTrue(send_message(port, client, ["Subject: Rare offer"]).startswith("250"))
        wait_for(lambda: self.redis.command("HGET", self.prefix + "s:Rare offer", "n") == b"3",
                 "three sightings in Redis")
        time.sleep(0.2)
        self.assertEqual(send_message(self.b.port, "127.0.1.43", ["Subject: Rare offer"]), REFUSED)


class OutageTest(SharingTest):
    def test_hosts_go_on_alone_and_merge_when_redis_returns(self):
        forged_greeting(self.a.port, "127.0.0.10")
        wait_for(lambda: refused(self.b.port, "127.0.0.10"), "B to refuse the client")
        self.redis.stop()
        for host in (self.a, self.b):
            wait_for(lambda: " lost (" in host.read("smtpd.log"), "the outage in the log")
        # Both go on: what they knew still refuses, clean mail still goes through, and more
        # additions during the outage add no log lines.
        for host in (self.a, self.b):
            self.assertTrue(refused(host.port, "127.0.0.10"))
            self.assertTrue(send_message(host.port, "127.0.0.11",
                                         ["Subject: Hello"]).startswith("250"))
        forged_greeting(self.a.port, "127.0.0.12")  # queued at A while Redis is away
        for n in range(5):
            banner(self.b.port, f"127.0.2.{n + 1}")
        time.sleep(0.5)
        for host in (self.a, self.b):
            # One line per outage for each list holder: the plug-in and the server's own list.
            log = host.read("smtpd.log")
            lost = f"Sharing through Redis at {self.redis.address} lost"
            self.assertEqual(log.count("Vorlyn: " + lost), 1, log)
            self.assertEqual(log.count("short-term blacklist: " + lost), 1, log)
        self.redis.start()
        for host in (self.a, self.b):
            wait_for(lambda: host.read("smtpd.log").count("connected again") >= 2,
                     "the reconnection",
                     seconds=15)
        # What A added while apart reached B through the reconnection, and new additions flow.
        wait_for(lambda: refused(self.b.port, "127.0.0.12"), "B to refuse A's outage entry")
        forged_greeting(self.a.port, "127.0.0.13")
        wait_for(lambda: refused(self.b.port, "127.0.0.13"), "B to refuse the new entry")


def main():
    global SERVER, LIBDIR, BASE
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--base", default=None, help="folder for the instances' folders")
    args, rest = parser.parse_known_args()
    SERVER, LIBDIR = os.path.abspath(args.server), os.path.abspath(args.libdir)
    if args.base:
        BASE = os.path.abspath(args.base)
        os.makedirs(BASE, exist_ok=True)
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
