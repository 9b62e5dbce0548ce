#!/usr/bin/env python3
"""End-to-end tests of the subject lists through vorlyn-smtpd with the plug-in and the tracker:
clients on several loopback addresses try to poison the subject filter, and an innocent client
must still get its mail through.

Run by ctest: lists_e2e_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib
"""
import argparse
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process import USER, ServerProcess  # noqa: E402

SERVER = None
LIBDIR = None

# The plug-in's reply, with the enhanced code the server puts on it.
REFUSED = "554 5.7.1 Site policy violation, terminating connection."


def send_message(port, client_ip, subject_lines):
    """One message from client_ip with the given Subject lines; the reply to its end of data.
    The greeting is in lower case, which earns a trigger, so that the subject check runs."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=20,
                                    source_address=(client_ip, 0))
    buffer = b""

    def reply():
        nonlocal buffer
        while True:
            while b"\r\n" not in buffer:
                chunk = sock.recv(4096)
                if not chunk:
                    return None
                buffer += chunk
            line, buffer = buffer.split(b"\r\n", 1)
            text = line.decode(errors="replace")
            if len(text) < 4 or text[3] != "-":
                return text

    try:
        assert reply().startswith("220")
        for command in ("EHLO mail.client.example".lower(), "MAIL FROM:<a@sender.example>",
                        f"RCPT TO:<{USER}>", "DATA"):
            sock.sendall(command.encode() + b"\r\n")
            answer = reply()
            if answer is None or answer[0] not in "23":
                return answer
        headers = "".join(f"{line}\r\n" for line in subject_lines)
        sock.sendall((f"From: <a@sender.example>\r\n{headers}\r\nHello.\r\n.\r\n").encode())
        return reply()
    finally:
        sock.close()


class ListsTest(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess(SERVER, LIBDIR, prefix="lists-e2e-")
        self.addCleanup(self.server.cleanup)
        self.addCleanup(self._stop)

    def _stop(self):
        status = self.server.stop()
        self.assertEqual(status, 0, "the server's exit status; its output:\n" +
                         self.server.read("stderr.txt")[-4000:])

    def test_planted_subject_lines_do_not_refuse_another_clients_message(self):
        # One message with twelve Subject lines "ation": one sighting, nothing learned.
        planted = send_message(self.server.port, "127.0.0.2", ["Subject: ation"] * 12)
        self.assertTrue(planted.startswith("250"), planted)
        # Many distinct subjects from the same client, each once: nothing learned either.
        for n in range(3):
            answer = send_message(self.server.port, "127.0.0.2",
                                  [f"Subject: ation {chr(97 + n)}x{i}" for i in range(40)])
            self.assertTrue(answer.startswith("250"), answer)
        victim = send_message(self.server.port, "127.0.0.3",
                              ["Subject: Confirmation of your reservation"])
        self.assertTrue(victim.startswith("250"), victim)
        self.assertEqual(len(self.server.maildir()), 5)

    def test_a_subject_from_four_clients_is_still_learned(self):
        # The same subject from four clients, one line each: the fourth is judged spam, and
        # the filter then refuses it from anyone.
        answers = [send_message(self.server.port, f"127.0.0.{10 + i}", ["Subject: Cheap watches"])
                   for i in range(4)]
        self.assertEqual([a[:3] for a in answers[:3]], ["250"] * 3)
        self.assertEqual(answers[3], REFUSED)
        self.assertEqual(send_message(self.server.port, "127.0.0.20",
                                      ["Subject: Cheap watches"]), REFUSED)
        self.assertIn("Probably spam, subject added to Vorlyn filter.",
                      self.server.read("sessions.log"))

    def restart_with(self, files):
        self.server.stop()
        for name, text in files.items():
            self.server.write(name, text)
        self.server.restart()

    def test_learned_subject_refuses_itself_not_subjects_that_contain_it(self):
        # Twelve messages "ation" from one client: the twelfth is judged spam and learned.
        answers = [send_message(self.server.port, "127.0.0.2", ["Subject: ation"])
                   for _ in range(12)]
        self.assertEqual([a[:3] for a in answers[:11]], ["250"] * 11)
        self.assertEqual(answers[11], REFUSED)
        # Learned, it is refused from anyone, but only as the whole subject.
        self.assertEqual(send_message(self.server.port, "127.0.0.4", ["Subject: ation"]), REFUSED)
        victim = send_message(self.server.port, "127.0.0.3",
                              ["Subject: Confirmation of your reservation"])
        self.assertTrue(victim.startswith("250"), victim)

    def test_administrators_signatures_match_inside_learned_ones_whole_after_a_restart(self):
        # "smtpspam.sig" as the dialog's Save leaves it: an administrator's line and a learned
        # one, whose learn time "smtpspam.learned" holds.
        self.restart_with({"smtpspam.sig": "reservation\r\nation\r\n",
                           "smtpspam.learned": f"{int(time.time())} ation\r\n"})
        port = self.server.port
        self.assertEqual(send_message(port, "127.0.0.3",
                                      ["Subject: Confirmation of your reservation"]), REFUSED)
        self.assertEqual(send_message(port, "127.0.0.4", ["Subject: ation"]), REFUSED)
        other = send_message(port, "127.0.0.5", ["Subject: Confirmation of your nation"])
        self.assertTrue(other.startswith("250"), other)

    def test_learn_networks_wants_the_subject_from_that_many_networks(self):
        self.restart_with({"vorlyn.ini": "[Subjects]\nLearn_Networks=2\n"})
        port = self.server.port
        # Twelve from one client, one network: counted, not learned.
        answers = [send_message(port, "127.0.0.2", ["Subject: ation"]) for _ in range(12)]
        self.assertEqual([a[:3] for a in answers], ["250"] * 12)
        self.assertIn("Vorlyn: A subject is learned once it came from 2 client networks",
                      self.server.read("smtpd.log"))
        # Another client of the same /24 adds no network; one of another /24 does.
        self.assertTrue(send_message(port, "127.0.0.9", ["Subject: ation"]).startswith("250"))
        self.assertEqual(send_message(port, "127.0.1.2", ["Subject: ation"]), REFUSED)

    def test_padding_before_a_listed_subject_refuses_the_message(self):
        # The plug-in is handed 2,000 header fields: 2,001 junk ones before a listed Subject
        # once hid it, and the message was delivered.
        self.restart_with({"smtpspam.sig": "Cheap watches for you\n"})
        subject = "Subject: Cheap watches for you"
        self.assertEqual(send_message(self.server.port, "127.0.0.2", [subject]), REFUSED)
        padded = [f"X-Pad: {i}" for i in range(2001)] + [subject]
        self.assertEqual(send_message(self.server.port, "127.0.0.2", padded),
                         "552 5.3.4 Too many header fields")
        # Up to the cap a message goes through as before.
        fields = [f"X-Pad: {i}" for i in range(1998)] + ["Subject: Dinner on Friday"]
        self.assertTrue(send_message(self.server.port, "127.0.0.2", fields).startswith("250"))
        self.assertEqual(len(self.server.maildir()), 1)
        self.assertIn("2003 header fields, 2000 handed to the handlers",
                      self.server.read("sessions.log"))
        self._stop()
        self.assertRegex(self.server.read("smtpd.stats"),
                         r"Messages refused \(too many header fields\)\s*=\s*1\b")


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
