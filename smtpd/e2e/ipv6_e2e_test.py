#!/usr/bin/env python3
"""IPv6 clients through vorlyn-smtpd and the plug-in: a client on [::1] delivers a clean
message and its address literal is recognised however it is written; a greeting with the
server's own IPv6 literal is refused and blacklists the client's network, not IPv4 clients;
a dual-stack listener hands the plug-in an IPv4 client as plain IPv4.

Run by ctest: ipv6_e2e_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib
"""
import argparse
import os
import smtplib
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process import USER, ServerProcess  # noqa: E402

SERVER = None
LIBDIR = None

# The demo domain and a public IPv6 address literal that is the server's own.
MERCURY_INI = "[DOMAINS]\ndemo.example: demo.example\nown6: [IPv6:2A00:1450:0::1]\n"
MESSAGE = ("Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nFrom: Demo <demo@demo.example>\r\n"
           "Subject: hello over IPv6\r\n\r\nbody\r\n")


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def dual_stack_default():
    try:
        with open("/proc/sys/net/ipv6/bindv6only") as f:
            return f.read().strip() == "0"
    except OSError:
        return False


def first_line(host, port):
    """The server's first reply line to a fresh connection ("" when it closed at once)."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect((host, port))
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(512)
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace").strip()


@unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback on this machine")
class Ipv6ClientTest(unittest.TestCase):
    def start(self, listen):
        server = ServerProcess(
            SERVER, LIBDIR, prefix="smtpd-ipv6-", mercury=MERCURY_INI,
            users=USER + ":!\npostmaster@demo.example:!\n",
            settings={"Listen": listen, "CommandTimeout": "10", "DataTimeout": "10",
                      "ShutdownTimeout": "2"})
        self.addCleanup(self._finish, server)
        return server

    def _finish(self, server):
        status = server.stop()
        output = server.read("stderr.txt")
        server.cleanup()
        self.assertEqual(status, 0, "the server's exit status; its output:\n" + output[-4000:])

    @staticmethod
    def ports(server):
        """{"127.0.0.1": port, "::1": port, ...} from smtpd.ports."""
        found = {}
        for line in server.read("smtpd.ports").split():
            address, port = line.rsplit(":", 1)
            found[address.strip("[]")] = int(port)
        return found

    def test_client_on_ipv6_loopback_delivers_a_clean_message(self):
        server = self.start("127.0.0.1:0, [::1]:0")
        ports = self.ports(server)
        self.assertEqual(sorted(ports), ["127.0.0.1", "::1"])
        with smtplib.SMTP("::1", ports["::1"], timeout=10) as client:
            # Its own address, written in full: the plug-in compares canonical forms.
            code, client.ehlo_resp = client.docmd("EHLO [IPv6:0:0:0:0:0:0:0:1]")
            self.assertEqual(code, 250)
            # RFC 5321 address literals for an IPv6 client, here and in the Received line.
            self.assertIn(b"Hello [IPv6:::1]", client.ehlo_resp)
            client.does_esmtp = True
            client.sendmail(USER, [USER], MESSAGE)
        messages = server.maildir(address=USER)
        self.assertEqual(len(messages), 1)
        with open(messages[0]) as f:
            message = f.read()
        self.assertIn("Subject: hello over IPv6\n", message)
        self.assertIn(" ([IPv6:::1])\n\tby ", message)
        self.assertIn("X-Identical: From and Rcpt identical\n", message)
        sessions = server.read("sessions.log")
        self.assertIn("connect from ::1 to port", sessions)
        self.assertIn("N Numeric host found - tagging message.", sessions)
        self.assertNotIn("Mismatching numeric host", sessions)

    def test_own_ipv6_literal_in_greeting_is_refused_and_blacklists_the_client(self):
        server = self.start("127.0.0.1:0, [::1]:0")
        ports = self.ports(server)
        with smtplib.SMTP("::1", ports["::1"], timeout=10) as client:
            code, text = client.docmd("EHLO [ipv6:2a00:1450::0001]")
            self.assertEqual((code, text), (551, b"Rejected due to fraudulent greeting"))
        self.assertIn("Host with forged greeting - connection terminated and host added to "
                      "blacklist", server.read("sessions.log"))
        # The IPv6 client is refused at connect from now on; IPv4 clients are not.
        self.assertFalse(first_line("::1", ports["::1"]).startswith("220"))
        self.assertTrue(first_line("127.0.0.1", ports["127.0.0.1"]).startswith("220 "))

    @unittest.skipUnless(dual_stack_default(), "IPv6 sockets are IPv6-only on this machine")
    def test_dual_stack_listener_reports_ipv4_clients_as_ipv4(self):
        server = self.start("[::]:0")
        port = self.ports(server)["::"]
        with smtplib.SMTP("127.0.0.1", port, timeout=10) as client:
            code, client.ehlo_resp = client.docmd("EHLO [127.0.0.1]")
            self.assertEqual(code, 250)
            # An IPv4 client through the IPv6 listener keeps its plain literal.
            self.assertIn(b"Hello [127.0.0.1]", client.ehlo_resp)
            client.does_esmtp = True
            client.sendmail(USER, [USER], MESSAGE)
        self.assertEqual(len(server.maildir(address=USER)), 1)
        sessions = server.read("sessions.log")
        self.assertIn("connect from 127.0.0.1 to port", sessions)
        self.assertIn("N Numeric host found - tagging message.", sessions)
        self.assertNotIn("::ffff:", sessions)


def main():
    global SERVER, LIBDIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    args, rest = parser.parse_known_args()
    SERVER, LIBDIR = os.path.abspath(args.server), os.path.abspath(args.libdir)
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
