#!/usr/bin/env python3
"""Checks the private Postfix instance that other tests and benchmarks start: it answers on its
own loopback port, takes extra main.cf and smtpd settings, never relays off the machine, logs
to its own file, and postscreen in front refuses the clients its access list rejects.
Exits 77 (skipped) where no instance can run (no Postfix package, not root)."""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from postfix_instance import PostfixInstance, missing_reason  # noqa: E402


def session(port, commands, source=None):
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=source)
    f = s.makefile("rb")

    def reply():
        line = f.readline()
        while line[3:4] == b"-":
            line = f.readline()
        return line.decode().rstrip()

    replies = [reply()]
    for c in commands:
        s.sendall(c.encode() + b"\r\n")
        replies.append(reply())
    s.close()
    return replies


class PostfixInstanceTest(unittest.TestCase):
    def test_private_instance_relays_nothing_and_takes_settings(self):
        with PostfixInstance(main_cf={"myhostname": "fixture.test"},
                             smtpd_options={"smtpd_helo_required": "yes"}) as pf:
            replies = session(pf.port, ["MAIL FROM:<a@b.example>", "EHLO client.test",
                                        "MAIL FROM:<a@b.example>", "RCPT TO:<c@d.example>",
                                        "QUIT"])
            self.assertEqual(replies[0], "220 fixture.test ESMTP")
            self.assertTrue(replies[1].startswith("503"), replies)  # HELO required
            self.assertTrue(replies[4].startswith("550"), replies)  # nothing leaves
            pf.wait_for_log(r"NOQUEUE: reject: RCPT from localhost\[127\.0\.0\.1\]")
            self.assertEqual(pf.postconf("myhostname"), "fixture.test")
            root = pf.root
        self.assertFalse(os.path.exists(root))

    def test_postscreen_refuses_listed_clients(self):
        with PostfixInstance(postscreen=True, main_cf={
                "postscreen_access_list": "cidr:{{127.1.0.0/16 reject}}",
                "postscreen_denylist_action": "drop"}) as pf:
            s = socket.create_connection(("127.0.0.1", pf.port), timeout=10,
                                         source_address=("127.1.0.5", 0))
            said = b""
            while chunk := s.recv(4096):
                said += chunk
            s.close()
            self.assertTrue(said.startswith(b"521 "), said)
            pf.wait_for_log(r"DENYLISTED \[127\.1\.0\.5\]")
            self.assertTrue(session(pf.port, ["QUIT"])[0].startswith("220"))


if __name__ == "__main__":
    reason = missing_reason()
    if reason:
        print("skipped:", reason)
        sys.exit(77)
    unittest.main()
