#!/usr/bin/env python3
"""DNS lists end to end: vorlyn-milter behind the private Postfix, its lists served by rbldnsd
on loopback from zones this test writes; client addresses by XCLIENT.

Reuses the milter and Postfix helpers of milter_postfix_e2e_test.py. Run by ctest with the same
arguments; exits 77 (skipped) where no private Postfix can run or rbldnsd is not installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import milter_postfix_e2e_test as base

# Clients, each with what the zones below say of it.
import itertools
# PBL, XBL and SBL records, one client for each of their six orders.
ORDERS = list(itertools.permutations(["127.0.0.10", "127.0.0.4", "127.0.0.2"]))
ORDERED = [f"45.40.1.{10 + i}" for i in range(len(ORDERS))]
DO_NOT_ROUTE = "45.40.1.2"  # 127.0.0.9 alone
TWO_LISTS = "45.40.2.1"    # in strong (3) and weak (2): 5 reaches Refuse
STRONG_ONLY = "45.40.2.2"  # in strong alone: 3
SAVED = "45.40.2.3"        # in weak (Trigger=S) and in the allow-list
WEAK_ONLY = "45.40.2.4"    # in weak alone: its trigger S refuses it
OTHER_CODE = "45.40.2.5"   # in codes with 127.0.0.10, which its Codes= do not take
REFUSED_ZONE = "45.40.2.6" # asked of a zone that answers 127.255.255.254 for everything
CLEAN = "45.40.9.9"

DQS_KEY = "k3yd0n0tsh0wq7x"


def reversed_ip(ip):
    return ".".join(reversed(ip.split(".")))


class Rbldnsd:
    """rbldnsd on a loopback UDP port, serving ip4set zones: {zone: [(file text), ...]}, one
    dataset per text, their records answered in that order."""

    def __init__(self, zones):
        self.dir = tempfile.mkdtemp(prefix="vorlyn-rbldnsd-")
        os.chmod(self.dir, 0o755)
        specs = []
        n = 0
        for zone, datasets in zones.items():
            files = []
            for text in datasets:
                n += 1
                name = f"d{n}.txt"
                with open(os.path.join(self.dir, name), "w") as f:
                    f.write(text)
                os.chmod(os.path.join(self.dir, name), 0o644)
                files.append(name)
            specs.append(f"{zone}:ip4set:{','.join(files)}")
        with open(os.path.join(self.dir, "probe.txt"), "w") as f:
            f.write("127.0.0.1\n")
        os.chmod(os.path.join(self.dir, "probe.txt"), 0o644)
        specs.append("probe.rbldnsd.test:ip4set:probe.txt")
        binary = shutil.which("rbldnsd") or "/usr/sbin/rbldnsd"
        for _ in range(4):
            self.port = base.postfix.free_port()
            args = [binary, "-n", "-q", "-b", f"127.0.0.1/{self.port}", "-w", self.dir,
                    "-t", "60", "-c", "0"]
            if os.geteuid() == 0:
                args += ["-u", "nobody"]
            self.process = subprocess.Popen(args + specs, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while self.process.poll() is None and time.monotonic() < deadline:
                if base.addons.dns_answers(self.port, "1.0.0.127.probe.rbldnsd.test"):
                    return
                time.sleep(0.02)
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        raise RuntimeError("rbldnsd did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


# Every zone lists 127.0.0.2, the RFC 5782 test entry, so that it passes its health probe.
TEST_ENTRY = "127.0.0.2\n"
ZONES = {
    "zen.test": [
        f":127.0.0.2:\n{TEST_ENTRY}" +
        "".join(f"{ip} :{order[k]}:\n" for ip, order in zip(ORDERED, ORDERS))
        for k in range(3)
    ] + [f":127.0.0.9:\n{DO_NOT_ROUTE}\n"],
    "strong.test": [f":127.0.0.2:Listed at strong, see https://strong.test/q?$\n{TEST_ENTRY}"
                    f"{TWO_LISTS}\n{STRONG_ONLY}\n"],
    "weak.test": [f":127.0.0.2:\n{TEST_ENTRY}{TWO_LISTS}\n{SAVED}\n{WEAK_ONLY}\n"],
    "good.test": [f":127.0.0.2:\n{TEST_ENTRY}{SAVED}\n"],
    "codes.test": [f":127.0.0.10:\n{TEST_ENTRY}{OTHER_CODE}\n"],
    "refusing.test": [":127.255.255.254:\n0.0.0.0/1\n128.0.0.0/1\n"],
}


class DnsListsTest(base.MilterPostfixTest):
    """The lists of one vorlyn.ini; each test starts its milter with it."""

    @classmethod
    def setUpClass(cls):
        cls.rbl = Rbldnsd(ZONES)
        try:
            super().setUpClass()
        except Exception:
            cls.rbl.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.rbl.stop()

    def lists_ini(self, extra=""):
        return (f"[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\nSBL=zen.test\n"
                f"Resolver=127.0.0.1:{self.rbl.port}\nTimeoutMs=2000\n{extra}\n"
                "[List:strong]\nZone=strong.test\nWeight=3\n\n"
                "[List:weak]\nZone=weak.test\nWeight=2\nTrigger=S\n\n"
                "[List:good]\nZone=good.test\nWeight=-4\n\n"
                "[List:codes]\nZone=codes.test\nCodes=127.0.0.[2..4]\nWeight=5\n\n"
                "[List:refusing]\nZone=refusing.test\nWeight=5\n\n"
                "[List:broken]\nZone=refusing.test\nWeight=500\n\n"
                "[Score]\nRefuse=5\nAllow=-1\n")

    def session(self, client):
        return base.swaks(self.pf.port, "--from", "demo@demo.example", "--to",
                          "demo@demo.example", client=client)

    # These tests replace the base class's scenarios, which need its own DNS answers.
    def test_records_in_any_order_earn_the_same_trigger(self):
        milter = self.start_milter(vorlyn_ini=self.lists_ini())
        for client, order in zip(ORDERED, ORDERS):
            out = self.session(client)
            self.assertNotIn("queued", out)
            self.assertIn("Rejected, blocked by zen.test", out, order)
        out = self.session(DO_NOT_ROUTE)
        self.assertIn("Rejected, blocked by zen.test", out)
        self.assertLogged(milter, "Host blocked by Spamhaus SBL")

    def test_weighted_lists_allow_list_and_code_filter(self):
        milter = self.start_milter(vorlyn_ini=self.lists_ini())
        out = self.session(TWO_LISTS)
        # The milter's host closes with 421 where the plug-in drops; the text is the plug-in's.
        self.assertRegex(out, rf"<\*\* 421 4\.7\.1 {TWO_LISTS} listed by strong, weak Listed at "
                              rf"strong, see https://strong\.test/q\?{TWO_LISTS}\n")
        self.assertNotIn("queued", out)
        self.assertLogged(milter, "Host listed by DNS lists - connection terminated")
        # A bad section is left out with its reason; the others work.
        self.assertIn('vorlyn.ini [List:broken] Weight="500" is not a whole number from -100 to '
                      '100; list not used', milter.log())
        for client in (STRONG_ONLY, SAVED, OTHER_CODE, CLEAN):
            self.assertIn("250 2.0.0 Ok: queued", self.session(client), client)
        self.assertLogged(milter, "Host on DNS allow-lists (score -2), treated as whitelisted.")
        # Without the allow-list's entry the weight-2 list's trigger S refuses.
        self.assertIn("Rejected, blocked by zen.test", self.session(WEAK_ONLY))

    def test_lookup_prints_every_list_and_the_verdicts(self):
        milter = self.start_milter(vorlyn_ini=self.lists_ini())
        # A second working folder with the same settings: the look-up loads its own dravix.
        result = subprocess.run([base.MILTER, "--lookup", TWO_LISTS, "--sender",
                                 "demo@demo.example", "--helo", "client.example.org",
                                 "--workdir", milter.dir],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout
        self.assertIn(f"[DNSBL] client address {TWO_LISTS}: code 0", out)
        self.assertIn("list strong (strong.test, ip, weight 3): 127.0.0.2 counted; TXT "
                      f"\"Listed at strong, see https://strong.test/q?{TWO_LISTS}\"", out)
        self.assertIn("list weak (weak.test, ip, weight 2, trigger S): 127.0.0.2 counted", out)
        self.assertIn("list good (good.test, ip, weight -4): not listed", out)
        self.assertIn("score 5, list triggers S", out)
        self.assertIn(f"verdict: refused (Refuse=5): 554 5.7.1 {TWO_LISTS} listed by strong, weak",
                      out)
        self.assertIn("MAIL FROM (client address and sender lists):", out)

    def test_refusing_zone_is_unhealthy_and_refuses_nobody(self):
        milter = self.start_milter(vorlyn_ini=self.lists_ini(),
                                   milter_ini="AdminListen=127.0.0.1:0\n")
        self.assertIn("250 2.0.0 Ok: queued", self.session(REFUSED_ZONE))
        self.assertIn("zone refusing.test is unhealthy", milter.log())
        self.assertIn("zone strong.test is healthy", milter.log())
        metrics = self.metrics(milter)
        self.assertIn('vorlyn_dnsbl_zone_healthy{zone="refusing.test"} 0', metrics)
        self.assertIn('vorlyn_dnsbl_zone_healthy{zone="strong.test"} 1', metrics)
        pattern = r"DNSBL zones found unhealthy = [1-9]"
        self.assertRegex(milter.stats(pattern), pattern)
        self.assertRegex(milter.stats(), r"zone healthy \{zone=refusing.test\} = 0")

    def test_list_score_observed_or_off_refuses_nobody(self):
        reply = f"554 5.7.1 {TWO_LISTS} listed by strong, weak"
        for rules, note in (("ListScore=observe", "observe: ListScore verdict -2 carried out as "
                                                  f"continue: {reply}"),
                            ("Mode=observe", "observe: ListScore verdict -2"),
                            ("ListScore=off", None)):
            with self.subTest(rules):
                milter = self.start_milter(
                    vorlyn_ini=self.lists_ini() + f"\n[Rules]\n{rules}\n")
                out = self.session(TWO_LISTS)
                self.assertNotIn("listed by strong, weak", out)
                if rules == "Mode=observe":
                    # Every rule observed: the list trigger's SBL refusal too.
                    self.assertIn("250 2.0.0 Ok: queued", out)
                else:
                    # The other rules still hold: the weak list's trigger S refuses.
                    self.assertIn("Rejected, blocked by zen.test", out)
                if note:
                    self.assertLogged(milter, note)
                else:
                    self.assertNotIn("ListScore verdict", milter.log() + milter.sessions())
                milter.stop()

    def test_registered_user_key_appears_nowhere(self):
        milter = self.start_milter(
            vorlyn_ini=self.lists_ini(f"DQSKey={DQS_KEY}\n").replace("IPZone=zen.test\n", ""),
            milter_ini="AdminListen=127.0.0.1:0\n")
        # The key's zones do not resolve here: the lookups fail and are logged.
        self.session(CLEAN)
        out = self.session(TWO_LISTS)
        texts = (out + milter.log() + milter.sessions() + milter.stats() + self.metrics(milter) +
                 self.metrics(milter, "/api/page"))
        self.assertIn("zone healthy {zone=&lt;DQS key&gt;.zen.dq.spamhaus.net}",
                      self.metrics(milter, "/api/page"))
        self.assertIn("listed by strong, weak", out)
        self.assertIn("zone <DQS key>.zen.dq.spamhaus.net is unhealthy", milter.log())
        self.assertNotIn(DQS_KEY, texts)
        self.assertNotIn(DQS_KEY.lower(), texts.lower())

    def metrics(self, milter, path="/metrics"):
        """/metrics, or another path of the admin page (its data: /api/page)."""
        import urllib.request
        where = milter.read("admin.ports").strip()
        token = milter.read("admin-token").strip()
        request = urllib.request.Request(f"http://{where}{path}",
                                         headers={"Authorization": f"Bearer {token}"})
        return urllib.request.urlopen(request, timeout=10).read().decode()


def load_tests(loader, tests, pattern):
    # Only this class's own scenarios, not those it inherits.
    suite = unittest.TestSuite()
    for name in sorted(vars(DnsListsTest)):
        if name.startswith("test_"):
            suite.addTest(DnsListsTest(name))
    return suite


def main():
    if not (shutil.which("rbldnsd") or os.path.exists("/usr/sbin/rbldnsd")):
        print("skipped: rbldnsd is not installed")
        return 77
    # base.main runs the tests of this module, after its own setting up.
    run = unittest.main
    unittest.main = lambda argv, exit: run(module=sys.modules[__name__], argv=argv, exit=exit)
    return base.main()


if __name__ == "__main__":
    sys.modules.setdefault("dns_lists_e2e_test", sys.modules[__name__])
    sys.exit(main())
