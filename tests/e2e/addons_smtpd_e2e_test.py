#!/usr/bin/env python3
"""The real add-ons end to end through vorlyn-smtpd.

- orvik against vorlyn-smtpd as the primary server: the plug-in there answers the verification
  greeting of an exempt secondary (421 known, 501 unknown), first through orvik.so's export
  loaded here, then from a second vorlyn-smtpd (the secondary) whose plug-in verifies the
  recipients of the primary's domain with orvik.
- orvik against a scripted primary server that counts its connections: what one client can
  make vorlyn-smtpd ask of it (a sender asked once per transaction, every answer cached, a
  domain matched whole, callouts per client network limited).
- dravix against a DNS server on loopback (dnsmasq): a sender domain listed in the test zone
  earns the DBL tag line on the delivered message. (The client is on loopback, a private
  address the plug-in never asks about; client-address listings are shown by the dravix tests
  through the test host.)

Run by ctest: addons_smtpd_e2e_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib
              --smtpd-tests PATH/smtpd/e2e --scripted-primary PATH/orvik_scripted_primary
"""
import argparse
import os
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

smtpd_e2e = None  # the server fixture of vorlyn-smtpd's own end-to-end tests
SCRIPTED_PRIMARY = None  # the scripted SMTP server program of orvik's tests
# The user who may send through the secondary server.
SENDER = "sender@backup.example"


# Loads orvik.so in a child Python in folder (where it reads vorlyn.ini) and prints what
# checkaddress answers for each address.
CHECK_SCRIPT = """
import ctypes, sys
def short(text):
    data = text.encode("cp1252")[:255]
    return bytes([len(data)]) + data
orvik = ctypes.CDLL(sys.argv[1])
orvik.checkaddress.restype = ctypes.c_int16
print(" ".join(str(orvik.checkaddress(short("MX.DEMO.EXAMPLE"), short(a))) for a in sys.argv[2:]))
"""


def check_addresses(folder, addresses):
    library = os.path.join(smtpd_e2e.LIBDIR, "orvik.so")
    env = dict(os.environ)
    # A sanitizer build of the library needs its runtime loaded first in the child.
    needed = subprocess.run(["ldd", library], capture_output=True, text=True).stdout
    for line in needed.splitlines():
        if "libasan" in line and "=>" in line:
            env["LD_PRELOAD"] = line.split("=>")[1].split()[0]
            env["ASAN_OPTIONS"] = "detect_leaks=0"
    out = subprocess.run([sys.executable, "-c", CHECK_SCRIPT, library] + addresses, cwd=folder,
                         env=env, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    return [int(x) for x in out.stdout.split()]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def send_message(port, sender, recipients, headers, ehlo="client.example"):
    """Sends one message; returns {recipient: (code, text)} and the data reply, or None."""
    client = smtplib.SMTP("127.0.0.1", port, local_hostname=ehlo, timeout=20)
    client.ehlo(ehlo)
    client.mail(sender)
    answers = {r: client.rcpt(r) for r in recipients}
    data = None
    if any(code == 250 for code, _ in answers.values()):
        data = client.data(headers.encode() + b"\r\nHello.\r\n")
    client.quit()
    return answers, data


def dns_answers(port, name):
    """True when the DNS server on loopback port answers an A query for name."""
    query = (b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
             + b"".join(bytes([len(p)]) + p.encode() for p in name.split("."))
             + b"\x00\x00\x01\x00\x01")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(0.2)
        try:
            sock.sendto(query, ("127.0.0.1", port))
            reply = sock.recv(512)
        except OSError:
            return False
    return len(reply) >= 12 and reply[:2] == b"\x12\x34"


class ScriptedPrimary:
    """orvik's scripted SMTP server in a process of its own: every connection gets the same
    replies, one per line received after the banner; it counts the connections."""

    def __init__(self, replies):
        self.process = subprocess.Popen([SCRIPTED_PRIMARY] + replies, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])

    def connections(self):
        self.process.stdin.write("connections\n")
        self.process.stdin.flush()
        return int(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


# A primary server without the plug-in that greets anyone and refuses every recipient for a
# reason it does not give: orvik cannot tell whose refusal that is, asks once more after a
# plain greeting on a new connection, and has no answer (1, acceptable).
UNCLEAR_PRIMARY = ["220 mx.relay.example", "250 mx.relay.example", "250 OK",
                   "554 Transaction failed", "221 Bye"]


class Dnsmasq:
    def __init__(self, records):
        self.dir = tempfile.mkdtemp(prefix="addons-dnsmasq-")
        conf = os.path.join(self.dir, "dnsmasq.conf")
        with open(conf, "w") as f:
            # Names under .test that it does not hold are NXDOMAIN, as a list zone answers.
            f.write("local=/test/\nhost-record=probe.dnsmasq.test,127.0.0.1\n")
            for name, address in records:
                f.write(f"host-record={name},{address}\n")
        binary = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
        for _ in range(4):
            self.port = free_port()
            args = [binary, "--keep-in-foreground", f"--port={self.port}",
                    "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
                    "--no-hosts", "--no-poll", "--pid-file=", f"--conf-file={conf}",
                    f"--log-facility={os.path.join(self.dir, 'dnsmasq.log')}",
                    "--local-ttl=300", "--cache-size=0"]
            if os.geteuid() == 0:
                args += ["--user=root", "--group=root"]
            self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while self.process.poll() is None and time.monotonic() < deadline:
                if dns_answers(self.port, "probe.dnsmasq.test"):
                    return
                time.sleep(0.02)
            if self.process.poll() is None:  # running but silent: try another port
                self.process.kill()
                self.process.wait()
        raise RuntimeError("dnsmasq did not start")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


class AddonsTest(unittest.TestCase):
    def setUp(self):
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            status, output = server.cleanup()
            self.assertEqual(status, 0, output)

    def start(self, **kwargs):
        server = smtpd_e2e.Server(**kwargs)
        self.servers.append(server)
        return server

    def test_orvik_asks_the_primary_by_the_verification_greeting(self):
        primary = self.start(settings={"Exempt": "127.0.0.1/32"})
        folder = tempfile.mkdtemp(prefix="orvik-e2e-")
        try:
            with open(os.path.join(folder, "vorlyn.ini"), "w") as f:
                f.write("[Verify]\nTimeoutSeconds=5\nHeloName=backup.test\n"
                        f"Server.MX.DEMO.EXAMPLE=127.0.0.1:{primary.port}\n")
            answers = check_addresses(folder, ["<demo@demo.example>",
                                               "<postmaster@demo.example>",
                                               "<nobody@demo.example>"])
            self.assertEqual(answers, [0, 0, 8])
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        sessions = primary.sessions()
        self.assertIn("Verification request from secondary server - valid address.", sessions)
        self.assertIn("Verification request from secondary server - invalid address.", sessions)

    def start_secondary(self, primary):
        """A second server that serves backup.example and relays demo.example to the primary,
        verifying its recipients there with orvik; one user may send through it."""
        secondary = self.start(
            libraries=("vorlyn.so", "quorrel.so", "orvik.so"),
            daemons="Vorlyn=vorlyn.so;1110010")
        secondary.write("MERCURY.INI", "[MERCURY]\nLogLevel: 20\n[DOMAINS]\n"
                        "backup.example: backup.example\n"
                        "[PRIMARY SERVERS]\ndemo.example: mx.demo.example\n")
        secondary.write("users", smtpd_e2e.hash_line(SENDER, smtpd_e2e.PASSWORD) + "\n")
        secondary.write("vorlyn.ini", "[Verify]\nTimeoutSeconds=5\n"
                        f"Server.MX.DEMO.EXAMPLE=127.0.0.1:{primary.port}\n")
        secondary.stop()
        secondary.restart()  # the plug-in reads its settings at start
        return secondary

    def test_secondary_plugin_verifies_recipients_at_the_primary(self):
        primary = self.start(settings={"Exempt": "127.0.0.1/32"})
        secondary = self.start_secondary(primary)
        client = smtplib.SMTP("127.0.0.1", secondary.port, local_hostname="client.example",
                              timeout=20)
        client.ehlo("client.example")
        client.login(SENDER, smtpd_e2e.PASSWORD)
        client.mail(f"<{SENDER}>")
        client.rcpt("<demo@demo.example>")
        client.rcpt("<nobody@demo.example>")
        client.rcpt("<nobody@demo.example>")
        client.quit()
        log = secondary.log()
        self.assertIn("<demo@demo.example>: Acceptable", log)
        self.assertIn("<nobody@demo.example>: Not valid", log)
        self.assertIn("Rcpt cache hit", log, "the second ask is answered from orvik's cache")
        self.assertIn("Updating watchlist and incrementing bad RCPT count.", secondary.sessions())

    def test_no_callout_for_a_recipient_refused_as_relaying(self):
        primary = self.start(settings={"Exempt": "127.0.0.1/32"})
        secondary = self.start_secondary(primary)
        client = smtplib.SMTP("127.0.0.1", secondary.port, local_hostname="client.example",
                              timeout=20)
        client.ehlo("client.example")
        client.mail("<sender@elsewhere.example>")
        for n in range(10):
            self.assertEqual(client.rcpt(f"<user{n}@demo.example>")[0], 554)
        client.quit()
        self.assertNotIn("demo.example>: ", secondary.log(), "orvik was never asked")
        self.assertNotIn("connect from", primary.sessions(), "the primary saw no callout")

    def start_relay_backup(self, primary, verify="", users=None):
        """A backup MX for demo.example that relays relay.example to a primary server, which
        orvik reaches at the scripted primary."""
        server = self.start(libraries=("vorlyn.so", "quorrel.so", "orvik.so"),
                            daemons="Vorlyn=vorlyn.so;1110010", users=users)
        server.write("MERCURY.INI", smtpd_e2e.MERCURY_INI +
                     "[PRIMARY SERVERS]\nrelay.example: mx.relay.example\n")
        server.write("vorlyn.ini", "[Verify]\nTimeoutSeconds=5\nHeloName=backup.test\n"
                     f"Server.MX.RELAY.EXAMPLE=127.0.0.1:{primary.port}\n{verify}")
        server.stop()
        server.restart()  # the plug-in reads its settings at start
        return server

    def test_one_client_makes_orvik_call_out_only_a_few_times(self):
        primary = ScriptedPrimary(UNCLEAR_PRIMARY)
        try:
            server = self.start_relay_backup(primary)
            raw = server.raw()
            raw.reply()
            raw.command("EHLO client.example.org")
            # A sender whose domain only begins the relayed one is not the relayed domain's.
            self.assertTrue(raw.command("MAIL FROM:<s@relay.ex>").startswith("250"))
            for _ in range(50):
                self.assertTrue(raw.command("RCPT TO:<demo@demo.example>").startswith("250"))
            self.assertEqual(primary.connections(), 0, "relay.ex is not relay.example")
            # A sender of the relayed domain: asked once, at MAIL FROM, on the two connections
            # of an unclear answer; the 50 recipients after it and the next transaction reuse it.
            self.assertTrue(raw.command("RSET").startswith("250"))
            self.assertTrue(raw.command("MAIL FROM:<s@relay.example>").startswith("250"))
            for _ in range(50):
                self.assertTrue(raw.command("RCPT TO:<demo@demo.example>").startswith("250"))
            self.assertEqual(primary.connections(), 2)
            self.assertTrue(raw.command("RSET").startswith("250"))
            self.assertTrue(raw.command("MAIL FROM:<s@relay.example>").startswith("250"))
            self.assertTrue(raw.command("RCPT TO:<demo@demo.example>").startswith("250"))
            self.assertEqual(primary.connections(), 2, "the unclear answer was cached")
            raw.command("QUIT")
            log = server.log()
            self.assertNotIn("<s@relay.ex>: ", log)
            self.assertIn("<s@relay.example>: Acceptable", log)
            self.assertIn("Rcpt cache hit", log)

            # An authenticated client's recipients in the relayed domain: each distinct one is
            # a callout, three a minute from one client network here.
            limited = self.start_relay_backup(
                primary, "CalloutsPerMinute=3\n",
                users=smtpd_e2e.hash_line(SENDER, smtpd_e2e.PASSWORD) + "\n")
            client = smtplib.SMTP("127.0.0.1", limited.port, local_hostname="client.example",
                                  timeout=20)
            client.ehlo("client.example")
            client.login(SENDER, smtpd_e2e.PASSWORD)
            client.mail(f"<{SENDER}>")
            for n in range(20):
                self.assertEqual(client.rcpt(f"<user{n}@relay.example>")[0], 250)
            client.quit()
            self.assertEqual(primary.connections(), 2 + 3 * 2)
            self.assertIn("Primary server callouts for 127.0.0.0/24 over the limit of 3 a minute",
                          limited.log())
        finally:
            primary.stop()

    def test_dravix_tags_a_sender_domain_listed_in_the_test_zone(self):
        dns = Dnsmasq([("listed.example.dbl.test", "127.0.1.2")])
        try:
            server = self.start(libraries=("vorlyn.so", "quorrel.so", "dravix.so"))
            server.write("vorlyn.ini", "[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\n"
                         f"Resolver=127.0.0.1:{dns.port}\nTimeoutMs=2000\nDBL=dbl.test\n")
            server.stop()
            server.restart()

            headers = ("From: Alice Example <alice@listed.example>\r\n"
                       "To: <demo@demo.example>\r\nSubject: Minutes\r\n"
                       "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n")
            answers, data = send_message(server.port, "<alice@listed.example>",
                                         ["<demo@demo.example>"], headers)
            self.assertEqual(answers["<demo@demo.example>"][0], 250)
            self.assertEqual(data[0], 250)
            headers = ("From: Bob Example <bob@clean.example>\r\n"
                       "To: <demo@demo.example>\r\nSubject: Agenda\r\n"
                       "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n")
            send_message(server.port, "<bob@clean.example>", ["<demo@demo.example>"], headers)

            messages = server.messages("demo@demo.example")
            self.assertEqual(len(messages), 2)
            listed = [m for m in messages if "alice@listed.example" in m]
            clean = [m for m in messages if "bob@clean.example" in m]
            self.assertIn("X-BLOCKED: Blocked by dbl.test", listed[0])
            self.assertNotIn("X-BLOCKED", clean[0])
            self.assertIn("Spamhaus DBL hits", server.stats())
        finally:
            dns.stop()


def main():
    global smtpd_e2e, SCRIPTED_PRIMARY
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--smtpd-tests", required=True)
    parser.add_argument("--scripted-primary", required=True)
    args, rest = parser.parse_known_args()
    sys.path.insert(0, args.smtpd_tests)
    import smtpd_e2e_test
    smtpd_e2e = smtpd_e2e_test
    smtpd_e2e.SERVER = os.path.abspath(args.server)
    smtpd_e2e.LIBDIR = os.path.abspath(args.libdir)
    SCRIPTED_PRIMARY = os.path.abspath(args.scripted_primary)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
