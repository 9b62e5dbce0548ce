"""vorlyn-smtpd in a fresh temporary folder on a free loopback port, for the end-to-end, load
and crash tests and the load benchmark: the plug-in and the tracker (or the libraries the caller
names) copied in, the demo domain with one local mailbox, the plug-in's parameter string and the
server's settings as the caller gives them."""
import glob
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time

USER = "demo@demo.example"


class ServerProcess:
    def __init__(self, server, libdir, settings=None, parameters="1110010", base=None,
                 libraries=("vorlyn.so", "quorrel.so"), daemons=None, users=USER + ":!\n",
                 mercury="[DOMAINS]\ndemo.example: demo.example\n", prefix="smtpd-",
                 nofile=None, launcher=()):
        """daemons: the [Daemons] lines of daemon.ini; by default the plug-in with parameters.
        nofile: the descriptor limit (soft and hard) the server starts under.
        launcher: a command the server runs under (valgrind and its options, say)."""
        self.nofile = nofile
        self.launcher = list(launcher)
        self.dir = tempfile.mkdtemp(prefix=prefix, dir=base)
        for lib in libraries:
            shutil.copy(os.path.join(libdir, lib), self.dir)
        values = {"Listen": "127.0.0.1:0", "HostName": "mail.demo.example",
                  "LogToStderr": "0", "ShutdownTimeout": "5"}
        values.update(settings or {})
        self.write("smtpd.ini", "[Server]\n" + "".join(f"{k}={v}\n" for k, v in values.items()))
        self.write("MERCURY.INI", mercury)
        self.write("users", users)
        if daemons is None:
            daemons = f"Vorlyn=vorlyn.so;{parameters}"
        self.write("daemon.ini", f"[Daemons]\n{daemons}\n")
        self.server = server
        self.write("stderr.txt", "")
        self.restart()

    def restart(self):
        """Starts the server again in the same folder (after kill() or stop())."""
        ports = os.path.join(self.dir, "smtpd.ports")
        if os.path.exists(ports):
            os.remove(ports)
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "a")
        def limit():
            if self.nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, (self.nofile, self.nofile))

        self.process = subprocess.Popen([*self.launcher, self.server, "--workdir", self.dir],
                                        stdout=self.stderr,
                                        stderr=self.stderr, preexec_fn=limit)
        self.port = self._wait_for_port()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.dir, name), errors="replace") as f:
            return f.read()

    def _wait_for_port(self):
        ports = os.path.join(self.dir, "smtpd.ports")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(ports):
                line = self.read("smtpd.ports").split("\n")[0]
                if line:
                    return int(line.rsplit(":", 1)[1])
            if self.process.poll() is not None:
                raise RuntimeError("server exited: " + self.read("stderr.txt"))
            time.sleep(0.02)
        raise RuntimeError("server did not start in " + self.dir)

    def rss_kib(self):
        """The server's resident set size now, from /proc/<pid>/status."""
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError("no VmRSS line")

    def open_descriptors(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def maildir(self, part="new", address=USER):
        user, domain = address.split("@")
        return sorted(glob.glob(os.path.join(self.dir, "mail", domain, user, part, "*")))

    def stop(self):
        """SIGTERM and wait; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
        return self.process.returncode

    def kill(self):
        """SIGKILL, as a crash or a power cut of the process would end it."""
        self.process.kill()
        self.process.wait()
        self.stderr.close()

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)
