#!/usr/bin/env python3
"""Postfix (one private instance on loopback) as a real peer of orvik and vorlyn-smtpd.

- orvik against a Postfix primary, once with Postfix's default greeting checks and once with
  the HELO checks of many real MX hosts, which Postfix applies at RCPT TO: an existing user is
  acceptable (0), an unknown one unknown (8), a domain the primary does not take refused (6), in
  both; through the plug-in of a secondary vorlyn-smtpd too, where the existing user must be
  logged acceptable and nothing cached against it.
- Postfix relaying into vorlyn-smtpd: the recipient that vorlyn-smtpd does not know bounces with
  the enhanced status 5.1.1, and the bounce reaches the sender.
- Postfix relaying three messages over one cached connection into vorlyn-smtpd with dravix, with
  the tracker and without it: a DBL-listed sender's message is tagged, the next two are not (the
  second, from a sender to itself, gets only X-Identical). (Postfix's client is on loopback,
  which no blocklist is asked about: the XBL case runs through vorlyn-milter, where XCLIENT
  gives the session a public address.)

Run by ctest: postfix_peers_e2e_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib
              --smtpd-tests PATH/smtpd/e2e --postfix PATH/tests/postfix --addons-tests PATH/tests/e2e
Exits 77 (skipped) where no private Postfix can run (no package, not root).
"""
import argparse
import os
import re
import shutil
import smtplib
import sys
import tempfile
import time
import unittest

smtpd_e2e = None    # vorlyn-smtpd's server fixture
addons_e2e = None   # check_addresses: orvik.so's export in a child process
postfix = None      # the private Postfix instance

HELO_CHECKS = "reject_invalid_helo_hostname,reject_non_fqdn_helo_hostname"
ADDRESSES = ["<known@relay.test>", "<nobody@relay.test>", "<x@foreign.test>"]


# Domain of each relay target: the plug-in with the tracker, and without it.
RELAY_DOMAINS = {"tracked.example": ("vorlyn.so", "quorrel.so", "dravix.so"),
                 "plain.example": ("vorlyn.so", "dravix.so")}
RELAY_HEADERS = ("From: <{sender}>\r\nTo: <{recipient}>\r\nSubject: {subject}\r\n"
                 "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nHello.\r\n")


def helo_connections(log):
    """The SMTP sessions in a Postfix log that got as far as a greeting."""
    return len(re.findall(r"disconnect from \S+ helo=1 ", log))


class PostfixPeersTest(unittest.TestCase):
    """One Postfix instance for all scenarios (starting one takes seconds): the primary of
    relay.test, which knows one user there and takes nothing for other domains, on its own port
    with default greeting checks and on a second port with the HELO checks; and the relay of
    demo.example into a vorlyn-smtpd, and of the RELAY_DOMAINS into the vorlyn-smtpd each test
    starts on its port. Mail it would take for relay.test is discarded."""

    @classmethod
    def setUpClass(cls):
        cls.target = smtpd_e2e.Server()
        cls.helo_port = postfix.free_port()
        # The relay targets of the one-connection tests, each a domain of its own on a port
        # fixed here, so that Postfix needs no reload for them.
        cls.relay_ports = {domain: postfix.free_port() for domain in RELAY_DOMAINS}
        try:
            cls.postfix = postfix.PostfixInstance(main_cf={
                "relay_domains": "relay.test, demo.example, " + ", ".join(RELAY_DOMAINS),
                "relay_recipient_maps": "inline:{known@relay.test=ok, @demo.example=ok, " +
                                        ", ".join(f"@{d}=ok" for d in RELAY_DOMAINS) + "}",
                "transport_maps": "inline:{relay.test=discard:, "
                                  f"demo.example=smtp:[127.0.0.1]:{cls.target.port}, " +
                                  ", ".join(f"{d}=smtp:[127.0.0.1]:{p}"
                                            for d, p in cls.relay_ports.items()) + "}",
                "smtpd_relay_restrictions": "reject_unauth_destination",
                "smtp_helo_name": "relay.postfix.test",
                # A connection to a vorlyn-smtpd (all on 127.0.0.1) is kept for the next
                # message, and one message goes at a time.
                "smtp_connection_cache_destinations": "127.0.0.1",
                "smtp_connection_cache_time_limit": "20s",
                "smtp_destination_concurrency_limit": "1",
            }, master_cf=[f"127.0.0.1:{cls.helo_port} inet n - n - - smtpd\n"
                          f"  -o smtpd_helo_restrictions={HELO_CHECKS}"])
            cls.postfix.start()
        except Exception:
            cls.target.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.postfix.close()
        status, output = cls.target.cleanup()
        if status != 0:
            raise AssertionError(f"vorlyn-smtpd ended with {status}: {output}")

    def setUp(self):
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            status, output = server.cleanup()
            self.assertEqual(status, 0, output)

    def check(self, port, addresses):
        folder = tempfile.mkdtemp(prefix="orvik-postfix-")
        try:
            with open(os.path.join(folder, "vorlyn.ini"), "w") as f:
                f.write("[Verify]\nTimeoutSeconds=5\nHeloName=backup.example.net\n"
                        f"Server.MX.DEMO.EXAMPLE=127.0.0.1:{port}\n")
            return addons_e2e.check_addresses(folder, addresses)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_orvik_against_a_postfix_primary_with_default_greeting_checks(self):
        before = helo_connections(self.postfix.log())
        self.assertEqual(self.check(self.postfix.port, ADDRESSES), [0, 8, 6])
        # One connection per address: the verification greeting was taken as a greeting.
        self.assertEqual(helo_connections(self.postfix.log()) - before, 3, self.postfix.log())

    def test_orvik_against_a_postfix_primary_that_checks_the_greeting_at_rcpt(self):
        before = helo_connections(self.postfix.log())
        self.assertEqual(self.check(self.helo_port, ADDRESSES), [0, 8, 6])
        # Postfix took the verification greeting and refused it at RCPT TO (its log shows the
        # greeting's blanks and brackets as "?"); orvik asked each address again with a plain
        # greeting on a second connection.
        log = self.postfix.log()
        self.assertIn("501 5.5.2 <backup.example.net?VRFY??known?relay.test?>: "
                      "Helo command rejected: Invalid name", log)
        self.assertEqual(helo_connections(log) - before, 6, log)

        # The same primary behind the plug-in of a secondary vorlyn-smtpd.
        secondary = smtpd_e2e.Server(libraries=("vorlyn.so", "quorrel.so", "orvik.so"))
        self.servers.append(secondary)
        secondary.write("MERCURY.INI", "[MERCURY]\nLogLevel: 20\n[DOMAINS]\n"
                        "backup.example: backup.example\n"
                        "[PRIMARY SERVERS]\nrelay.test: mx.relay.test\n")
        secondary.write("users", "postmaster@backup.example:!\n" +
                        smtpd_e2e.hash_line("relay@backup.example", smtpd_e2e.PASSWORD) + "\n")
        secondary.write("vorlyn.ini", "[Verify]\nTimeoutSeconds=5\nHeloName=backup.example.net\n"
                        f"Server.MX.RELAY.TEST=127.0.0.1:{self.helo_port}\n")
        secondary.stop()
        secondary.restart()  # the plug-in reads its settings at start
        with smtplib.SMTP("127.0.0.1", secondary.port, local_hostname="client.example",
                          timeout=20) as client:
            client.ehlo("client.example")
            # Logged in: the server relays for this client, so its recipients reach the
            # plug-in (a client that may not relay is refused before any callout).
            client.login("relay@backup.example", smtpd_e2e.PASSWORD)
            client.mail("<sender@elsewhere.example>")
            client.rcpt("<known@relay.test>")
            client.rcpt("<nobody@relay.test>")
            client.rcpt("<known@relay.test>")
        log = secondary.log()
        self.assertIn("<known@relay.test>: Acceptable", log)
        self.assertNotIn("<known@relay.test>: Not valid", log)
        self.assertIn("<nobody@relay.test>: Not valid", log)
        # The known user's verdict 0 was cached: the second ask is answered from the cache.
        self.assertEqual(log.count("<known@relay.test>: Acceptable"), 2, log)
        self.assertEqual(log.count("Rcpt cache hit"), 1, log)

    def test_postfix_relaying_into_vorlyn_smtpd_bounces_an_unknown_user_with_5_1_1(self):
        server, pf = self.target, self.postfix
        with smtplib.SMTP("127.0.0.1", pf.port, local_hostname="client.example",
                          timeout=20) as client:
            client.sendmail(smtpd_e2e.USER, [smtpd_e2e.USER, "nobody@demo.example"],
                            "Subject: through the relay\r\n\r\nHello.\r\n")
        pf.wait_for_log(r"to=<demo@demo\.example>, relay=127\.0\.0\.1\[127\.0\.0\.1\]:\d+,"
                        r".* dsn=2\.0\.0, status=sent \(250 2\.0\.0 OK: queued as")
        pf.wait_for_log(r"to=<nobody@demo\.example>, relay=127\.0\.0\.1\[127\.0\.0\.1\]:\d+,"
                        r".* dsn=5\.1\.1, status=bounced \(host 127\.0\.0\.1\[127\.0\.0\.1\] "
                        r"said: 550 5\.1\.1 No such user here")
        # The bounce goes back to the sender, a user of vorlyn-smtpd.
        deadline = time.monotonic() + 20
        while len(server.messages(smtpd_e2e.USER)) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        messages = server.messages(smtpd_e2e.USER)
        self.assertEqual(len(messages), 2, pf.log())
        bounce = [m for m in messages if "Return-Path: <>" in m]
        self.assertEqual(len(bounce), 1, messages)
        self.assertIn("Final-Recipient: rfc822; nobody@demo.example", bounce[0])
        self.assertIn("Status: 5.1.1", bounce[0])

    def relay_through_one_connection(self, server, recipient, senders):
        """Hands Postfix one message from each sender to recipient, each after the last was
        delivered to server, so that all go in order over the one connection Postfix keeps.
        The messages as delivered, in order."""
        pf = self.postfix
        sent = rf"relay=127\.0\.0\.1\[127\.0\.0\.1\]:{server.port},.* status=sent"
        for n, sender in enumerate(senders, 1):
            with smtplib.SMTP("127.0.0.1", pf.port, local_hostname="client.example",
                              timeout=20) as client:
                client.sendmail(sender, [recipient], RELAY_HEADERS.format(
                    sender=sender, recipient=recipient, subject=f"relayed {n}"))
            deadline = time.monotonic() + 20
            while len(re.findall(sent, pf.log())) < n and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(len(re.findall(sent, pf.log())), n, pf.log()[-3000:])
        sessions = server.sessions()
        self.assertEqual(sessions.count("connect from 127.0.0.1"), 1, sessions)
        messages = server.messages(recipient)
        self.assertEqual(len(messages), len(senders), sessions)
        return sorted(messages, key=lambda m: int(re.search(r"Subject: relayed (\d+)", m)[1]))

    def test_postfix_relaying_three_messages_a_dbl_listed_sender_taints_only_its_own(self):
        dns = addons_e2e.Dnsmasq([("listed.example.dbl.test", "127.0.1.2")])
        try:
            for domain, libraries in RELAY_DOMAINS.items():
                with self.subTest(libraries=libraries):
                    user = f"demo@{domain}"
                    server = smtpd_e2e.Server(
                        libraries=libraries, users=f"{user}:!\n",
                        settings={"Listen": f"127.0.0.1:{self.relay_ports[domain]}"})
                    self.servers.append(server)
                    server.write("MERCURY.INI", smtpd_e2e.MERCURY_INI.replace("demo.example",
                                                                               domain))
                    server.write("vorlyn.ini", "[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\n"
                                 f"Resolver=127.0.0.1:{dns.port}\nTimeoutMs=2000\n"
                                 "DBL=dbl.test\n")
                    server.stop()
                    server.restart()  # the plug-in reads its settings at start
                    messages = self.relay_through_one_connection(
                        server, user, ["x@listed.example", user, "bob@clean.example"])
                    first, second, third = [m.split("\n\n", 1)[0] for m in messages]
                    self.assertIn("X-BLOCKED: Blocked by dbl.test", first)
                    self.assertNotIn("X-Identical", first)
                    # From and to the same user, its sender not listed: tagged, not dropped.
                    self.assertNotIn("X-BLOCKED", second)
                    self.assertIn("X-Identical: From and Rcpt identical", second)
                    self.assertNotIn("X-BLOCKED", third)
                    self.assertNotIn("X-Identical", third)
                    self.assertNotIn("blacklist", server.sessions())
        finally:
            dns.stop()

def main():
    global smtpd_e2e, addons_e2e, postfix
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--smtpd-tests", required=True)
    parser.add_argument("--postfix", required=True)
    parser.add_argument("--addons-tests", required=True)
    args, rest = parser.parse_known_args()
    sys.path[:0] = [args.smtpd_tests, args.postfix, args.addons_tests]
    import postfix_instance
    reason = postfix_instance.missing_reason()
    if reason:
        print("skipped:", reason)
        sys.exit(77)
    postfix = postfix_instance
    import smtpd_e2e_test
    import addons_smtpd_e2e_test
    smtpd_e2e = smtpd_e2e_test
    smtpd_e2e.SERVER = os.path.abspath(args.server)
    smtpd_e2e.LIBDIR = os.path.abspath(args.libdir)
    addons_e2e = addons_smtpd_e2e_test
    addons_e2e.smtpd_e2e = smtpd_e2e_test
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
