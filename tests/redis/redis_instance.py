"""A private redis-server for tests and benchmarks: a free loopback port chosen at run time, its
folder under the given base (the build tree), no persistence. stop() and start() keep the port,
so a test can take the server away and bring it back; command() speaks RESP directly, so a test
can also plant values that no host would write."""
import os
import shutil
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _encode(args):
    out = b"*%d\r\n" % len(args)
    for a in args:
        data = a if isinstance(a, bytes) else str(a).encode()
        out += b"$%d\r\n%s\r\n" % (len(data), data)
    return out


class _Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("redis closed the connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def _exact(self, n):
        while len(self.buffer) < n + 2:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("redis closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n + 2:]
        return data

    def reply(self):
        line = self._line()
        kind, rest = line[:1], line[1:]
        if kind == b"+":
            return rest.decode()
        if kind == b"-":
            raise RuntimeError(rest.decode())
        if kind == b":":
            return int(rest)
        if kind == b"$":
            n = int(rest)
            return None if n < 0 else self._exact(n)
        if kind == b"*":
            n = int(rest)
            return None if n < 0 else [self.reply() for _ in range(n)]
        raise RuntimeError("unexpected reply " + repr(line))


class RedisInstance:
    def __init__(self, base=None, password=None):
        self.dir = tempfile.mkdtemp(prefix="redis-", dir=base)
        self.port = free_port()
        self.password = password
        self.process = None
        self.start()

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def start(self):
        args = ["redis-server", "--port", str(self.port), "--bind", "127.0.0.1",
                "--save", "", "--appendonly", "no", "--dir", self.dir,
                "--logfile", os.path.join(self.dir, "redis.log"), "--daemonize", "no"]
        if self.password:
            args += ["--requirepass", self.password]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if self.command("PING") == "PONG":
                    return
            except (OSError, ConnectionError):
                pass
            if self.process.poll() is not None:
                raise RuntimeError("redis-server exited; see " + self.dir)
            time.sleep(0.02)
        raise RuntimeError("redis-server did not answer on port %d" % self.port)

    def command(self, *args):
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as sock:
            reader = _Reader(sock)
            if self.password:
                sock.sendall(_encode(["AUTH", self.password]))
                reader.reply()
            sock.sendall(_encode(list(args)))
            return reader.reply()

    def pipeline(self, commands, batch=1000):
        """Sends many commands on one connection, batch by batch; their replies."""
        replies = []
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as sock:
            reader = _Reader(sock)
            if self.password:
                sock.sendall(_encode(["AUTH", self.password]))
                reader.reply()
            for start in range(0, len(commands), batch):
                part = commands[start:start + batch]
                sock.sendall(b"".join(_encode(list(c)) for c in part))
                replies += [reader.reply() for _ in part]
        return replies

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
