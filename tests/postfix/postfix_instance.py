"""A private Postfix instance on a free loopback port, for tests and benchmarks.

Uses the Debian package's programs (installed with "No configuration") and nothing of the
machine's own mail setup: the instance has its own config_directory, queue_directory and
data_directory under one folder, runs no service in a chroot, logs to a file through the
postlog service (no syslog needed), and sends nothing off the machine (every transport is the
error transport unless a test sets another). Needs root (the master starts as root and drops to
the package's `postfix` user) and the package's `postfix` user and `postdrop` group.

    with PostfixInstance(main_cf={"smtpd_milters": "inet:127.0.0.1:9999"}) as pf:
        smtp_session(("127.0.0.1", pf.port))
        pf.wait_for_log(r"milter")

`main_cf` adds or replaces main.cf settings; `master_cf` adds master.cf lines; `postscreen`
puts postscreen in front of smtpd on the listening port (set `postscreen_access_list` in
main_cf: postscreen's default lets loopback clients through untested). `smtpd_options` become
"-o" options of the smtpd service.
"""

import grp
import os
import pwd
import re
import shutil
import socket
import subprocess
import tempfile
import time

POSTFIX = shutil.which("postfix") or "/usr/sbin/postfix"
POSTCONF = shutil.which("postconf") or "/usr/sbin/postconf"


def missing_reason():
    """Why no instance can run here, or None when it can."""
    if not os.path.exists(POSTFIX):
        return "Postfix is not installed (Debian package postfix)"
    if os.geteuid() != 0:
        return "a private Postfix instance needs root"
    try:
        pwd.getpwnam("postfix")
        grp.getgrnam("postdrop")
    except KeyError:
        return "the postfix user or the postdrop group is missing"
    return None


def free_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class PostfixError(RuntimeError):
    pass


class PostfixInstance:
    # Services the instance needs; none runs chrooted (column 5 is "n").
    _SERVICES = [
        "pickup    unix  n       -       n       60      1       pickup",
        "cleanup   unix  n       -       n       -       0       cleanup",
        "qmgr      unix  n       -       n       300     1       qmgr",
        "rewrite   unix  -       -       n       -       -       trivial-rewrite",
        "bounce    unix  -       -       n       -       0       bounce",
        "defer     unix  -       -       n       -       0       bounce",
        "trace     unix  -       -       n       -       0       bounce",
        "verify    unix  -       -       n       -       1       verify",
        "flush     unix  n       -       n       1000?   0       flush",
        "proxymap  unix  -       -       n       -       -       proxymap",
        "proxywrite unix -       -       n       -       1       proxymap",
        "smtp      unix  -       -       n       -       -       smtp",
        "relay     unix  -       -       n       -       -       smtp",
        "showq     unix  n       -       n       -       -       showq",
        "error     unix  -       -       n       -       -       error",
        "retry     unix  -       -       n       -       -       error",
        "discard   unix  -       -       n       -       -       discard",
        "anvil     unix  -       -       n       -       1       anvil",
        "scache    unix  -       -       n       -       1       scache",
        "postlog   unix-dgram n  -       n       -       1       postlogd",
    ]

    def __init__(self, root=None, main_cf=None, master_cf=None, postscreen=False,
                 smtpd_options=None, host="127.0.0.1", port=None):
        reason = missing_reason()
        if reason:
            raise PostfixError(reason)
        self._own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="postfix-")
        self.host = host
        self.port = port or free_port(host)
        self.config_dir = os.path.join(self.root, "etc")
        self.queue_dir = os.path.join(self.root, "queue")
        self.data_dir = os.path.join(self.root, "data")
        self.log_file = os.path.join(self.root, "log", "maillog")
        self.main_cf = dict(main_cf or {})
        self.master_cf = list(master_cf or [])
        self.postscreen = postscreen
        self.smtpd_options = dict(smtpd_options or {})
        self.running = False

    # ---- set-up ----------------------------------------------------------------------------

    def _main_settings(self):
        settings = {
            "compatibility_level": "3.6",
            "queue_directory": self.queue_dir,
            "data_directory": self.data_dir,
            "mail_owner": "postfix",
            "setgid_group": "postdrop",
            "myhostname": "postfix.test",
            "mydomain": "postfix.test",
            "mydestination": "",
            "inet_interfaces": "loopback-only",
            "inet_protocols": "ipv4" if ":" not in self.host else "all",
            "mynetworks": "127.0.0.0/8",
            "default_transport": "error:this test instance sends nothing",
            "relay_transport": "error:this test instance sends nothing",
            "local_transport": "error:this test instance delivers nothing",
            "alias_maps": "",
            "alias_database": "",
            "maillog_file": self.log_file,
            "maillog_file_prefixes": self.root,
            "smtpd_banner": "$myhostname ESMTP",
            "biff": "no",
            "smtputf8_enable": "no",
            "message_size_limit": "10485760",
        }
        settings.update(self.main_cf)
        return settings

    def _master_lines(self):
        listen = f"{self.host}:{self.port}"
        options = "".join(f"\n  -o {k}={v}" for k, v in self.smtpd_options.items())
        if self.postscreen:
            lines = [
                f"{listen} inet n - n - 1 postscreen",
                "smtpd     pass  -       -       n       -       -       smtpd" + options,
                "dnsblog   unix  -       -       n       -       0       dnsblog",
                "tlsproxy  unix  -       -       n       -       0       tlsproxy",
            ]
        else:
            lines = [f"{listen} inet n - n - - smtpd" + options]
        return lines + self._SERVICES + self.master_cf

    def write_config(self):
        for d in (self.config_dir, self.queue_dir, os.path.dirname(self.log_file)):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.data_dir, exist_ok=True)
        postfix_user = pwd.getpwnam("postfix")
        os.chown(self.data_dir, postfix_user.pw_uid, postfix_user.pw_gid)
        os.chmod(self.root, 0o755)
        with open(os.path.join(self.config_dir, "main.cf"), "w") as f:
            for key, value in self._main_settings().items():
                f.write(f"{key} = {value}\n")
        with open(os.path.join(self.config_dir, "master.cf"), "w") as f:
            f.write("\n".join(self._master_lines()) + "\n")

    def _postfix(self, *args, check=True):
        result = subprocess.run([POSTFIX, "-c", self.config_dir, *args],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60)
        if check and result.returncode != 0:
            # postfix prints its fatal errors to a terminal only; the log has them.
            raise PostfixError(f"postfix {' '.join(args)} failed ({result.returncode}): "
                               f"{result.stdout}{result.stderr}\n--- log ---\n{self.log()}")
        return result

    # ---- life --------------------------------------------------------------------------------

    def start(self, timeout=20):
        self.write_config()
        # "check" makes the queue's folders and reports configuration errors in the log.
        self._postfix("check")
        self._postfix("start")
        self.running = True
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with socket.create_connection((self.host, self.port), timeout=2) as s:
                    s.settimeout(5)
                    if s.recv(512).startswith(b"220"):
                        s.sendall(b"QUIT\r\n")
                        return self
            except OSError:
                pass
            time.sleep(0.1)
        self.stop()
        raise PostfixError(f"Postfix did not answer on {self.host}:{self.port}\n{self.log()}")

    def stop(self):
        if not self.running:
            return
        self.running = False
        result = self._postfix("stop", check=False)
        if result.returncode != 0:
            self._postfix("abort", check=False)
        pid_file = os.path.join(self.queue_dir, "pid", "master.pid")
        deadline = time.monotonic() + 10
        while os.path.exists(pid_file) and time.monotonic() < deadline:
            try:
                with open(pid_file) as f:
                    pid = int(f.read().strip())
                os.kill(pid, 0)
            except (OSError, ValueError):
                break
            time.sleep(0.05)

    def close(self):
        self.stop()
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # ---- inspection ------------------------------------------------------------------------

    def log(self):
        try:
            with open(self.log_file, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for_log(self, pattern, timeout=10):
        """The first match of the regular expression in the log; PostfixError after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.log())
            if m:
                return m
            if time.monotonic() > deadline:
                raise PostfixError(f"no /{pattern}/ in the Postfix log:\n{self.log()}")
            time.sleep(0.05)

    def postconf(self, name):
        return subprocess.run([POSTCONF, "-c", self.config_dir, "-h", name],
                              capture_output=True, text=True, check=True).stdout.strip()


def main():
    """An instance in front of a milter until Ctrl-C, to try vorlyn-milter by hand: mail for
    demo.example is taken and discarded, everything else refused as relaying."""
    import argparse
    import signal
    import sys
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("--milter", default="inet:127.0.0.1:8891",
                        help="Postfix's smtpd_milters value (default inet:127.0.0.1:8891)")
    parser.add_argument("--port", type=int, help="the port to listen on (default: a free one)")
    args = parser.parse_args()
    reason = missing_reason()
    if reason:
        sys.exit("postfix_instance: " + reason)
    settings = {"smtpd_milters": args.milter, "milter_protocol": "6",
                "milter_default_action": "tempfail", "relay_domains": "demo.example",
                "transport_maps": "inline:{demo.example=discard:}"}
    with PostfixInstance(main_cf=settings, port=args.port) as pf:
        print(f"postfix_instance: Postfix listens on 127.0.0.1:{pf.port} in front of "
              f"{args.milter}; its log: {pf.log_file}; Ctrl-C stops it", flush=True)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        try:
            while True:
                time.sleep(3600)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
