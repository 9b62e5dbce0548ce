#!/usr/bin/env python3
"""vorlyn-milter in front of a private Postfix on loopback, with the real plug-in.

The test client speaks to Postfix, as any client of the site would; Postfix hands each
session to vorlyn-milter over TCP (milter protocol 6). swaks' XCLIENT lets one test client
speak as any client address (smtpd_authorized_xclient_hosts = 127.0.0.1). Blocklist answers
come from dnsmasq on loopback; nothing leaves the machine (default_transport = error; the
virtual domain demo.example delivers into Maildirs under the instance).

Run by ctest: milter_postfix_e2e_test.py --milter PATH/vorlyn-milter --libdir PATH/lib
              --postfix PATH/tests/postfix --addons-tests PATH/tests/e2e
Exits 77 (skipped) where no private Postfix can run (no package, not root).
"""
import argparse
import glob
import grp
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

MILTER = None
LIBDIR = None
postfix = None  # tests/postfix/postfix_instance.py
addons = None   # tests/e2e/addons_smtpd_e2e_test.py: its Dnsmasq

OWN_ADDRESS = "11.22.33.44"
LISTED_CLIENT = "45.33.10.7"    # SBL-listed in the test zone
LISTED_SUBMITTER = "45.33.10.17"  # SBL-listed too, for an authenticated session
CLEAN_CLIENT = "45.33.10.8"
XBL_CLIENT = "45.33.10.9"       # XBL-listed in the test zone
MERCURY_INI = f"""[MERCURY]
LogLevel: 20

[DOMAINS]
demo.example: demo.example
own: [{OWN_ADDRESS}]
"""


class Milter:
    """vorlyn-milter in a working folder of its own, listening on a free loopback port."""

    def __init__(self, daemons="Vorlyn=vorlyn.so;1110010", vorlyn_ini="", milter_ini="",
                 libraries=("vorlyn.so", "quorrel.so", "dravix.so"), listen="inet:0@127.0.0.1",
                 signatures=""):
        """signatures: the plug-in's subject filter (smtpspam.sig), one per line."""
        self.dir = tempfile.mkdtemp(prefix="vorlyn-milter-")
        os.chmod(self.dir, 0o755)
        for lib in libraries:
            shutil.copy(os.path.join(LIBDIR, lib), self.dir)
        self.write("MERCURY.INI", MERCURY_INI)
        self.write("daemon.ini", f"[Daemons]\n{daemons}\n")
        self.write("vorlyn.ini", vorlyn_ini)
        if signatures:
            self.write("smtpspam.sig", signatures)
        self.write("milter.ini", f"[Milter]\nListen={listen}\nLogToStderr=0\n"
                   "StatsInterval=1\n" + milter_ini)
        self.process = None
        self.start()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def start(self):
        ports = os.path.join(self.dir, "vorlyn-milter.ports")
        if os.path.exists(ports):
            os.unlink(ports)
        self.output = open(os.path.join(self.dir, "output.txt"), "ab")
        self.process = subprocess.Popen([MILTER, "--workdir", self.dir],
                                        stdout=self.output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            text = self.read("vorlyn-milter.ports").strip()
            if text:
                self.address = text          # inet:PORT@127.0.0.1 or unix:PATH
                if text.startswith("inet:"):
                    self.port = int(text.split(":")[1].split("@")[0])
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("vorlyn-milter did not start:\n" + self.read("vorlyn-milter.log"))

    def postfix_address(self):
        if self.address.startswith("unix:"):
            return self.address
        return f"inet:127.0.0.1:{self.port}"

    def stop(self):
        """SIGTERM; the seconds it took to end."""
        if self.process.poll() is not None:
            return 0.0
        start = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        return time.monotonic() - start

    def cleanup(self):
        """Stops the milter; its exit status and output (a sanitizer's report) when it did
        not end cleanly, else None."""
        self.stop()
        self.output.close()
        failure = None
        if self.process.returncode != 0:
            failure = (f"vorlyn-milter ended with {self.process.returncode}:\n" +
                       self.read("output.txt")[-6000:])
        if os.environ.get("MILTER_TEST_DUMP"):
            print("--- sessions ---\n" + self.sessions() + "--- log ---\n" + self.log())
        shutil.rmtree(self.dir, ignore_errors=True)

    def sessions(self, expect=None, timeout=10):
        """The session log; with expect, waits until it holds that text (a session's lines
        are written when it ends, which may be just after the client saw its last reply)."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.read("sessions.log")
            if expect is None or expect in text or time.monotonic() > deadline:
                return text
            time.sleep(0.05)

    def log(self):
        return self.read("vorlyn-milter.log")

    def stats(self, wait_for=None):
        deadline = time.monotonic() + 5
        while True:
            text = self.read("vorlyn-milter.stats")
            if wait_for is None or re.search(wait_for, text) or time.monotonic() > deadline:
                return text
            time.sleep(0.1)


def swaks(port, *args, client=None):
    command = ["swaks", "--server", f"127.0.0.1:{port}", "--timeout", "20",
               "--helo", "client.example.org"]
    if client:
        command += ["--xclient-addr", client, "--xclient-name", "[UNAVAILABLE]"]
    result = subprocess.run(command + list(args), capture_output=True, text=True, timeout=60)
    return result.stdout + result.stderr


class Raw:
    """A plain SMTP client on a socket, speaking as client_address through XCLIENT."""

    def __init__(self, port, client_address=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buffer = b""
        self.banner = self.reply()
        if client_address and self.banner.startswith("220"):
            self.command("EHLO raw.example.org")
            self.banner = self.command(f"XCLIENT ADDR={client_address} NAME=[UNAVAILABLE]")

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def reply(self):
        """The next whole reply (all its lines), "" when the server closed."""
        lines = []
        while True:
            while b"\r\n" not in self.buffer:
                try:
                    chunk = self.sock.recv(65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    return "\n".join(lines)
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            text = line.decode(errors="replace")
            lines.append(text)
            if len(text) < 4 or text[3] != "-":
                return "\n".join(lines)

    def command(self, text):
        self.send(text + "\r\n")
        return self.reply()

    def close(self):
        self.sock.close()


class MilterPostfixTest(unittest.TestCase):
    """One Postfix for the class; each test starts its own milter and points Postfix at it
    (postfix reload), since the milter's settings differ between tests."""

    @classmethod
    def setUpClass(cls):
        cls.dns = addons.Dnsmasq([
            (".".join(reversed(LISTED_CLIENT.split("."))) + ".zen.test", "127.0.0.2"),
            (".".join(reversed(LISTED_SUBMITTER.split("."))) + ".zen.test", "127.0.0.2"),
            (".".join(reversed(XBL_CLIENT.split("."))) + ".zen.test", "127.0.0.4"),
            ("listed.example.dbl.test", "127.0.1.2")])
        cls.milter_port = postfix.free_port()
        cls.pf = postfix.PostfixInstance(
            main_cf=cls.postfix_settings(f"inet:127.0.0.1:{cls.milter_port}"),
            master_cf=["virtual   unix  -       n       n       -       -       virtual"])
        try:
            cls.pf.write_config()
            cls.mail = os.path.join(cls.pf.root, "mail")
            os.makedirs(cls.mail, exist_ok=True)
            nobody = pwd.getpwnam("nobody")
            os.chown(cls.mail, nobody.pw_uid, nobody.pw_gid)
            cls.pf.main_cf.update({"virtual_mailbox_base": cls.mail,
                                   "virtual_uid_maps": f"static:{nobody.pw_uid}",
                                   "virtual_gid_maps": f"static:{nobody.pw_gid}"})
            cls.pf.start()
        except Exception:
            cls.dns.stop()
            raise

    @staticmethod
    def postfix_settings(milter):
        return {
            "smtpd_milters": milter,
            "milter_protocol": "6",
            "milter_default_action": "tempfail",
            "virtual_mailbox_domains": "demo.example",
            "virtual_mailbox_maps": "inline:{demo@demo.example=demo.example/demo/,"
                                    " other@demo.example=demo.example/other/,"
                                    " postmaster@demo.example=demo.example/postmaster/}",
            "virtual_transport": "virtual",
            "smtpd_authorized_xclient_hosts": "127.0.0.1",
            # SASL on (Cyrus, without mechanisms of its own): XCLIENT LOGIN then names an
            # authenticated client, which Postfix reports in {auth_authen}.
            "smtpd_sasl_auth_enable": "yes",
            "mynetworks": "127.0.0.1/32",
            "smtpd_relay_restrictions": "permit_mynetworks, reject_unauth_destination",
        }

    @classmethod
    def tearDownClass(cls):
        cls.pf.close()
        cls.dns.stop()

    def setUp(self):
        self.milters = []

    def tearDown(self):
        failures = [f for f in (m.cleanup() for m in self.milters) if f]
        self.assertEqual(failures, [])

    def start_milter(self, **kwargs):
        kwargs.setdefault("vorlyn_ini", "[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\n"
                          f"DBL=dbl.test\nResolver=127.0.0.1:{self.dns.port}\nTimeoutMs=2000\n")
        milter = Milter(**kwargs)
        self.milters.append(milter)
        self.pf.main_cf["smtpd_milters"] = milter.postfix_address()
        self.pf.write_config()
        self.pf._postfix("reload")
        # The reload reaches new smtpd processes; wait until a session reaches this milter.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            out = swaks(self.pf.port, "--quit-after", "HELO")
            if "connect from" in milter.sessions("connect from", timeout=1):
                return milter
            time.sleep(0.2)
        self.fail("Postfix does not reach the milter:\n" + out + self.pf.log()[-3000:])

    def assertLogged(self, milter, text):
        self.assertIn(text, milter.sessions(text))

    def maildir(self, user):
        files = sorted(glob.glob(os.path.join(self.mail, "demo.example", user, "new", "*")))
        out = []
        for name in files:
            with open(name, errors="replace") as f:
                out.append(f.read())
        return out

    def wait_for_mail(self, user, count, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.maildir(user)
            if len(got) >= count:
                return got
            time.sleep(0.1)
        self.fail(f"{count} messages for {user} did not arrive:\n" + self.pf.log()[-3000:])

    # ---- reload and the configuration check ----------------------------------------------

    def hangup(self, milter, expected):
        """SIGHUP, then waits until the log has one more line with expected."""
        before = milter.log().count(expected)
        milter.process.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 10
        while milter.log().count(expected) <= before:
            self.assertLess(time.monotonic(), deadline, "no " + expected + ":\n" + milter.log())
            time.sleep(0.02)
        self.assertIsNone(milter.process.poll(), "the milter ended on SIGHUP")

    def subject_message(self, client, subject):
        """One message from client, greeted in lower case so that the subject check runs; the
        reply to its end of data (or the first refusal)."""
        raw = Raw(self.pf.port, client)
        try:
            for command in ("ehlo mail.client.example", "MAIL FROM:<a@sender.example>",
                            "RCPT TO:<demo@demo.example>", "DATA"):
                answer = raw.command(command)
                if answer[:1] not in ("2", "3"):
                    return answer
            return raw.command(f"From: <a@sender.example>\r\nSubject: {subject}\r\n\r\nHi.\r\n.")
        finally:
            raw.close()

    def test_sighup_reloads_the_plugin_mid_session_and_refuses_a_broken_folder(self):
        milter = self.start_milter()
        forged_client = "45.33.10.20"
        forged = Raw(self.pf.port, forged_client)
        self.assertEqual(forged.command(f"EHLO [{OWN_ADDRESS}]"),
                         "421 4.7.1 Rejected due to fraudulent greeting")
        forged.close()
        # A long session is in its message when the settings change.
        long = Raw(self.pf.port, CLEAN_CLIENT)
        for command in ("ehlo mail.client.example", "MAIL FROM:<a@sender.example>",
                        "RCPT TO:<demo@demo.example>", "DATA"):
            self.assertIn(long.command(command)[:1], ("2", "3"), command)
        long.send("From: <a@sender.example>\r\nSubject: quarterly report\r\n")
        self.assertTrue(self.subject_message("45.33.10.11", "Cheap pills today").startswith("250"))
        milter.write("smtpspam.sig", "Cheap pills\r\n")
        self.hangup(milter, "vorlyn-milter: settings reloaded")
        refused = self.subject_message("45.33.10.12", "Cheap pills today")
        self.assertFalse(refused.startswith("250"), refused)
        self.assertTrue(long.command("\r\nStill here.\r\n.").startswith("250"))
        long.close()
        again = Raw(self.pf.port, forged_client)  # the blacklist made before the reload
        self.assertTrue(again.banner.startswith("421 "), again.banner)
        again.close()
        # A typo: the whole reload is refused, and the signature file it came with too.
        milter.write("vorlyn.ini", milter.read("vorlyn.ini") + "IPZon=zen.example\n")
        milter.write("smtpspam.sig", "Other words\r\n")
        self.hangup(milter, "reload refused")
        self.assertIn("vorlyn-milter: vorlyn.ini: [DNSBL] IPZon: unknown key", milter.log())
        self.assertTrue(self.subject_message("45.33.10.13", "Other words").startswith("250"))
        refused = self.subject_message("45.33.10.14", "Cheap pills again")
        self.assertFalse(refused.startswith("250"), refused)

    def test_check_names_unknown_keys_and_passes_a_clean_folder(self):
        milter = Milter(milter_ini="Listne=inet:0@127.0.0.1\n",
                        vorlyn_ini="[DNSBL]\nIPZon=zen.test\n")
        self.milters.append(milter)
        out = subprocess.run([MILTER, "--check", "--workdir", milter.dir], capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(out.returncode, 1, out.stdout)
        self.assertIn("problem: milter.ini: [Milter] Listne: unknown key", out.stdout)
        self.assertIn("problem: vorlyn.ini: [DNSBL] IPZon: unknown key", out.stdout)
        self.assertIn("vorlyn-milter: milter.ini: [Milter] Listne: unknown key", milter.log())
        milter.write("milter.ini", "[Milter]\nListen=inet:0@127.0.0.1\n")
        milter.write("vorlyn.ini", "[DNSBL]\nIPZone=zen.test\n")
        out = subprocess.run([MILTER, "--check", "--workdir", milter.dir], capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stdout)
        version = subprocess.run([MILTER, "--version"], capture_output=True, text=True)
        self.assertRegex(version.stdout, r"^vorlyn-milter \d+\.\d+")

    # ---- scenarios ---------------------------------------------------------------------

    def test_clean_message_is_delivered_with_the_tag_header(self):
        milter = self.start_milter()
        before = len(self.maildir("demo"))
        out = swaks(self.pf.port, "--from", "demo@demo.example", "--to", "demo@demo.example",
                    client=CLEAN_CLIENT)
        self.assertIn("250 2.0.0 Ok: queued", out)
        messages = self.wait_for_mail("demo", before + 1)
        self.assertIn("X-Identical: From and Rcpt identical", messages[-1])
        sessions = milter.sessions("< MAIL FROM:<demo@demo.example>")
        self.assertIn(f"connect from {CLEAN_CLIENT} to port {self.pf.port}", sessions)
        self.assertIn("< EHLO client.example.org", sessions)
        self.assertIn("< MAIL FROM:<demo@demo.example>", sessions)

    def send_over(self, raw, sender, subject, reset=False):
        """One transaction to demo@demo.example on raw's session; with reset, RSET after
        RCPT TO instead of the data."""
        self.assertTrue(raw.command(f"MAIL FROM:<{sender}>").startswith("250"))
        self.assertTrue(raw.command("RCPT TO:<demo@demo.example>").startswith("250"))
        if reset:
            self.assertTrue(raw.command("RSET").startswith("250"))
            return
        self.assertTrue(raw.command("DATA").startswith("354"))
        reply = raw.command(f"From: <{sender}>\r\nTo: <demo@demo.example>\r\n"
                            f"Subject: {subject}\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                            "\r\nHello.\r\n.")
        self.assertTrue(reply.startswith("250"), reply)

    def heads_by_subject(self, messages, prefix):
        """The header sections of the messages whose subject begins with prefix, by the
        number after it."""
        found = {}
        for message in messages:
            match = re.search(rf"^Subject: {prefix} (\d+)$", message, re.M)
            if match:
                found[int(match.group(1))] = message.split("\n\n", 1)[0]
        return [found[n] for n in sorted(found)]

    def test_messages_on_one_connection_each_start_without_the_last_ones_findings(self):
        # A relay's messages over one session: a DBL-listed sender, a sender writing to
        # itself, a clean one; then identical addresses given up with RSET (the milter's
        # abort) before a clean message. The same for an XBL-listed client, whose listing
        # tags every message. With the tracker and without it.
        ini = ("[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\nDBL=dbl.test\nXBL=xbl.test\n"
               f"Resolver=127.0.0.1:{self.dns.port}\nTimeoutMs=2000\n")
        for libraries in (("vorlyn.so", "quorrel.so", "dravix.so"), ("vorlyn.so", "dravix.so")):
            with self.subTest(libraries=libraries):
                milter = self.start_milter(libraries=libraries, vorlyn_ini=ini)
                run = len(self.milters)
                before = len(self.maildir("demo"))
                raw = Raw(self.pf.port, CLEAN_CLIENT)
                self.assertTrue(raw.command("EHLO relay.example.org").startswith("250"))
                self.send_over(raw, "x@listed.example", f"run{run} 1")
                self.send_over(raw, "demo@demo.example", f"run{run} 2")
                self.send_over(raw, "bob@clean.example", f"run{run} 3")
                self.send_over(raw, "demo@demo.example", "", reset=True)
                self.send_over(raw, "carol@clean.example", f"run{run} 4")
                raw.command("QUIT")
                raw.close()
                listed = Raw(self.pf.port, XBL_CLIENT)
                self.assertTrue(listed.command("EHLO relay.example.org").startswith("250"))
                self.send_over(listed, "bob@clean.example", f"xbl{run} 1")
                self.send_over(listed, "carol@clean.example", f"xbl{run} 2")
                listed.command("QUIT")
                listed.close()

                messages = self.wait_for_mail("demo", before + 6)
                heads = self.heads_by_subject(messages, f"run{run}")
                self.assertEqual(len(heads), 4, messages)
                self.assertIn("X-BLOCKED: Blocked by dbl.test", heads[0])
                self.assertNotIn("X-Identical", heads[0])
                self.assertNotIn("X-BLOCKED", heads[1])
                self.assertIn("X-Identical: From and Rcpt identical", heads[1])
                for head in heads[2:]:
                    self.assertNotIn("X-BLOCKED", head)
                    self.assertNotIn("X-Identical", head)
                xbl = self.heads_by_subject(messages, f"xbl{run}")
                self.assertEqual(len(xbl), 2, messages)
                for head in xbl:
                    self.assertIn("X-BLOCKED: Blocked by xbl.test", head)
                self.assertNotIn("blacklist", milter.sessions("closed"))

    def test_unix_socket_and_an_authenticated_sender(self):
        # The default listener; XCLIENT LOGIN makes Postfix report the client as authenticated.
        # The socket as the manual page sets it up: the mail server's group, 0660.
        milter = self.start_milter(listen="unix:vorlyn-milter.sock",
                                   milter_ini="SocketMode=0660\nSocketGroup=postfix\n")
        st = os.stat(milter.address[len("unix:"):])
        self.assertEqual((st.st_gid, st.st_mode & 0o777), (grp.getgrnam("postfix").gr_gid, 0o660))
        before = len(self.maildir("demo"))
        raw = Raw(self.pf.port)
        raw.command("EHLO client.example.org")
        raw.command(f"XCLIENT ADDR={CLEAN_CLIENT} NAME=[UNAVAILABLE] LOGIN=demo@demo.example")
        raw.command("EHLO client.example.org")
        self.assertTrue(raw.command("MAIL FROM:<demo@demo.example>").startswith("250"))
        self.assertTrue(raw.command("RCPT TO:<demo@demo.example>").startswith("250"))
        raw.command("DATA")
        self.assertIn("Ok: queued", raw.command("From: Demo <demo@demo.example>\r\n"
                                                "Subject: authenticated\r\n\r\nhi\r\n."))
        raw.command("QUIT")
        raw.close()
        messages = self.wait_for_mail("demo", before + 1)
        sessions = milter.sessions("- authenticated as demo@demo.example")
        self.assertIn("- authenticated as demo@demo.example", sessions)
        # The identical-address tag is for unauthenticated senders only.
        self.assertNotIn("X-Identical", messages[-1])
        self.assertNotIn("identical MAIL FROM and RCPT TO", sessions)
        # On a unix socket too, SIGTERM ends the milter within a second: timed by its own log
        # lines, since a sanitizer's exit adds its own second to the process's.
        milter.stop()
        log = milter.log()
        stamps = [re.search(r"^(\S+ \S+) .*vorlyn-milter: (Terminated, stopping|stopped)$",
                            line) for line in log.splitlines()]
        stamps = [time.mktime(time.strptime(m.group(1)[:19], "%Y-%m-%d %H:%M:%S")) +
                  float("0" + m.group(1)[19:]) for m in stamps if m]
        self.assertEqual(len(stamps), 2, log[-2000:])
        self.assertLess(stamps[1] - stamps[0], 1.0, log[-2000:])

    def test_listed_client_is_refused_at_its_greeting(self):
        milter = self.start_milter()
        out = swaks(self.pf.port, "--to", "demo@demo.example", client=LISTED_CLIENT)
        self.assertRegex(out, r"<\*\* 421 4\.\d\.\d .*")
        self.assertLogged(milter, "Spamhaus SBL")
        self.assertNotIn("queued", out)

    def test_forged_greeting_is_dropped_and_refused_at_the_next_connect(self):
        milter = self.start_milter()
        raw = Raw(self.pf.port, CLEAN_CLIENT)
        self.assertEqual(raw.command(f"EHLO [{OWN_ADDRESS}]"),
                         "421 4.7.1 Rejected due to fraudulent greeting")
        self.assertEqual(raw.reply(), "")  # Postfix closed the connection
        raw.close()
        again = Raw(self.pf.port, CLEAN_CLIENT)
        # What the milter README promises: Postfix answers a refusal at connect in its own words.
        self.assertEqual(again.banner, "421 postfix.test Service unavailable - try again later")
        again.close()
        self.assertLogged(milter, "E Host with forged greeting - connection terminated and host "
                                  "added to blacklist")
        # Another client is not affected.
        other = Raw(self.pf.port, "45.33.10.9")
        self.assertTrue(other.banner.startswith("220"), other.banner)
        other.close()

    def test_unknown_local_recipient_is_counted_by_the_plugin(self):
        milter = self.start_milter()
        out = swaks(self.pf.port, "--from", "sender@example.net", "--to", "nobody@demo.example",
                    client=CLEAN_CLIENT)
        self.assertIn("550 5.1.1", out)
        self.assertLogged(milter, "N Incrementing bad RCPT count.")

    def test_milter_down_with_tempfail_default_action_gives_451(self):
        milter = self.start_milter()
        took = milter.stop()
        self.assertLess(took, 1.5, "SIGTERM must end the milter within a second")
        out = swaks(self.pf.port, "--to", "demo@demo.example", client=CLEAN_CLIENT)
        self.assertRegex(out, r"<\*\* 451 4\.7\.1")

    def test_five_premature_closes_then_the_client_is_refused(self):
        milter = self.start_milter(daemons="Vorlyn=vorlyn.so;1110011")
        client = "45.33.10.20"
        for _ in range(5):
            raw = Raw(self.pf.port, client)
            self.assertTrue(raw.banner.startswith("220"), raw.banner)
            raw.command("QUIT")
            raw.close()
        raw = Raw(self.pf.port, client)
        self.assertTrue(raw.banner.startswith("421"), raw.banner)
        raw.close()
        sessions = milter.sessions("E Host appears to be hostile or broken")
        self.assertEqual(sessions.count("Connection was ended prematurely - watchlist updated."),
                         5)
        # Refused from now on: by the plug-in's own blacklist.
        raw = Raw(self.pf.port, client)
        self.assertTrue(raw.banner.startswith("421"), raw.banner)
        raw.close()
        self.assertLogged(milter, "E Host appears to be hostile or broken")

    def test_observe_mode_logs_and_counts_but_refuses_nothing(self):
        # The milter's Observe key and the plug-in's [Rules] both observe inside the plug-in:
        # the tracker lists nobody, and the client's next connection is only logged.
        dnsbl = ("[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\nDBL=dbl.test\n"
                 f"Resolver=127.0.0.1:{self.dns.port}\nTimeoutMs=2000\n")
        for how, kwargs in (("Observe=1", {"milter_ini": "Observe=1\n"}),
                            ("ForgedGreeting=observe",
                             {"vorlyn_ini": dnsbl + "[Rules]\nForgedGreeting=observe\n"})):
            with self.subTest(how=how):
                milter = self.start_milter(**kwargs)
                before = len(self.maildir("demo"))
                for attempt in range(2):
                    raw = Raw(self.pf.port, CLEAN_CLIENT)
                    self.assertTrue(raw.banner.startswith("220"), (attempt, raw.banner))
                    self.assertTrue(raw.command(f"EHLO [{OWN_ADDRESS}]").startswith("250"))
                    raw.command("MAIL FROM:<demo@demo.example>")
                    raw.command("RCPT TO:<demo@demo.example>")
                    raw.command("DATA")
                    self.assertIn("Ok: queued", raw.command("From: Demo <demo@demo.example>\r\n"
                                                            "Subject: observed\r\n\r\nhello\r\n."))
                    raw.command("QUIT")
                    raw.close()
                messages = self.wait_for_mail("demo", before + 2)
                self.assertIn("X-Identical: From and Rcpt identical", messages[-1])
                self.assertLogged(milter, "N would be refused: blacklisted by ForgedGreeting at ")
                sessions = milter.sessions()
                self.assertEqual(sessions.count(
                    "N observe: ForgedGreeting verdict -2 carried out as continue: 551 Rejected "
                    "due to fraudulent greeting"), 2)
                self.assertNotIn("observe: verdict", sessions)  # the milter saw no refusal
                self.assertRegex(milter.stats(r"Observed refusals: ForgedGreeting = 2"),
                                 r"Observed refusals: ForgedGreeting = 2")
                self.assertNotRegex(milter.stats(), r"Blacklisted IP addresses \(VORLYN list\) = [1-9]")

    def test_mode_observe_delivers_a_session_five_rules_would_refuse(self):
        # SBL-listed, greeting with the server's own address, an unknown local sender writing
        # to itself (same local part, and an unknown recipient), and a message with the strong
        # spam indicators (an empty Subject and more triggers).
        ini = ("[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\nDBL=dbl.test\n"
               f"Resolver=127.0.0.1:{self.dns.port}\nTimeoutMs=2000\n[Rules]\nMode=observe\n")
        milter = self.start_milter(vorlyn_ini=ini)
        before = len(self.maildir("demo"))
        raw = Raw(self.pf.port, LISTED_CLIENT)
        self.assertTrue(raw.banner.startswith("220"), raw.banner)
        self.assertTrue(raw.command(f"EHLO [{OWN_ADDRESS}]").startswith("250"))
        self.assertTrue(raw.command("MAIL FROM:<nobody@demo.example>").startswith("250"))
        raw.command("RCPT TO:<nobody@demo.example>")
        raw.command("RCPT TO:<demo@demo.example>")
        raw.command("DATA")
        self.assertIn("Ok: queued", raw.command("From: Demo <demo@demo.example>\r\n"
                                                "Subject: \r\n\r\nhello\r\n."))
        raw.command("QUIT")
        raw.close()
        self.wait_for_mail("demo", before + 1)
        sessions = milter.sessions("StrongSpam verdict")
        observed = re.findall(r"N observe: (\w+) verdict", sessions)
        self.assertEqual(observed, ["SblAtGreeting", "ForgedGreeting", "SameLocalPart",
                                    "BadRecipients", "StrongSpam"], sessions[-3000:])
        self.assertNotIn("observe: verdict", sessions)

    def test_refusals_at_the_first_rcpt_spare_postmaster_and_authenticated_clients(self):
        ini = ("[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\nDBL=dbl.test\n"
               f"Resolver=127.0.0.1:{self.dns.port}\nTimeoutMs=2000\n"
               f"[Rules]\nEnforceAt=recipient\nSubmissionPorts=587, 2525, {self.pf.port}\n")
        milter = self.start_milter(vorlyn_ini=ini)
        before = len(self.maildir("demo"))
        # Mail to postmaster alone is delivered.
        raw = Raw(self.pf.port, LISTED_CLIENT)
        self.assertTrue(raw.command("EHLO client.example.org").startswith("250"))
        self.assertTrue(raw.command("MAIL FROM:<someone@example.net>").startswith("250"))
        accepted = raw.command("RCPT TO:<postmaster@demo.example>")
        self.assertTrue(accepted.startswith("250"), accepted)
        raw.command("DATA")
        self.assertIn("Ok: queued", raw.command("From: <someone@example.net>\r\n"
                                                "Subject: listed?\r\n\r\nhi\r\n."))
        raw.command("QUIT")
        raw.close()
        self.wait_for_mail("postmaster", 1)
        self.assertLogged(milter, "N Recipient is an exception - accepted.")
        # Another recipient in the same transaction gets the SBL reply at RCPT TO.
        raw = Raw(self.pf.port, LISTED_CLIENT)
        self.assertTrue(raw.command("EHLO client.example.org").startswith("250"))
        self.assertTrue(raw.command("MAIL FROM:<someone@example.net>").startswith("250"))
        self.assertTrue(raw.command("RCPT TO:<postmaster@demo.example>").startswith("250"))
        refused = raw.command("RCPT TO:<demo@demo.example>")
        self.assertRegex(refused, r"^421 4\.\d\.\d Rejected, blocked by sbl\.spamhaus\.org")
        raw.close()
        self.assertLogged(milter, "N SblAtGreeting refusal at HELO kept for the first RCPT TO.")
        self.assertLogged(milter, "N SblAtGreeting refusal from HELO given at RCPT TO.")
        # An SBL-listed client that authenticates (XCLIENT LOGIN) is not refused.
        raw = Raw(self.pf.port)
        raw.command("EHLO client.example.org")
        raw.command(f"XCLIENT ADDR={LISTED_SUBMITTER} NAME=[UNAVAILABLE] LOGIN=demo@demo.example")
        self.assertTrue(raw.command("EHLO client.example.org").startswith("250"))
        self.assertTrue(raw.command("MAIL FROM:<demo@demo.example>").startswith("250"))
        self.assertTrue(raw.command("RCPT TO:<demo@demo.example>").startswith("250"))
        raw.command("DATA")
        self.assertIn("Ok: queued", raw.command("From: Demo <demo@demo.example>\r\n"
                                                "Subject: submitted\r\n\r\nhi\r\n."))
        raw.command("QUIT")
        raw.close()
        self.wait_for_mail("demo", before + 1)

    def test_hostile_clients_leave_the_milter_serving(self):
        """What one client of the mail server can throw at the milter: huge and many header
        lines, many recipients, pipelined commands, abrupt closes, many sessions at once."""
        milter = self.start_milter()
        client = "45.33.10.30"
        # 3,000 header lines, one of them folded to 60 KiB.
        raw = Raw(self.pf.port, client)
        raw.command("EHLO big.example.org")
        raw.command("MAIL FROM:<x@example.net>")
        raw.command("RCPT TO:<demo@demo.example>")
        self.assertTrue(raw.command("DATA").startswith("354"))
        body = "".join(f"X-Line-{i}: {'v' * 60}\r\n" for i in range(3000))
        body += "Subject: " + "\r\n ".join(["w" * 70] * 850) + "\r\n\r\nbody\r\n.\r\n"
        raw.send(body)
        self.assertRegex(raw.reply(), r"^(250|5\d\d) ")
        raw.command("QUIT")
        raw.close()
        # 500 recipients, pipelined in one write, half of them unknown.
        raw = Raw(self.pf.port, client)
        raw.command("EHLO many.example.org")
        rcpts = "".join(f"RCPT TO:<{'demo' if i % 2 else f'nobody{i}'}@demo.example>\r\n"
                        for i in range(500))
        raw.send("MAIL FROM:<x@example.net>\r\n" + rcpts + "DATA\r\n")
        replies = [raw.reply() for _ in range(502)]
        self.assertTrue(all(r for r in replies[:10]), replies[:10])
        raw.close()
        # Abrupt closes at every stage.
        for stop_after in ("", "EHLO a.example\r\n", "EHLO a.example\r\nMAIL FROM:<a@b.c>\r\n",
                           "EHLO a.example\r\nMAIL FROM:<a@b.c>\r\nRCPT TO:<demo@demo.example>"
                           "\r\nDATA\r\nSubject: half"):
            raw = Raw(self.pf.port, "45.33.10.31")
            raw.send(stop_after)
            raw.sock.shutdown(socket.SHUT_RDWR)
            raw.close()
        # 40 sessions at once, each sending a message.
        import concurrent.futures
        def one(i):
            # Each its own subject: one subject from many clients is what the plug-in's
            # subject watch list stops.
            return swaks(self.pf.port, "--from", "demo@demo.example", "--to",
                         "other@demo.example", "--header", f"Subject: note {i} of many",
                         client=f"45.33.11.{i + 1}")
        with concurrent.futures.ThreadPoolExecutor(max_workers=40) as pool:
            outs = list(pool.map(one, range(40)))
        queued = sum("Ok: queued" in o for o in outs)
        self.assertEqual(queued, 40, [o[-300:] for o in outs if "Ok: queued" not in o][:2])
        self.assertIsNone(milter.process.poll(), "the milter must still run")
        before = len(self.maildir("demo"))
        out = swaks(self.pf.port, "--from", "demo@demo.example", "--to", "demo@demo.example",
                    client=CLEAN_CLIENT)
        self.assertIn("250 2.0.0 Ok: queued", out)
        self.wait_for_mail("demo", before + 1)


    def test_an_idle_flood_leaves_room_for_the_mail_server_and_is_closed_after_timeout(self):
        """Any local user can reach a TCP listener: 60 connections that never say a word,
        against MaxConnections=20 and Timeout=3."""
        milter = self.start_milter(milter_ini="MaxConnections=20\nTimeout=3\n")
        flood = [socket.create_connection(("127.0.0.1", milter.port)) for _ in range(60)]
        started = time.monotonic()

        def closed_by_milter(sock):
            sock.setblocking(False)
            try:
                return sock.recv(1) == b""
            except BlockingIOError:
                return False
            except OSError:
                return True

        # Those beyond the bound are closed at once.
        deadline = started + 1
        while time.monotonic() < deadline and sum(map(closed_by_milter, flood)) < 40:
            time.sleep(0.05)
        self.assertGreaterEqual(sum(map(closed_by_milter, flood)), 40)
        # A second on, the silent ones give way to the mail server's connections.
        time.sleep(max(0, started + 1.2 - time.monotonic()))
        before = len(self.maildir("demo"))
        sent = time.monotonic()
        out = swaks(self.pf.port, "--from", "demo@demo.example", "--to", "demo@demo.example",
                    client=CLEAN_CLIENT)
        self.assertIn("250 2.0.0 Ok: queued", out)
        self.assertLess(time.monotonic() - sent, 3)
        self.assertIn(f"connect from {CLEAN_CLIENT}",
                      milter.sessions(f"connect from {CLEAN_CLIENT}"))
        # Every idle one is closed after the timeout (within the second the sweep takes).
        deadline = started + 3 + 2.5
        while time.monotonic() < deadline and not all(map(closed_by_milter, flood)):
            time.sleep(0.1)
        self.assertTrue(all(map(closed_by_milter, flood)))
        self.assertLess(time.monotonic() - started, 3 + 2.5)
        log = milter.log()
        self.assertIn("vorlyn-milter: MaxConnections=20 reached: 1 connection closed at once", log)
        self.assertIn("that had sent nothing closed to make room", log)
        self.assertIn("closed after 3 seconds without a byte either way (Timeout)", log)
        for sock in flood:
            sock.close()
        # After the flood, mail goes on.
        out = swaks(self.pf.port, "--from", "demo@demo.example", "--to", "demo@demo.example",
                    client=CLEAN_CLIENT)
        self.assertIn("250 2.0.0 Ok: queued", out)
        self.wait_for_mail("demo", before + 2)

    def test_padding_before_a_listed_subject_refuses_the_message(self):
        # The plug-in is handed 2,000 header fields: 2,001 junk ones before a listed Subject
        # once hid it, and Postfix queued the message.
        milter = self.start_milter(signatures="Cheap watches for you\n")
        subject = "Subject: Cheap watches for you"

        def send(client, fields):
            raw = Raw(self.pf.port, client)
            raw.command("EHLO client.example.org")
            # Sender and recipient alike: a trigger, so that the subject is judged.
            for command in ("MAIL FROM:<demo@demo.example>", "RCPT TO:<demo@demo.example>",
                            "DATA"):
                raw.command(command)
            raw.send("".join(field + "\r\n" for field in fields) + "\r\nhello\r\n.\r\n")
            reply = raw.reply()
            raw.close()
            return reply

        listed = send("45.33.10.40", [subject])
        self.assertTrue(listed.startswith("421"), listed)
        padded = send("45.33.10.41", [f"X-Pad: {i}" for i in range(2001)] + [subject])
        self.assertEqual(padded, "552 5.3.4 Too many header fields")
        # Postfix's own fields (Received and the like) come on top of the client's.
        self.assertRegex(milter.sessions("handed to the handlers"),
                         r"- 20\d\d header fields, 2000 handed to the handlers")
        self.assertRegex(milter.stats(r"too many header fields\) = 1"),
                         r"Messages refused \(too many header fields\) = 1")

    def test_blacklisting_is_shared_with_the_other_hosts_through_redis(self):
        # Without the tracker, a forged greeting puts the client on the milter's own list; with
        # [Sharing] that list goes to Redis, and a milter started later loads it.
        if not shutil.which("redis-server"):
            self.skipTest("redis-server is not installed")
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                        "tests", "redis"))
        from redis_instance import RedisInstance
        redis = RedisInstance()
        self.addCleanup(redis.cleanup)
        secret = os.path.join(redis.dir, "sharing.key")
        with open(secret, "wb") as f:
            f.write(b"milter-e2e-site-secret-0123456789abcdef")
        os.chmod(secret, 0o600)
        sharing = (f"[Sharing]\nRedis={redis.address}\nPrefix=milter:\nTimeout=500\n"
                   f"Secret_File={secret}\n")
        libraries = ("vorlyn.so", "velmar.so")
        first = self.start_milter(vorlyn_ini=sharing, libraries=libraries)
        self.assertIn("vorlyn-milter: short-term blacklist shared through Redis", first.log())
        client = "45.33.10.40"
        raw = Raw(self.pf.port, client)
        self.assertEqual(raw.command(f"EHLO [{OWN_ADDRESS}]"),
                         "421 4.7.1 Rejected due to fraudulent greeting")
        raw.close()
        deadline = time.monotonic() + 10
        # Each listing is stored signed: "<client>\t<written>\t<id>\t<hmac>".
        while not any(m.startswith(client.encode() + b"\t")
                      for m in redis.command("ZRANGE", "milter:hb", 0, -1)):
            self.assertLess(time.monotonic(), deadline, "the listing never reached Redis")
            time.sleep(0.05)
        first.stop()
        second = self.start_milter(vorlyn_ini=sharing, libraries=libraries,
                                   milter_ini="AdminListen=127.0.0.1:0\n")
        deadline = time.monotonic() + 10
        while "1 shared entries loaded" not in second.log():
            self.assertLess(time.monotonic(), deadline, "the second milter never loaded:\n" +
                            second.log()[-2000:])
            time.sleep(0.05)
        again = Raw(self.pf.port, client)
        self.assertTrue(again.banner.startswith("421"), again.banner)
        again.close()
        other = Raw(self.pf.port, "45.33.10.41")
        self.assertTrue(other.banner.startswith("220"), other.banner)
        other.close()
        self.assertIn("Connections refused (short-term blacklist) = 1",
                      second.stats(r"short-term blacklist\) = 1"))
        # /readyz waits for the link to Redis; /metrics shows it and the queue.
        import urllib.error
        import urllib.request
        where = second.read("admin.ports").strip()
        token = second.read("admin-token").strip()

        def ready():
            try:
                answer = urllib.request.urlopen(f"http://{where}/readyz", timeout=10)
                return answer.status, answer.read().decode()
            except urllib.error.HTTPError as e:
                return e.code, e.read().decode()
        status, text = ready()
        self.assertEqual((status, "ok sharing: connected to Redis" in text), (200, True), text)
        metrics = urllib.request.urlopen(urllib.request.Request(
            f"http://{where}/metrics", headers={"Authorization": f"Bearer {token}"}),
            timeout=10).read().decode()
        self.assertIn("\nvorlyn_sharing_link_up 1\n", metrics)
        self.assertIn("\nvorlyn_sharing_queue_depth 0\n", metrics)
        redis.stop()
        deadline = time.monotonic() + 15
        while True:
            status, text = ready()
            if status == 503:
                break
            self.assertLess(time.monotonic(), deadline, "still ready without Redis:\n" + text)
            time.sleep(0.1)
        self.assertIn("FAIL sharing: not connected to Redis", text)


    def test_admin_page_serves_the_statistics_to_the_token_only(self):
        import urllib.error
        import urllib.request
        milter = self.start_milter(milter_ini="AdminListen=127.0.0.1:0\n")
        swaks(self.pf.port, "--from", "demo@demo.example", "--to", "demo@demo.example",
              client=CLEAN_CLIENT)
        where = milter.read("admin.ports").strip()
        token = milter.read("admin-token").strip()
        self.assertTrue(where and token, milter.log()[-2000:])
        self.assertEqual(os.stat(os.path.join(milter.dir, "admin-token")).st_mode & 0o077, 0)
        request = urllib.request.Request(f"http://{where}/metrics",
                                         headers={"Authorization": f"Bearer {token}"})
        deadline = time.monotonic() + 10
        while True:
            text = urllib.request.urlopen(request, timeout=10).read().decode()
            if re.search(r"^vorlyn_milter_sessions_total [1-9]", text, re.M):
                break
            self.assertLess(time.monotonic(), deadline, text)
            time.sleep(0.2)
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(f"http://{where}/metrics", timeout=10)
        self.assertEqual(refused.exception.code, 403)
        self.assertIn("vorlyn-milter: admin page on http://", milter.log())
        self.assertIn("# TYPE vorlyn_decisions counter\n", text)
        # The health checks need no token.
        self.assertEqual(urllib.request.urlopen(f"http://{where}/healthz", timeout=10).read(),
                         b"ok\n")
        ready = urllib.request.urlopen(f"http://{where}/readyz", timeout=10).read().decode()
        self.assertTrue(ready.startswith("ready\n"), ready)
        self.assertIn("ok listening: listening on ", ready)
        self.assertIn("ok plug-in loaded: ", ready)
        # The plot's history is saved when the milter stops.
        milter.stop()
        self.assertTrue(milter.read("admin.history").startswith("vorlyn-history 1\n"),
                        milter.log()[-2000:])


def main():
    global MILTER, LIBDIR, postfix, addons
    parser = argparse.ArgumentParser()
    parser.add_argument("--milter", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--postfix", required=True)
    parser.add_argument("--addons-tests", required=True)
    args, rest = parser.parse_known_args()
    MILTER = os.path.abspath(args.milter)
    LIBDIR = os.path.abspath(args.libdir)
    sys.path.insert(0, args.postfix)
    sys.path.insert(0, args.addons_tests)
    import postfix_instance
    import addons_smtpd_e2e_test
    postfix = postfix_instance
    addons = addons_smtpd_e2e_test
    reason = postfix.missing_reason()
    if reason:
        print("skipped:", reason)
        return 77
    if not shutil.which("swaks"):
        print("skipped: swaks is not installed")
        return 77
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
