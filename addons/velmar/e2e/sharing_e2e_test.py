#!/usr/bin/env python3
"""Two vorlyn-smtpd instances, each in its own folder with the plug-in, the tracker and the
sharing add-on, sharing their lists through a private redis-server on a free loopback port.

Run by ctest: sharing_e2e_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib --base DIR
"""
import argparse
import concurrent.futures
import hashlib
import hmac
import os
import socket
import sys
import threading
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "smtpd", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "redis"))
from lists_e2e_test import REFUSED, send_message  # noqa: E402
from hostile_redis import HostileRedis  # noqa: E402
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
# The site's sharing secret, the same at every host (mode 0600).
SECRET = b"e2e-site-secret-0123456789abcdef-0123456789"
FORGED_LINE = "from Redis refused: no valid HMAC"


def signed_blacklisting(prefix, client, expiry_ms, sent_ms, message_id):
    """The message another host of the site publishes for a listing on its own short-term
    blacklist (kind 6), with its HMAC under SECRET, as the add-on writes it."""
    fields = ["vorlyn-shared-addition-1", prefix, "6", "0", client, "", str(expiry_ms),
              str(sent_ms), message_id]
    text = "".join(f"{len(f.encode())}:{f}\n" for f in fields)
    mac = hmac.new(SECRET, text.encode(), hashlib.sha256).hexdigest()
    return "\t".join([mac, message_id, str(sent_ms), "6", "0", str(expiry_ms), client, ""])


def write_private(path, data, mode=0o600):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def statistic(server, label):
    """A value from the server's statistics file, or None."""
    for line in server.read("smtpd.stats").splitlines():
        name, _, value = line.partition(" = ")
        if name.strip() == label:
            return int(value)
    return None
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

    def host(self, name, redis_address=None, extra="", connect=True):
        server = ServerProcess(SERVER, LIBDIR, libraries=self.libraries, base=BASE,
                               prefix=f"sharing-{name}-", parameters=self.parameters,
                               mercury=MERCURY_INI, settings={"StatsInterval": "1"})
        self.addCleanup(server.cleanup)
        self.addCleanup(self.stop, server)
        secret = os.path.join(server.dir, "sharing.key")
        write_private(secret, SECRET)
        server.write("vorlyn.ini", "[Sharing]\n"
                     f"Redis={redis_address or self.redis.address}\nPrefix={self.prefix}\n"
                     f"Timeout=500\nSecret_File={secret}\n{extra}")
        server.stop()
        server.restart()
        if connect:
            # Two channels: the plug-in's lists and the server's own blacklist.
            wait_for(lambda: server.read("smtpd.log").count("shared entries loaded") >= 2,
                     f"host {name} to connect")
        return server

    def stop(self, server):
        if server.process.poll() is None:
            self.assertEqual(server.stop(), 0, server.read("stderr.txt")[-3000:])

    def blacklisted_in_redis(self, client):
        members = self.redis.command("ZRANGE", self.prefix + "bl", 0, -1)
        return any(m.split(b"\t")[0] == client.encode() for m in members)


class SharedBlacklistTest(SharingTest):
    def test_client_blacklisted_at_a_is_refused_at_b(self):
        self.assertFalse(refused(self.b.port, "127.0.0.5"))
        self.assertEqual(forged_greeting(self.a.port, "127.0.0.5"),
                         "551 Rejected due to fraudulent greeting")
        wait_for(lambda: refused(self.b.port, "127.0.0.5"), "B to refuse the client")
        self.assertFalse(refused(self.b.port, "127.0.0.6"))
        # The expiry travels with the entry: a forged greeting lists the client for six hours.
        member, score = self.redis.command("ZRANGE", self.prefix + "bl", 0, -1, "WITHSCORES")
        self.assertTrue(member.startswith(b"127.0.0.5\t"))
        score = float(score)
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
        # A listing signed by a host of the site, moved to an absurd expiry; unsigned entries.
        forged_greeting(self.a.port, "127.0.0.8")
        wait_for(lambda: self.blacklisted_in_redis("127.0.0.8"), "the entry in Redis")
        member, _ = self.redis.command("ZRANGE", self.prefix + "bl", 0, -1, "WITHSCORES")
        self.redis.command("ZADD", self.prefix + "bl", "99999999999999", member)  # moved
        self.redis.command("ZADD", self.prefix + "bl", "99999999999999", "127.0.0.08")
        self.redis.command("ZADD", self.prefix + "lf", "1", "x" * 5000)
        self.b.stop()
        self.b.restart()
        wait_for(lambda: self.b.read("smtpd.log").count("from Redis refused") >= 3,
                 "the refusals in B's log")
        log = self.b.read("smtpd.log")
        # An entry moved to a later expiry no longer matches its HMAC.
        self.assertIn('blacklisting "127.0.0.8" ' + FORGED_LINE, log)
        self.assertIn('blacklisting "127.0.0.08" ' + FORGED_LINE, log)
        self.assertIn('learned subject "' + "x" * 80 + '..." ' + FORGED_LINE, log)
        self.assertFalse(refused(self.b.port, "127.0.0.8"))

    def test_forged_additions_are_refused_and_counted(self):
        # What anyone who can reach Redis could do: publish a blacklisting, a learned subject
        # and a server listing, and store them, all without the site's secret.
        events = self.prefix + "events"
        now = str(int(self.redis.command("TIME")[0]) * 1000)
        far = str(int(now) + 3600000)
        self.redis.command("PUBLISH", events, "zz\t1\t127.0.0.40\t" + far)  # the old form
        self.redis.command("PUBLISH", events, "\t".join(
            ["0" * 64, "f00d.1", now, "1", "0", far, "127.0.0.41", ""]))
        self.redis.command("PUBLISH", events, "\t".join(
            ["0" * 64, "f00d.2", now, "5", "0", far, "", "ation"]))
        self.redis.command("PUBLISH", events, "\t".join(
            ["0" * 64, "f00d.3", now, "6", "0", far, "127.0.0.42", ""]))
        self.redis.command("ZADD", self.prefix + "bl", far, "127.0.0.43")
        self.redis.command("ZADD", self.prefix + "lf", now, "ation")
        for host in (self.a, self.b):
            # The plug-in's channel refuses three, the server's own two (the old form reaches both).
            wait_for(lambda: host.read("smtpd.log").count(FORGED_LINE) >= 5,
                     "the published forgeries refused")
            log = host.read("smtpd.log")
            self.assertIn("vorlyn-smtpd: short-term blacklist: Shared server blacklisting "
                          '"127.0.0.42" ' + FORGED_LINE, log)
            self.assertIn('Shared learned subject "ation" ' + FORGED_LINE, log)
            for client in ("127.0.0.40", "127.0.0.41", "127.0.0.42", "127.0.0.43"):
                self.assertTrue(banner(host.port, client).startswith("220"), client)
            self.assertTrue(send_message(host.port, "127.0.1.50",
                                         ["Subject: Confirmation of your reservation"])
                            .startswith("250"))
            # The plug-in's three (the server's own listing is the server's to log).
            wait_for(lambda: statistic(host, "Shared lists: additions refused (no valid HMAC)")
                     == 3, "the count in the statistics")
        # The stored ones are refused at the next load.
        self.b.stop()
        self.b.restart()
        wait_for(lambda: self.b.read("smtpd.log").count(FORGED_LINE) >= 7, "the stored ones")
        self.assertTrue(banner(self.b.port, "127.0.0.43").startswith("220"))


class AclUserTest(SharingTest):
    """Redis as the README sets it up: a password for the default user and an ACL user for
    the hosts, limited to the site's keys and channel."""

    def setUp(self):
        self.redis = RedisInstance(base=BASE, password="admin-pw")
        self.addCleanup(self.redis.cleanup)
        self.prefix = "t" + uuid.uuid4().hex[:8] + ":"
        self.redis.command("ACL", "SETUSER", "vorlyn", "reset", "on", ">host-pw",
                           f"~{self.prefix}*", f"&{self.prefix}events",
                           "+@all", "-@dangerous", "+time")
        self.a = self.host("a", extra=self.credentials("a"))
        self.b = self.host("b", extra=self.credentials("b"))

    def credentials(self, name):
        path = os.path.join(BASE or "/tmp", f"{self.prefix[:-1]}-{name}.pw")
        write_private(path, b"host-pw\n", 0o640)
        self.addCleanup(os.remove, path)
        return f"User=vorlyn\nPassword_File={path}\n"

    def test_hosts_share_as_the_acl_user(self):
        forged_greeting(self.a.port, "127.0.0.80")
        wait_for(lambda: refused(self.b.port, "127.0.0.80"), "B to refuse the client")
        self.assertIn(", user vorlyn, password from ", self.a.read("smtpd.log"))
        self.assertNotIn("host-pw", self.a.read("smtpd.log"))
        self.assertNotIn("Redis refused a shared write", self.a.read("smtpd.log"))


class SecretFileTest(SharingTest):
    def setUp(self):
        self.redis = RedisInstance(base=BASE)
        self.addCleanup(self.redis.cleanup)
        self.prefix = "t" + uuid.uuid4().hex[:8] + ":"

    def test_sharing_stays_off_without_a_sound_secret_or_password_file(self):
        host = self.host("a", connect=False)
        log_of = lambda: host.read("smtpd.log")  # noqa: E731
        cases = [
            ("", "stays off: [Sharing] sets no Secret_File"),
            ("short", "holds 5 bytes, fewer than 32, sharing through Redis stays off"),
            ("loose", "has mode 0644, which lets others read or change it"),
            ("password", "Sharing password file " + os.path.join(host.dir, "redis.pw") +
             " has mode 0604"),
            ("url", 'Sharing Redis value "redis://:****@127.0.0.1" refused'),
        ]
        secret = os.path.join(host.dir, "sharing.key")
        for case, line in cases:
            text = f"[Sharing]\nRedis={self.redis.address}\nPrefix={self.prefix}\n"
            if case == "short":
                write_private(secret, b"short\n")
            else:
                write_private(secret, SECRET, 0o644 if case == "loose" else 0o600)
            if case:
                text += f"Secret_File={secret}\n"
            if case == "password":
                write_private(os.path.join(host.dir, "redis.pw"), b"pw\n", 0o604)
                text += f"Password_File={os.path.join(host.dir, 'redis.pw')}\n"
            if case == "url":
                text = text.replace(f"Redis={self.redis.address}",
                                    "Redis=redis://:topsecret@127.0.0.1")
            host.write("vorlyn.ini", text)
            host.stop()
            host.write("smtpd.log", "")
            host.restart()
            wait_for(lambda: line in log_of(), case or "no secret")
            self.assertNotIn("shared entries loaded", log_of(), case)
            self.assertNotIn("topsecret", log_of(), case)
            self.assertNotIn(SECRET.decode(), log_of(), case)
            # Sessions go on, with the lists local.
            self.assertTrue(banner(host.port, "127.0.0.60").startswith("220"), case)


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
        member, score = self.redis.command("ZRANGE", self.prefix + "hb", 0, -1, "WITHSCORES")
        self.assertTrue(member.startswith(b"127.0.0.20\t"))
        score = int(score)
        now = int(self.redis.command("TIME")[0])
        self.assertAlmostEqual(score / 1000 - now, 1800, delta=30)


    def test_a_large_shared_blacklist_leaves_greetings_prompt_and_a_stop_stops(self):
        # Past 100,000 entries each shared listing once searched the whole list while holding
        # the lock the accepting thread takes: greetings took seconds or never came, and
        # SIGTERM no longer stopped the server.
        total = 160000
        # A host that falls behind (a sanitizer build) must not lose its subscription to
        # Redis's output limit: the test is about the host, not about Redis.
        self.redis.command("CONFIG", "SET", "client-output-buffer-limit", "pubsub 0 0 0")
        now = int(self.redis.command("TIME")[0]) * 1000
        expiry = now + 3600 * 1000

        def listed(n):
            return f"127.{1 + (n >> 16)}.{(n >> 8) & 255}.{n & 255}"

        def refused(n):
            return "Service not available" in banner(self.a.port, listed(n))

        publisher = threading.Thread(target=self.redis.pipeline, args=(
            [("PUBLISH", self.prefix + "events",
              signed_blacklisting(self.prefix, listed(n), expiry, now, f"elsewhere.{n}"))
             for n in range(total)],))
        publisher.start()
        self.addCleanup(publisher.join)
        wait_for(lambda: refused(110000), "A to take 110,000 listings", seconds=60)

        def greeting(i):
            started = time.monotonic()
            line = banner(self.a.port, f"127.0.5.{i + 1}")
            return line[:3], round(time.monotonic() - started, 3)

        # 40 new clients at once, while more listings come in.
        with concurrent.futures.ThreadPoolExecutor(40) as pool:
            greetings = list(pool.map(greeting, range(40)))
        self.assertEqual([code for code, _ in greetings], ["220"] * 40)
        self.assertLess(max(seconds for _, seconds in greetings), 2.0, greetings)
        publisher.join()
        # 60,000 listings past a full list, each in constant time: seconds, where a search of
        # the list for each took minutes.
        wait_for(lambda: refused(total - 1), "A to take the last listing", seconds=30)
        started = time.monotonic()
        self.assertEqual(self.a.stop(), 0)
        self.assertLess(time.monotonic() - started, 5.0, "SIGTERM stops the server")


class SharedWatchListTest(SharingTest):
    parameters = DDOS_ON

    def test_premature_closes_split_over_a_and_b_blacklist_the_client(self):
        client = "127.0.0.9"
        for port in (self.a.port, self.a.port, self.a.port, self.b.port, self.b.port):
            self.assertTrue(banner(port, client).startswith("220"))
        key = self.prefix + "e0:" + client
        wait_for(lambda: self.redis.command("ZCARD", key) == 5, "five counted in Redis")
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
        wait_for(lambda: any(m.startswith(b"Cheap watches\t")
                             for m in self.redis.command("ZRANGE", self.prefix + "lf", 0, -1)),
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
        wait_for(lambda: self.redis.command("ZCARD", self.prefix + "se:Rare offer") == 3,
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


class HostileRedisTest(SharingTest):
    """A Redis that sends a 1.5 GB bulk string, a 2,000,000,000-item array, or a load page of
    as many: the host drops the link as an outage, its memory stays flat, sessions go on."""

    def setUp(self):
        self.prefix = "t" + uuid.uuid4().hex[:8] + ":"
        self.fake = HostileRedis()
        self.addCleanup(self.fake.close)
        self.a = self.host("a", redis_address=self.fake.address)

    def test_oversized_replies_drop_the_link_and_memory_stays_flat(self):
        before = self.a.rss_kib()
        cases = [("bulk", "more than 4194304 bytes of one reply waiting"),
                 ("array", "array of 2000000000 elements (at most 100000)"),
                 ("load", "array of 2000000000 elements (at most 100000)")]
        for mode, reason in cases:
            self.fake.mode = mode
            wait_for(lambda: sum(1 for m, _ in self.fake.attacks if m == mode) >= 2,
                     mode + " attacks on both channels", seconds=15)
            wait_for(lambda: "lost (refused reply: " + reason in self.a.read("smtpd.log"),
                     "the outage line for " + mode)
            self.assertTrue(banner(self.a.port, "127.0.0.70").startswith("220"), mode)
            self.assertTrue(send_message(self.a.port, "127.0.0.71", ["Subject: Hello"])
                            .startswith("250"), mode)
            sent = max(n for m, n in self.fake.attacks if m == mode)
            # The host closed the link long before the attack was out.
            self.assertLess(sent, 64 << 20, mode)
        self.fake.mode = "quiet"
        after = self.a.rss_kib()
        print(f"\nRSS before {before} KiB, after three attacks {after} KiB", file=sys.stderr)
        # Unbounded, each attack grew the server by what it sent (1.5 GB a link). A sanitizer
        # keeps freed buffers in quarantine for a while, so it is allowed more.
        with open(f"/proc/{self.a.process.pid}/maps") as maps:
            sanitized = any("libasan" in line or "libtsan" in line for line in maps)
        self.assertLess(after - before, (192 if sanitized else 32) * 1024)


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
