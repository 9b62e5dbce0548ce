#!/usr/bin/env python3
"""End-to-end tests of vorlyn-smtpd: each test starts the server on a free loopback port in a
fresh temporary folder with the real plug-in, and talks to it with real SMTP clients (Python's
smtplib, swaks, and a raw socket for malformed input).

Run by ctest: smtpd_e2e_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib
"""
import argparse
import base64
import concurrent.futures
import re
import glob
import json
import os
import resource
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process import ServerProcess  # noqa: E402

SERVER = None
LIBDIR = None

# MERCURY.INI: the demo domain, and a public address literal that is the server's own.
OWN_ADDRESS = "11.22.33.44"
MERCURY_INI = f"""[MERCURY]
LogLevel: 20

[DOMAINS]
demo.example: demo.example
own: [{OWN_ADDRESS}]
"""
USER = "demo@demo.example"
PASSWORD = "correct horse battery staple"


def hash_line(address, password):
    out = subprocess.run([SERVER, "--hash-password", address], input=password + "\n",
                         capture_output=True, text=True, check=True)
    return out.stdout.strip()


class Server(ServerProcess):
    """vorlyn-smtpd in a temporary folder with short time-outs, a user with a password and the
    server's own address literal; stop() ends it with SIGTERM."""

    _users = None  # the users file text, hashed once per run

    def __init__(self, libraries=("vorlyn.so", "quorrel.so"), daemons="Vorlyn=vorlyn.so;1110010",
                 settings=None, users=None, nofile=None):
        if Server._users is None:
            Server._users = hash_line(USER, PASSWORD) + "\npostmaster@demo.example:!\n"
        # No error delay unless a test asks for one: most tests make errors on purpose.
        values = {"CommandTimeout": "10", "DataTimeout": "10", "ShutdownTimeout": "2",
                  "StatsInterval": "1", "ErrorDelay": "0"}
        values.update(settings or {})
        self.clients = []
        super().__init__(SERVER, LIBDIR, settings=values, libraries=libraries, daemons=daemons,
                         users=users or Server._users, mercury=MERCURY_INI,
                         prefix="smtpd-e2e-", nofile=nofile)

    def cleanup(self):
        """Stops the server; its exit status and what it wrote to standard error when that
        is not 0 (a sanitizer's report, for one)."""
        for raw in self.clients:
            raw.close()
        status = self.stop()
        output = self.read("stderr.txt")
        shutil.rmtree(self.dir, ignore_errors=True)
        return status, output

    def messages(self, address):
        texts = []
        for path in self.maildir(address=address):
            with open(path, errors="replace") as f:
                texts.append(f.read())
        return texts

    def log(self):
        return self.read("smtpd.log")

    def sessions(self):
        return self.read("sessions.log")

    def stats(self):
        out = subprocess.run([SERVER, "--stats", "--workdir", self.dir], capture_output=True,
                             text=True)
        return out.stdout

    def smtp(self):
        return smtplib.SMTP("127.0.0.1", self.port, timeout=10)

    def raw(self, source="127.0.0.1"):
        raw = Raw(self.port, source)
        self.clients.append(raw)
        return raw

    def swaks(self, *args):
        return subprocess.run(["swaks", "--server", f"127.0.0.1:{self.port}", "--timeout", "10",
                               *args], capture_output=True, text=True, timeout=60)


class Raw:
    """A plain socket client for input no SMTP library sends."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10,
                                             source_address=(source, 0))
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                rest, self.buffer = self.buffer, b""
                return rest.decode(errors="replace") if rest else None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode(errors="replace")

    def reply(self):
        """The last line of a (multi-line) reply."""
        while True:
            line = self.line()
            if line is None or len(line) < 4 or line[3] != "-":
                return line

    def command(self, text):
        self.send(text.encode() + b"\r\n")
        return self.reply()

    def closed(self):
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


class ServerTest(unittest.TestCase):
    def start(self, **kwargs):
        server = Server(**kwargs)
        self.addCleanup(self._finish, server)
        return server

    def _finish(self, server):
        status, output = server.cleanup()
        self.assertEqual(status, 0, "the server's exit status; its output:\n" + output[-4000:])


class DeliveryTest(ServerTest):
    def test_clean_message_reaches_the_maildir_with_its_tag_header(self):
        server = self.start()
        with server.smtp() as client:
            # smtplib greets in lower case, which the plug-in finds suspicious: greet by hand.
            code, client.ehlo_resp = client.docmd("EHLO [127.0.0.1]")
            self.assertEqual(code, 250)
            client.does_esmtp = True
            client.sendmail(USER, [USER], "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                            "From: Demo <demo@demo.example>\r\nSubject: hello\r\n"
                            "X-Folded: one\r\n two\r\n\r\n.dot line\r\nbody\r\n")
        messages = server.messages(USER)
        self.assertEqual(len(messages), 1)
        message = messages[0]
        self.assertIn("Return-Path: <demo@demo.example>\n", message)
        self.assertIn("Received: from [127.0.0.1] ([127.0.0.1])", message)
        self.assertIn("X-Identical: From and Rcpt identical\n", message)
        # smtplib stuffed the dot; the server took it away again.
        self.assertIn("\n.dot line\nbody\n", message)
        self.assertNotIn("\r", message, "Maildir files have LF line ends")
        self.assertEqual(glob.glob(os.path.join(server.dir, "mail/demo.example/demo/tmp/*")), [])
        sessions = server.sessions()
        self.assertIn("N Numeric host found - tagging message.", sessions)
        self.assertIn("E Message has identical MAIL FROM and RCPT TO - tagged", sessions)

    def test_swaks_session_with_auth_is_delivered(self):
        server = self.start()
        result = server.swaks("--from", "alice@example.org", "--to", USER, "--auth", "PLAIN",
                              "--auth-user", USER, "--auth-password", PASSWORD)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("235 2.7.0 Authentication successful", result.stdout)
        self.assertEqual(len(server.maildir(address=USER)), 1)
        self.assertIn("with ESMTPA", server.messages(USER)[0])
        self.assertNotIn(PASSWORD, server.sessions() + server.log())
        self.assertNotIn(base64.b64encode(f"\0{USER}\0{PASSWORD}".encode()).decode(),
                         server.sessions() + server.log())

    def test_foreign_recipients_need_auth_and_go_to_the_outbound_maildir(self):
        server = self.start()
        with server.smtp() as client:
            client.ehlo("client.example.org")
            client.mail("alice@example.org")
            self.assertEqual(client.rcpt("bob@example.net")[0], 554)
            client.rset()
            client.login(USER, PASSWORD)
            client.sendmail(USER, ["bob@example.net", USER], "Subject: out\r\n\r\nhi\r\n")
        outbound = glob.glob(os.path.join(server.dir, "mail/outbound/new/*"))
        self.assertEqual(len(outbound), 1)
        with open(outbound[0]) as f:
            self.assertIn("X-Envelope-To: <bob@example.net>", f.read())
        self.assertEqual(len(server.maildir(address=USER)), 1)

    def test_unknown_local_recipient_is_refused_and_counted(self):
        server = self.start()
        with server.smtp() as client:
            client.ehlo("client.example.org")
            client.mail("alice@example.org")
            code, text = client.rcpt("nobody@demo.example")
            self.assertEqual(code, 550)
            self.assertEqual(client.rcpt(USER)[0], 250)
        self.assertIn("N Incrementing bad RCPT count.", server.sessions())

    def test_thousands_of_pipelined_recipients_get_452_past_the_limit(self):
        server = self.start()
        raw = server.raw()
        self.assertTrue(raw.reply().startswith("220"))
        raw.command("EHLO client.example.org")
        raw.command("MAIL FROM:<alice@example.org>")
        raw.send(f"RCPT TO:<{USER}>\r\n".encode() * 2000)
        replies = [raw.reply()[:3] for _ in range(2000)]
        self.assertEqual(replies.count("250"), 100)
        self.assertEqual(replies.count("452"), 1900)
        self.assertEqual(raw.command("DATA")[:3], "354")
        raw.send(b"Subject: many\r\n\r\nx\r\n.\r\n")
        self.assertTrue(raw.reply().startswith("250 2.0.0 OK"))
        self.assertEqual(len(server.maildir(address=USER)), 1, "one copy for the repeated recipient")


class EnhancedCodeTest(ServerTest):
    def test_replies_carry_enhanced_codes_except_the_banner_and_greeting(self):
        server = self.start()
        with server.smtp() as client:
            code, text = client.ehlo("client.example.org")
            self.assertEqual(code, 250)
            self.assertFalse(text.startswith(b"2."), text)
            self.assertTrue(client.has_extn("enhancedstatuscodes"))
            self.assertEqual(client.mail("alice@example.org"), (250, b"2.1.0 OK"))
            self.assertEqual(client.rcpt("nobody@demo.example"), (550, b"5.1.1 No such user here"))
            self.assertEqual(client.rcpt("bob@example.net"), (554, b"5.7.1 Relay access denied"))
            self.assertEqual(client.rcpt(USER), (250, b"2.1.5 OK"))
            self.assertEqual(client.noop(), (250, b"2.0.0 OK"))
        self.assertIn("> 550 5.1.1 No such user here", server.sessions())
        self.assertIn("> 220 ", server.sessions())
        self.assertNotIn("> 220 2.", server.sessions())


class VerdictTest(ServerTest):
    def test_forged_greeting_is_dropped_and_the_client_refused_at_its_next_connect(self):
        server = self.start()
        raw = server.raw()
        self.assertTrue(raw.reply().startswith("220"))
        self.assertEqual(raw.command(f"EHLO [{OWN_ADDRESS}]"),
                         "551 Rejected due to fraudulent greeting")
        self.assertTrue(raw.closed())
        raw.close()
        # The tracker blacklisted the client: the plug-in refuses the connect, no banner.
        again = server.raw()
        self.assertTrue(again.reply().startswith("554 "))
        self.assertTrue(again.closed())
        again.close()
        self.assertIn("E Host with forged greeting - connection terminated and host added to "
                      "blacklist", server.sessions())
        # Both are decisions: the drop that the tracker's listing came with (flagged "b"),
        # then the plug-in's drop at connect.
        decisions = [line.split("\t") for line in server.read("decisions.log").splitlines()]
        self.assertEqual([(d[3], d[4], d[5]) for d in decisions],
                         [("drop", "b", "helo"), ("drop", "-", "connect")])
        self.assertIn("[ref ", server.sessions())

    def test_without_the_tracker_verdict_minus_3_uses_the_hosts_blacklist(self):
        server = self.start(libraries=("vorlyn.so",))
        raw = server.raw()
        raw.reply()
        self.assertEqual(raw.command(f"EHLO [{OWN_ADDRESS}]"),
                         "551 Rejected due to fraudulent greeting")
        self.assertTrue(raw.closed())
        raw.close()
        again = server.raw()
        self.assertTrue(again.reply().startswith("421 "))
        again.close()
        self.assertIn("put on the short-term blacklist", server.log())

    def test_observe_mode_logs_and_counts_but_refuses_nothing(self):
        # The host's Observe key and the plug-in's [Rules] both observe inside the plug-in:
        # nothing is blacklisted (with the tracker the verdict would be -2 and the tracker
        # would refuse the next connect; without it -3 asks the host to list the client), and
        # the next connection is only logged as the refusal it would have been.
        for how, settings, ini in (("Observe=1", {"Observe": "1"}, None),
                                   ("ForgedGreeting=observe", {},
                                    "[Rules]\nForgedGreeting=observe\n")):
            for libraries, verdict in ((("vorlyn.so", "quorrel.so"), -2), (("vorlyn.so",), -3)):
                with self.subTest(how=how, libraries=libraries):
                    server = self.start(settings=settings, libraries=libraries)
                    if ini:
                        server.write("vorlyn.ini", ini)
                        server.stop()
                        server.restart()
                    for attempt in range(2):
                        raw = server.raw()
                        self.assertTrue(raw.reply().startswith("220 "), attempt)
                        self.assertTrue(raw.command(f"EHLO [{OWN_ADDRESS}]").startswith("250 "))
                        self.assertTrue(raw.command(f"MAIL FROM:<{USER}>").startswith("250 "))
                        self.assertTrue(raw.command(f"RCPT TO:<{USER}>").startswith("250 "))
                        self.assertTrue(raw.command("DATA").startswith("354 "))
                        self.assertTrue(raw.command("Subject: observed\r\n\r\nhello\r\n.")
                                        .startswith("250 "))
                        raw.command("QUIT")
                        raw.close()
                    messages = server.messages(USER)
                    self.assertEqual(len(messages), 2)
                    for message in messages:  # tag headers are still added
                        self.assertIn("X-Identical: From and Rcpt identical\n", message)
                    sessions = server.sessions()
                    self.assertEqual(sessions.count(
                        f"N observe: ForgedGreeting verdict {verdict} carried out as continue: "
                        "551 Rejected due to fraudulent greeting"), 2)
                    self.assertEqual(sessions.count(
                        "N would be refused: blacklisted by ForgedGreeting at "), 1)
                    self.assertNotIn("Connection refused", sessions)
                    self.assertIn("observe: ForgedGreeting verdict", server.log())
                    self.assertNotIn("put on the short-term blacklist", server.log())
                    self.assertEqual(server.stop(), 0)
                    stats = server.stats()
                    self.assertIn("Observed refusals: ForgedGreeting = 2", stats)
                    self.assertIn("Observed: connections the blacklist would have refused = 1",
                                  stats)
                    self.assertNotRegex(stats, r"Blacklisted IP addresses \(VORLYN list\) = [1-9]")
                    self.assertNotRegex(stats, r"Observed drops[^=]*= [1-9]")
                    self.assertIn("Messages accepted = 2", stats)

    def test_mode_observe_delivers_a_session_five_rules_would_refuse(self):
        # A forged greeting, an unknown local sender writing to itself (a bad sender, the same
        # local part, an unknown recipient), a known recipient, and an empty Subject with
        # those triggers: each rule logs its line, and the message is delivered.
        server = self.start()
        server.write("vorlyn.ini", "[Rules]\nMode=observe\n")
        server.stop()
        server.restart()
        raw = server.raw()
        raw.reply()
        self.assertTrue(raw.command(f"EHLO [{OWN_ADDRESS}]").startswith("250 "))
        self.assertTrue(raw.command("MAIL FROM:<nobody@demo.example>").startswith("250 "))
        raw.command("RCPT TO:<nobody@demo.example>")
        self.assertTrue(raw.command(f"RCPT TO:<{USER}>").startswith("250 "))
        self.assertTrue(raw.command("DATA").startswith("354 "))
        self.assertTrue(raw.command("Subject: \r\n\r\nhello\r\n.").startswith("250 "))
        raw.command("QUIT")
        raw.close()
        self.assertEqual(len(server.messages(USER)), 1)
        observed = re.findall(r"N observe: (\w+) verdict", server.sessions())
        self.assertEqual(observed, ["ForgedGreeting", "SenderPath", "SameLocalPart",
                                    "BadRecipients", "StrongSpam"], server.sessions())
        self.assertEqual(server.stop(), 0)
        stats = server.stats()
        self.assertIn("Terminated connections = 0", stats)
        self.assertIn("Observed refusals: ForgedGreeting = 1", stats)

    def test_enforce_at_recipient_spares_postmaster_and_an_authenticated_client(self):
        # A forged greeting (the loopback client is private: no DNS list is asked for it),
        # refused at the first RCPT TO that is not an exception, with its own reply.
        server = self.start()
        server.write("vorlyn.ini", "[Rules]\nEnforceAt=recipient\n")
        server.stop()
        server.restart()
        raw = server.raw()
        self.assertTrue(raw.reply().startswith("220 "))
        self.assertTrue(raw.command(f"EHLO [{OWN_ADDRESS}]").startswith("250 "))
        self.assertTrue(raw.command("MAIL FROM:<someone@example.net>").startswith("250 "))
        self.assertTrue(raw.command("RCPT TO:<postmaster@demo.example>").startswith("250 "))
        self.assertTrue(raw.command("DATA").startswith("354 "))
        self.assertTrue(raw.command("Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                                    "Subject: report\r\n\r\nhi\r\n.").startswith("250 "))
        self.assertTrue(raw.command("MAIL FROM:<someone@example.net>").startswith("250 "))
        self.assertTrue(raw.command("RCPT TO:<postmaster@demo.example>").startswith("250 "))
        refused = raw.command(f"RCPT TO:<{USER}>")
        self.assertRegex(refused, r"^5\d\d .*Rejected due to fraudulent greeting")
        self.assertTrue(raw.closed())
        self.assertEqual(len(server.messages("postmaster@demo.example")), 1)
        sessions = server.sessions()
        self.assertIn("N ForgedGreeting refusal at HELO kept for the first RCPT TO.", sessions)
        self.assertIn("N Recipient is an exception - accepted.", sessions)
        self.assertIn("N ForgedGreeting refusal from HELO given at RCPT TO.", sessions)

        # The client is blacklisted now; an authenticated session from another address is
        # not refused.
        raw = server.raw("127.0.0.7")
        raw.reply()
        self.assertTrue(raw.command(f"EHLO [{OWN_ADDRESS}]").startswith("250 "))
        token = base64.b64encode(f"\0{USER}\0{PASSWORD}".encode()).decode()
        self.assertTrue(raw.command(f"AUTH PLAIN {token}").startswith("235 "))
        self.assertTrue(raw.command(f"MAIL FROM:<{USER}>").startswith("250 "))
        self.assertTrue(raw.command(f"RCPT TO:<{USER}>").startswith("250 "))
        raw.command("QUIT")
        raw.close()
        self.assertIn("N ForgedGreeting refusal from HELO not given: the client authenticated.",
                      server.sessions())

    def test_auth_failure_and_success(self):
        server = self.start()
        with server.smtp() as client:
            client.ehlo("client.example.org")
            with self.assertRaises(smtplib.SMTPAuthenticationError) as failure:
                client.login(USER, "wrong password")
            self.assertEqual(failure.exception.smtp_code, 535)
        with server.smtp() as client:
            client.ehlo("client.example.org")
            client.user, client.password = USER, PASSWORD
            code, _ = client.auth("LOGIN", client.auth_login)
            self.assertEqual(code, 235)
        result = server.swaks("--to", USER, "--auth", "LOGIN", "--auth-user", USER,
                              "--auth-password", "nope", "--quit-after", "AUTH")
        self.assertIn("535 5.7.8 Authentication credentials invalid", result.stdout)
        self.assertNotIn("wrong password", server.sessions() + server.log())

    def test_statistics_after_the_run(self):
        server = self.start()
        for _ in range(3):
            with server.smtp() as client:
                client.ehlo("client.example.org")
                client.sendmail("alice@example.org", [USER], "Subject: s\r\n\r\nx\r\n")
        deadline = time.time() + 5
        while "Messages accepted = 3" not in server.stats() and time.time() < deadline:
            time.sleep(0.2)
        stats = server.stats()
        self.assertIn("[Vorlyn]", stats)
        self.assertIn("SMTP connections = 3", stats)
        self.assertIn("Messages accepted = 3", stats)
        self.assertEqual(server.stop(), 0)
        self.assertIn("Sessions = 3", server.stats(), "the file written at shutdown")


class BadInputTest(ServerTest):
    def test_malformed_lines_are_answered_and_the_session_goes_on(self):
        server = self.start()
        raw = server.raw()
        raw.reply()
        cases = [
            (b"NOOP " + b"x" * 600 + b"\r\n", "500 5.5.2 Line too long"),
            (b"NOOP\n", "500 5.5.2 Line must end with CR LF"),
            (b"NO\0OP\r\n", "500 5.5.2 Syntax error, control character in command"),
            (b"MAIL FROM:<a@b.example>\r\n", "503 5.5.1 Send HELO or EHLO first"),
            (b"EHLO client.example.org\r\n", "250 AUTH PLAIN LOGIN"),
            (b"MAIL FROM:<bad address>\r\n", "501 5.5.4 Bad address syntax"),
            (b"MAIL FROM:<a@b.example> FOO=1\r\n", "555 5.5.4 MAIL FROM parameter not recognized"),
            (b"MAIL FROM:<a@b.example> SIZE=999999999999\r\n",
             "552 5.3.4 Message size exceeds fixed maximum message size"),
            (b"VRFY demo\r\n", "252 2.0.0 Cannot VRFY user, but will accept message and attempt delivery"),
            (b"\xff\xfe\x01\x02\r\n", "500 5.5.2 Syntax error, control character in command"),
            (b"HELLO\r\n", "500 5.5.2 Command not recognized"),
            (b"NOOP\r\n", "250 2.0.0 OK"),
        ]
        for data, want in cases:
            raw.send(data)
            self.assertEqual(raw.reply(), want, data[:40])
        raw.close()

    def test_too_many_errors_end_the_session(self):
        server = self.start(settings={"MaxErrors": "3"})
        raw = server.raw()
        raw.reply()
        for _ in range(2):
            self.assertTrue(raw.command("GARBAGE").startswith("500"))
        self.assertTrue(raw.command("GARBAGE").startswith("500"))
        self.assertTrue(raw.reply().startswith("421"))
        self.assertTrue(raw.closed())

    def test_pipelined_commands_get_their_replies_in_order(self):
        server = self.start()
        raw = server.raw()
        raw.reply()
        raw.send(b"EHLO client.example.org\r\nMAIL FROM:<alice@example.org>\r\n"
                 b"RCPT TO:<demo@demo.example>\r\nRCPT TO:<nobody@demo.example>\r\nDATA\r\n")
        self.assertEqual(raw.reply(), "250 AUTH PLAIN LOGIN")
        self.assertEqual([raw.reply()[:3] for _ in range(4)], ["250", "250", "550", "354"])
        raw.send(b"Subject: piped\r\n\r\nbody\r\n.\r\nQUIT\r\n")
        self.assertTrue(raw.reply().startswith("250 2.0.0 OK: queued as"))
        self.assertTrue(raw.reply().startswith("221"))
        self.assertEqual(len(server.maildir(address=USER)), 1)

    def test_bad_message_data_is_refused_and_nothing_delivered(self):
        cases = [
            ("bare LF", b"Subject: x\r\n\r\nbad\nline\r\n.\r\n", "554 5.7.1 Message refused: bare CR or LF"),
            ("bare CR", b"Subject: x\r\n\r\nbad\rline\r\n.\r\n", "554 5.7.1 Message refused: bare CR or LF"),
            ("NUL", b"Subject: x\r\n\r\nbad\0line\r\n.\r\n", "554 5.7.1 Message refused: NUL"),
            ("long line", b"Subject: x\r\n\r\n" + b"y" * 1200 + b"\r\n.\r\n",
             "554 5.7.1 Message refused: a line is longer"),
            ("too big", b"Subject: x\r\n\r\n" + (b"z" * 900 + b"\r\n") * 3 + b".\r\n",
             "552 5.3.4 Message size exceeds"),
            # A dot line ended by a bare LF does not end the data.
            ("smuggled end", b"Subject: x\r\n\r\nx\n.\nMAIL FROM:<e@vil.example>\r\n.\r\n",
             "554 5.7.1 Message refused: bare CR or LF"),
        ]
        server = self.start(settings={"MaxMessageSize": "2048"})
        for name, data, want in cases:
            raw = server.raw()
            raw.reply()
            raw.command("EHLO client.example.org")
            raw.command("MAIL FROM:<alice@example.org>")
            raw.command(f"RCPT TO:<{USER}>")
            self.assertEqual(raw.command("DATA")[:3], "354", name)
            raw.send(data)
            got = raw.reply()
            self.assertTrue(got.startswith(want), f"{name}: {got}")
            self.assertEqual(raw.command("NOOP"), "250 2.0.0 OK", name + ": session in step")
            raw.close()
        self.assertEqual(server.maildir(address=USER), [])

    def test_client_gone_mid_data_leaves_nothing_and_the_server_serves_on(self):
        server = self.start()
        raw = server.raw()
        raw.reply()
        raw.command("EHLO client.example.org")
        raw.command("MAIL FROM:<alice@example.org>")
        raw.command(f"RCPT TO:<{USER}>")
        raw.command("DATA")
        raw.send(b"Subject: half\r\n\r\nhalf a message\r\n")
        raw.close()
        time.sleep(0.3)
        self.assertEqual(server.maildir(address=USER), [])
        self.assertEqual(glob.glob(os.path.join(server.dir, "mail/demo.example/demo/tmp/*")), [])
        with server.smtp() as client:
            client.ehlo("client.example.org")
            client.sendmail("alice@example.org", [USER], "Subject: whole\r\n\r\nx\r\n")
        self.assertEqual(len(server.maildir(address=USER)), 1)

    def test_binary_garbage_never_brings_the_server_down(self):
        server = self.start(settings={"MaxErrors": "1000"})
        raw = server.raw()
        raw.reply()
        seed = 12345
        data = bytearray()
        for _ in range(64 * 1024):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            data.append(seed >> 16 & 0xFF)
        raw.send(bytes(data))
        raw.close()
        time.sleep(0.2)
        with server.smtp() as client:
            self.assertEqual(client.noop()[0], 250)

def wait_for(predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class ReloadTest(ServerTest):
    """SIGHUP: the folder is checked and the plug-in re-reads its files; sessions, the
    tracker's blacklist and the statistics stay."""

    REFUSED = "554 5.7.1 Site policy violation, terminating connection."

    def hangup(self, server, expected):
        """SIGHUP, then waits until the log has one more line with expected."""
        before = server.log().count(expected)
        server.process.send_signal(signal.SIGHUP)
        wait_for(lambda: server.log().count(expected) > before, expected)
        self.assertIsNone(server.process.poll(), "the server ended on SIGHUP")

    def subject_session(self, server, source, subject):
        """A message with subject, greeted in lower case so that the subject check runs; the
        reply to its end of data (or the first refusal)."""
        raw = server.raw(source)
        raw.reply()
        for command in ("ehlo mail.client.example", "MAIL FROM:<a@sender.example>",
                        f"RCPT TO:<{USER}>", "DATA"):
            answer = raw.command(command)
            if answer[0] not in "23":
                return answer
        return raw.command(f"From: <a@sender.example>\r\nSubject: {subject}\r\n\r\nHi.\r\n.")

    def test_a_changed_file_takes_effect_on_the_next_session_and_the_lists_stay(self):
        server = self.start()
        # A forged greeting puts 127.0.0.5 on the tracker's blacklist.
        forged = server.raw("127.0.0.5")
        forged.reply()
        self.assertEqual(forged.command(f"EHLO [{OWN_ADDRESS}]"),
                         "551 Rejected due to fraudulent greeting")
        # A long session is in its message when the settings change.
        long = server.raw("127.0.0.2")
        long.reply()
        for command in ("ehlo mail.client.example", "MAIL FROM:<a@sender.example>",
                        f"RCPT TO:<{USER}>", "DATA"):
            self.assertIn(long.command(command)[0], "23", command)
        long.send(b"From: <a@sender.example>\r\nSubject: quarterly report\r\n")
        self.assertEqual(self.subject_session(server, "127.0.0.3", "Cheap pills today")[:3],
                         "250")
        server.write("smtpspam.sig", "Cheap pills\r\n")
        self.hangup(server, "vorlyn-smtpd: settings reloaded")
        self.assertIn("Vorlyn: settings reloaded", server.log())
        self.assertEqual(self.subject_session(server, "127.0.0.3", "Cheap pills today"),
                         self.REFUSED)
        # The session that was running finishes as it began.
        self.assertEqual(long.command("\r\nStill here.\r\n.")[:3], "250")
        self.assertEqual(long.command("QUIT")[:3], "221")
        # The blacklist made before the reload still holds.
        again = server.raw("127.0.0.5")
        self.assertTrue(again.reply().startswith("554 "))
        self.assertEqual(server.stop(), 0)
        self.assertRegex(server.stats(), r"Messages accepted = 2\b")

    def test_a_folder_that_fails_the_check_is_not_applied(self):
        server = self.start()
        server.write("smtpspam.sig", "Cheap pills\r\n")
        self.hangup(server, "vorlyn-smtpd: settings reloaded")
        # A typo in vorlyn.ini: the whole reload is refused, the new signature too.
        server.write("vorlyn.ini", "[DNSBL]\nIPZon=zen.example\n")
        server.write("smtpspam.sig", "Other words\r\n")
        self.hangup(server, "reload refused")
        log = server.log()
        self.assertIn("vorlyn-smtpd: vorlyn.ini: [DNSBL] IPZon: unknown key", log)
        self.assertIn("vorlyn-smtpd: reload refused: 1 problem(s) in the working folder; the "
                      "running settings stay", log)
        self.assertEqual(self.subject_session(server, "127.0.0.3", "Cheap pills today"),
                         self.REFUSED)
        self.assertEqual(self.subject_session(server, "127.0.0.4", "Other words")[:3], "250")
        # Mended, it applies; a host setting changed meanwhile is named as waiting for a start.
        server.write("vorlyn.ini", "[DNSBL]\nIPZone=zen.example\n")
        with open(os.path.join(server.dir, "smtpd.ini"), "a") as f:
            f.write("MaxErrors=5\n")
        self.hangup(server, "vorlyn-smtpd: settings reloaded")
        log = server.log()
        self.assertIn("vorlyn-smtpd: smtpd.ini [Server] MAXERRORS changed; it takes effect at the "
                      "next start", log)
        self.assertIn("vorlyn-smtpd: vorlyn.ini [DNSBL] IPZONE changed; it takes effect at the "
                      "next start", log)
        self.assertEqual(self.subject_session(server, "127.0.0.6", "Other words"), self.REFUSED)


class CheckTest(ServerTest):
    def check(self, folder):
        return subprocess.run([SERVER, "--check", "--workdir", folder], capture_output=True,
                              text=True, timeout=30)

    def test_unknown_keys_fail_the_check_and_are_logged_at_start(self):
        server = self.start(settings={"Listne": "127.0.0.1:2526"})
        server.write("vorlyn.ini", "[DNSBL]\nIPZon=zen.example\n[Blacklist]\nTTL=abc\n")
        out = self.check(server.dir)
        self.assertEqual(out.returncode, 1, out.stdout)
        for text in ("problem: smtpd.ini: [Server] Listne: unknown key",
                     "problem: vorlyn.ini: [DNSBL] IPZon: unknown key",
                     "problem: vorlyn.ini: [Blacklist] TTL: \"abc\" is not a number from 0 to 1193",
                     ": 3 problem(s)"):
            self.assertIn(text, out.stdout)
        # The server started with the same smtpd.ini names the key in its log.
        self.assertIn("vorlyn-smtpd: smtpd.ini: [Server] Listne: unknown key", server.log())

    def test_a_clean_folder_passes_and_versions_are_printed(self):
        server = self.start()
        out = self.check(server.dir)
        self.assertEqual(out.returncode, 0, out.stdout)
        self.assertIn(": no problems", out.stdout)
        self.assertNotIn("problem:", out.stdout)
        version = subprocess.run([SERVER, "--version"], capture_output=True, text=True)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^vorlyn-smtpd \d+\.\d+")


class LifecycleTest(ServerTest):
    def test_a_refusing_plugin_is_logged_and_the_server_runs_without_it(self):
        server = self.start(libraries=("null_daemon.so",), daemons="Null=null_daemon.so;refuse")
        with server.smtp() as client:
            client.ehlo(f"[{OWN_ADDRESS}]")  # no handler: not refused
            client.sendmail("alice@example.org", [USER], "Subject: s\r\n\r\nx\r\n")
        self.assertIn("daemon Null refused to load; running without it", server.log())
        self.assertEqual(len(server.maildir(address=USER)), 1)

    def test_session_limit_turns_away_with_421(self):
        server = self.start(settings={"MaxSessions": "1"})
        first = server.raw()
        self.assertTrue(first.reply().startswith("220"))
        second = server.raw()
        self.assertTrue(second.reply().startswith("421 "))
        first.close()
        second.close()

    def test_shutdown_waits_for_sessions_then_ends_them(self):
        server = self.start(settings={"ShutdownTimeout": "1"})
        raw = server.raw()
        raw.reply()
        started = time.time()
        self.assertEqual(server.stop(), 0)
        self.assertLess(time.time() - started, 10)
        self.assertIn("ending 1 session(s) still running", server.log())
        self.assertIn("daemon Vorlyn closed down", server.log())
        raw.close()

    def test_idle_client_times_out_with_421(self):
        server = self.start(settings={"CommandTimeout": "1"})
        raw = server.raw()
        raw.reply()
        self.assertTrue(raw.reply().startswith("421 "))
        raw.close()


# "password" hashed with SHA-512 (5,000 rounds), far cheaper than the yescrypt of new hashes.
SHA512_PASSWORD = ("$6$saltsalt$qFmFH.bQmmtXzyBY0s9v7Oicd2z4XSIecDzlB5KiA2/jctKu9YterLp8wwnSq."
                   "qc.eoxqOmSuNp2xS0ktL3nh/")


class SecretsTest(ServerTest):
    def test_logs_and_token_are_never_readable_by_others(self):
        old = os.umask(0)  # the server must not count on the umask
        try:
            server = self.start(settings={"AdminListen": "127.0.0.1:0"})
        finally:
            os.umask(old)
        with server.smtp() as client:
            client.ehlo("client.example.org")
        server.stop()
        for name, want in [("admin-token", 0o600), ("smtpd.log", 0o640),
                           ("sessions.log", 0o640)]:
            mode = os.stat(os.path.join(server.dir, name)).st_mode & 0o777
            self.assertEqual(mode, want, f"{name}: {mode:o}")

    def test_unknown_login_costs_what_a_known_login_costs(self):
        # The only user has a cheap SHA-512 hash: an unknown login checked against a costlier
        # stand-in (or none) would answer measurably slower (or faster) than his.
        server = self.start(users=f"{USER}:{SHA512_PASSWORD}\n")

        def auth_time(login, source):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10,
                                         source_address=(source, 0))
            f = s.makefile("rb")

            def reply():
                line = f.readline()
                while line[3:4] == b"-":
                    line = f.readline()
                return line
            reply()
            s.sendall(b"EHLO client.example.org\r\n")
            reply()
            plain = base64.b64encode(b"\0" + login.encode() + b"\0wrong").decode()
            start = time.perf_counter()
            s.sendall(f"AUTH PLAIN {plain}\r\n".encode())
            answer = reply()
            elapsed = time.perf_counter() - start
            s.close()
            self.assertTrue(answer.startswith(b"535"), answer)
            return elapsed

        known, unknown = [], []
        for i in range(15):
            # A new client address each time: no per-client delay or refusal applies.
            known.append(auth_time(USER, f"127.0.3.{2 * i + 1}"))
            unknown.append(auth_time(f"nobody{i}@demo.example", f"127.0.3.{2 * i + 2}"))
        known.sort()
        unknown.sort()
        k, u = known[len(known) // 2], unknown[len(unknown) // 2]
        self.assertLess(u, 2 * k + 0.003, f"median unknown {u * 1000:.1f} ms, known {k * 1000:.1f} ms")
        self.assertLess(k, 2 * u + 0.003, f"median unknown {u * 1000:.1f} ms, known {k * 1000:.1f} ms")


class AdminPageAbuseTest(ServerTest):
    """The admin page against clients that send too much, too slowly, or wait long."""

    def start_page(self):
        server = self.start(settings={"AdminListen": "127.0.0.1:0"})
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(server.dir, "admin.ports")):
            self.assertLess(time.monotonic(), deadline, "no admin.ports")
            time.sleep(0.05)
        port = int(server.read("admin.ports").strip().rsplit(":", 1)[1])
        token = server.read("admin-token").strip()
        return server, port, token

    @staticmethod
    def request(port, text, timeout=10):
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        try:
            s.sendall(text.encode())
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
            return answer.decode(errors="replace")
        finally:
            s.close()

    def get(self, port, token, path):
        return self.request(port, f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                                  f"Authorization: Bearer {token}\r\n\r\n")

    def test_huge_headers_are_refused_before_they_cost_memory(self):
        server, port, token = self.start_page()
        before = server.rss_kib()
        for name, head in [("one 32 MiB header line", "X: " + "a" * (32 << 20)),
                           ("32 MiB of short header lines", "X: a\r\n" * ((32 << 20) // 6))]:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            try:
                s.sendall(b"GET / HTTP/1.1\r\n")
                try:
                    s.sendall(head.encode())
                except OSError:
                    pass  # the server stopped reading and closed: as it should
                answer = s.recv(4096).decode(errors="replace")
            except OSError as e:
                answer = str(e)
            finally:
                s.close()
            self.assertTrue(answer.startswith("HTTP/1.1 431"), f"{name}: {answer[:80]}")
        self.assertLess(server.rss_kib() - before, 8 * 1024, "KiB grown")
        self.assertIn("200 OK", self.get(port, token, "/metrics").split("\r\n")[0])

    def test_out_of_descriptors_the_page_pauses_logs_once_and_serves_on(self):
        server, port, token = self.start_page()
        pid = server.process.pid
        room = len(os.listdir(f"/proc/{pid}/fd")) + 4
        subprocess.run(["prlimit", "--pid", str(pid), f"--nofile={room}:{room}"], check=True)
        held = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(30)]
        time.sleep(1.0)
        self.assertIsNone(server.process.poll(), "the server is still running")
        for s in held:
            s.close()
        time.sleep(0.5)
        self.assertTrue(self.get(port, token, "/metrics").startswith("HTTP/1.1 200"))
        self.assertEqual(server.log().count("admin page: cannot accept a connection"), 1)

    def test_slow_clients_and_long_polls_leave_the_page_answering(self):
        server, port, token = self.start_page()
        version = json.loads(self.get(port, token, "/api/dialog").split("\r\n\r\n", 1)[1])["version"]
        held = []
        # Twelve clients that send a header byte now and then, and twelve open long polls.
        for _ in range(12):
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.sendall(b"GET / HTTP/1.1\r\nX: ")
            held.append(s)
        for _ in range(12):
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.sendall(f"GET /api/dialog?since={version} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                      f"Authorization: Bearer {token}\r\n\r\n".encode())
            held.append(s)
        try:
            for _ in range(3):
                started = time.monotonic()
                answer = self.get(port, token, "/metrics")
                self.assertTrue(answer.startswith("HTTP/1.1 200"), answer[:80])
                self.assertIn("vorlyn_smtp_connections_total", answer)
                self.assertLess(time.monotonic() - started, 2.0)
                for s in held[:12]:
                    s.sendall(b"a")
                time.sleep(0.5)
        finally:
            for s in held:
                s.close()


    def test_the_old_session_cookie_replayed_from_another_port_authorises_nothing(self):
        # Browsers send a host's cookies to every port of it: whatever a cookie would carry,
        # another local server can replay. Here it replays the best it could have got, a live
        # session's secret, as the old vorlyn_admin cookie.
        server, port, token = self.start_page()
        host = f"Host: 127.0.0.1:{port}\r\n"
        first = self.request(port, f"GET /?token={token} HTTP/1.1\r\n{host}\r\n")
        head = first.split("\r\n\r\n", 1)[0].lower()
        self.assertTrue(head.startswith("http/1.1 200"), head)
        self.assertNotIn("set-cookie", head)
        opened = self.request(port, f"POST /api/session HTTP/1.1\r\n{host}"
                                    f"Authorization: Bearer {token}\r\nContent-Length: 0\r\n\r\n")
        session = json.loads(opened.split("\r\n\r\n", 1)[1])["session"]
        cookie = f"Cookie: vorlyn_admin={session}\r\n"
        for what, text in [
                ("GET /metrics", f"GET /metrics HTTP/1.1\r\n{host}{cookie}\r\n"),
                ("GET /api/handlers", f"GET /api/handlers HTTP/1.1\r\n{host}{cookie}\r\n"),
                ("POST /api/configure",
                 f"POST /api/configure HTTP/1.1\r\n{host}{cookie}Content-Length: 13\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\n\r\ndaemon=Vorlyn")]:
            answer = self.request(port, text)
            self.assertTrue(answer.startswith("HTTP/1.1 403"), f"{what}: {answer[:80]}")
        self.assertNotIn("CONFIGURE of daemon", server.log())
        # The same secret where the page sends it, in the header, is let in.
        self.assertTrue(self.get(port, session, "/metrics").startswith("HTTP/1.1 200"))

    # One flooding client: connects, sends its text and drops the connection, again and again,
    # until it is killed; it prints nothing. argv: port, the text.
    FLOOD = ("import socket, sys\n"
             "port, text = int(sys.argv[1]), sys.argv[2].encode()\n"
             "while True:\n"
             "    try:\n"
             "        s = socket.create_connection(('127.0.0.1', port), timeout=2)\n"
             "        s.sendall(text)\n"
             "        s.close()\n"
             "    except OSError:\n"
             "        pass\n")

    def test_a_flood_without_the_token_leaves_the_administrator_served(self):
        server, port, token = self.start_page()
        host = f"Host: 127.0.0.1:{port}\r\n"
        # Requests for the page sent whole and dropped, and half-sent ones, from processes of
        # their own (threads of this one would not make enough).
        texts = [f"GET / HTTP/1.1\r\n{host}\r\n", "GET / HTTP/1.1\r\n"] * 3
        flood = [subprocess.Popen([sys.executable, "-c", self.FLOOD, str(port), text])
                 for text in texts]
        try:
            time.sleep(0.5)
            answers, shells = [], []
            for _ in range(20):
                answers.append(self.get(port, token, "/metrics").split("\r\n", 1)[0])
                shells.append(self.request(port, f"GET / HTTP/1.1\r\n{host}\r\n")
                              .split("\r\n", 1)[0])
        finally:
            for process in flood:
                process.kill()
                process.wait()
        self.assertEqual(answers, ["HTTP/1.1 200 OK"] * 20, "the administrator's requests")
        self.assertEqual(shells, ["HTTP/1.1 200 OK"] * 20, "the page's shell")


def login_plain(raw, password):
    token = base64.b64encode(f"\0{USER}\0{password}".encode()).decode()
    return raw.command("AUTH PLAIN " + token)


class ExhaustionTest(ServerTest):
    def test_out_of_descriptors_accepting_pauses_and_the_server_serves_on(self):
        server = self.start(settings={"MaxClientSessions": "0", "MaxClientConnectRate": "0"})
        held = server.raw()
        self.assertTrue(held.reply().startswith("220"))
        # Leave the server two descriptors to spare, then knock far more often than that.
        spare = server.open_descriptors() + 2
        _, hard = resource.prlimit(server.process.pid, resource.RLIMIT_NOFILE)
        resource.prlimit(server.process.pid, resource.RLIMIT_NOFILE, (spare, hard))
        knocks = []
        for _ in range(40):
            knocks.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
        time.sleep(1.5)
        self.assertIsNone(server.process.poll(), "the server is still running")
        self.assertEqual(held.command("NOOP"), "250 2.0.0 OK", "the running session goes on")
        for sock in knocks:
            sock.close()
        resource.prlimit(server.process.pid, resource.RLIMIT_NOFILE, (hard, hard))
        time.sleep(1.2)  # the longest pause
        with server.smtp() as client:
            client.ehlo("client.example.org")
            client.sendmail("alice@example.org", [USER], "Subject: after\r\n\r\nx\r\n")
        self.assertEqual(len(server.maildir(address=USER)), 1)
        pauses = server.log().count("pausing new connections")
        self.assertGreaterEqual(pauses, 1)
        self.assertLessEqual(pauses, 2, "logged once per interval, not once per attempt")

    def test_a_max_sessions_that_cannot_fit_the_descriptor_limit_is_refused_at_start(self):
        with self.assertRaises(RuntimeError) as failure:
            Server(settings={"MaxSessions": "100"}, nofile=256)
        self.assertIn("MaxSessions=100 needs 364 file descriptors, but the limit is 256",
                      str(failure.exception))


class ClientLimitTest(ServerTest):
    def test_idle_sessions_from_one_address_leave_room_for_another(self):
        server = self.start(settings={"MaxClientSessions": "3"})
        idle = [server.raw() for _ in range(3)]
        for raw in idle:
            self.assertTrue(raw.reply().startswith("220"))
        extra = server.raw()
        self.assertEqual(extra.reply(),
                         "421 mail.demo.example Too many sessions from your address, try again later")
        other = server.raw(source="127.0.0.2")
        self.assertTrue(other.reply().startswith("220"))
        idle[0].command("QUIT")
        idle[0].close()
        time.sleep(0.2)
        again = server.raw().reply()
        self.assertTrue(again.startswith("220"), "a session that ended frees its place: " + again)

    def test_connection_rate_per_address(self):
        server = self.start(settings={"MaxClientConnectRate": "4"})
        for _ in range(4):
            raw = server.raw()
            self.assertTrue(raw.reply().startswith("220"))
            raw.close()
        self.assertEqual(server.raw().reply(), "421 mail.demo.example Too many connections from "
                         "your address, try again later")
        self.assertTrue(server.raw(source="127.0.0.3").reply().startswith("220"))

    def test_a_flood_of_addresses_leaves_one_address_limited(self):
        # 50,000 connect-and-close from as many addresses once filled the table of clients,
        # and from then on new addresses passed uncounted.
        server = self.start(settings={"MaxClientSessions": "3", "MaxClientConnectRate": "6",
                                      "MaxSessions": "1000"})
        port = server.port

        def flood(part):
            greeted = 0
            for n in range(part, 50500, 8):
                address = f"127.20.{n // 250}.{n % 250 + 1}"
                with socket.create_connection(("127.0.0.1", port), timeout=10,
                                              source_address=(address, 0)) as sock:
                    greeted += sock.recv(3) == b"220"
            return greeted

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            greeted = sum(pool.map(flood, range(8)))
        self.assertEqual(greeted, 50500, "every address of the flood had a session")
        held = [server.raw(source="127.0.0.9") for _ in range(4)]
        self.assertEqual([raw.reply()[:3] for raw in held], ["220"] * 3 + ["421"])
        for raw in held:
            raw.close()
        answers = [server.raw(source="127.0.0.9").reply() for _ in range(3)]
        self.assertEqual(answers[-1], "421 mail.demo.example Too many connections from "
                         "your address, try again later")

    def test_auth_failures_across_connections_refuse_auth_for_a_while(self):
        server = self.start(settings={"MaxClientAuthFailures": "2", "ClientAuthBlockTime": "2"})
        for _ in range(2):
            raw = server.raw()
            raw.reply()
            raw.command("EHLO client.example.org")
            self.assertEqual(login_plain(raw, "guess"), "535 5.7.8 Authentication credentials invalid")
            raw.close()
        raw = server.raw()
        raw.reply()
        raw.command("EHLO client.example.org")
        self.assertEqual(login_plain(raw, PASSWORD), "454 4.7.0 Too many failed AUTH attempts from "
                         "your address, try again later")
        other = server.raw(source="127.0.0.4")
        other.reply()
        other.command("EHLO client.example.org")
        self.assertEqual(login_plain(other, PASSWORD), "235 2.7.0 Authentication successful")
        time.sleep(2.1)
        self.assertEqual(login_plain(raw, PASSWORD), "235 2.7.0 Authentication successful",
                         "the refusal ends with its time")

    def test_rcpt_probing_is_slowed_then_cut_off(self):
        server = self.start(settings={"ErrorDelay": "200", "MaxErrorDelay": "2000",
                                      "MaxRefusedRecipients": "5"})
        raw = server.raw()
        raw.reply()
        raw.command("EHLO client.example.org")
        raw.command("MAIL FROM:<alice@example.org>")
        times = []
        for n in range(5):
            started = time.monotonic()
            self.assertEqual(raw.command(f"RCPT TO:<probe{n}@demo.example>"), "550 5.1.1 No such user here")
            times.append(time.monotonic() - started)
        self.assertLess(max(times[:2]), 0.15, times)
        for n, want in ((2, 0.2), (3, 0.4), (4, 0.6)):
            self.assertGreaterEqual(times[n], want - 0.02, times)
        self.assertEqual(raw.reply(),
                         "421 4.3.0 mail.demo.example Too many refused recipients, closing connection")
        self.assertTrue(raw.closed())

    def test_an_authenticated_session_is_not_slowed_or_cut_off(self):
        server = self.start(settings={"ErrorDelay": "500", "MaxRefusedRecipients": "2"})
        raw = server.raw()
        raw.reply()
        raw.command("EHLO client.example.org")
        login_plain(raw, PASSWORD)
        raw.command("MAIL FROM:<demo@demo.example>")
        started = time.monotonic()
        for n in range(5):
            self.assertEqual(raw.command(f"RCPT TO:<nobody{n}@demo.example>"), "550 5.1.1 No such user here")
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual(raw.command("NOOP"), "250 2.0.0 OK")


class DeliveryFaultTest(ServerTest):
    def test_a_failed_outbound_copy_delivers_nothing_and_the_retry_one_copy(self):
        server = self.start()
        os.makedirs(os.path.join(server.dir, "mail"), exist_ok=True)
        blocker = os.path.join(server.dir, "mail", "outbound")
        with open(blocker, "w") as f:
            f.write("a file where the folder should be")

        def send():
            with server.smtp() as client:
                client.ehlo("client.example.org")
                client.login(USER, PASSWORD)
                return client.sendmail(USER, ["bob@example.net", USER], "Subject: both\r\n\r\nx\r\n")

        with self.assertRaises(smtplib.SMTPDataError) as failure:
            send()
        self.assertEqual(failure.exception.smtp_code, 451)
        self.assertEqual(server.maildir(address=USER), [], "no local copy without the outbound one")
        self.assertEqual(glob.glob(os.path.join(server.dir, "mail/demo.example/demo/tmp/*")), [])
        os.remove(blocker)
        send()
        self.assertEqual(len(server.maildir(address=USER)), 1)
        self.assertEqual(len(glob.glob(os.path.join(server.dir, "mail/outbound/new/*"))), 1)

    def test_new_maildir_folders_are_private(self):
        server = self.start()
        with server.smtp() as client:
            client.ehlo("client.example.org")
            client.sendmail("alice@example.org", [USER], "Subject: s\r\n\r\nx\r\n")
        for folder in ("mail", "mail/demo.example", "mail/demo.example/demo",
                       "mail/demo.example/demo/new", "mail/demo.example/demo/tmp",
                       "mail/demo.example/demo/cur"):
            mode = os.stat(os.path.join(server.dir, folder)).st_mode & 0o777
            self.assertEqual(mode, 0o700, folder)

    def test_a_quoted_local_part_cannot_reach_a_local_mailbox(self):
        server = self.start()
        raw = server.raw()
        raw.reply()
        raw.command("EHLO client.example.org")
        raw.command("MAIL FROM:<alice@example.org>")
        self.assertEqual(raw.command('RCPT TO:<"x<demo@demo.example>"@evil.example>'),
                         "554 5.7.1 Relay access denied")
        self.assertEqual(raw.command('RCPT TO:<"x<nobody@evil.example>"@demo.example>'),
                         "550 5.1.1 No such user here")
        self.assertEqual(raw.command('RCPT TO:<@relay.example:"demo"@demo.example>'), "250 2.1.5 OK",
                         "a source route and quotes that change nothing name demo")
        self.assertEqual(raw.command("DATA")[:3], "354")
        raw.send(b"Subject: q\r\n\r\nx\r\n.\r\n")
        self.assertTrue(raw.reply().startswith("250 2.0.0 OK"))
        self.assertEqual(len(server.maildir(address=USER)), 1)


class ReplyTest(ServerTest):
    def test_auth_responses_too_long_or_with_a_bare_lf_are_answered(self):
        server = self.start(settings={"MaxAuthFailures": "5"})
        raw = server.raw()
        raw.reply()
        raw.command("EHLO client.example.org")
        self.assertEqual(raw.command("AUTH PLAIN"), "334 ")
        raw.send(b"A" * 13000 + b"\r\n")
        self.assertEqual(raw.reply(), "500 5.5.2 Authentication exchange line is too long")
        self.assertEqual(raw.command("AUTH LOGIN"), "334 VXNlcm5hbWU6")
        raw.send(b"ZGVtbw==\n")
        self.assertEqual(raw.reply(), "501 5.7.0 Authentication response must end with CR LF")
        self.assertEqual(raw.command("AUTH PLAIN"), "334 ")
        self.assertEqual(raw.command("%%%not base64"), "501 5.7.0 Cannot decode the authentication response")
        self.assertEqual(raw.command("NOOP"), "250 2.0.0 OK")

    def test_max_errors_through_bad_mail_and_rcpt_arguments_ends_with_421(self):
        server = self.start(settings={"MaxErrors": "3"})
        raw = server.raw()
        raw.reply()
        raw.command("EHLO client.example.org")
        self.assertEqual(raw.command("MAIL FROM:<bad address>"), "501 5.5.4 Bad address syntax")
        raw.command("MAIL FROM:<alice@example.org>")
        self.assertEqual(raw.command("RCPT TO:<also bad>"), "501 5.1.3 Bad address syntax")
        self.assertEqual(raw.command("RCPT TO:<x@demo.example> NOTIFY=NEVER"),
                         "555 5.5.4 RCPT TO parameter not recognized")
        self.assertEqual(raw.reply(), "421 4.3.0 mail.demo.example Too many errors, closing connection")
        self.assertTrue(raw.closed())


def main():
    global SERVER, LIBDIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    args, rest = parser.parse_known_args()
    SERVER, LIBDIR = os.path.abspath(args.server), os.path.abspath(args.libdir)
    if not shutil.which("swaks"):
        print("swaks is missing: install the Debian package swaks (scripts/deps.sh)")
        return 1
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
