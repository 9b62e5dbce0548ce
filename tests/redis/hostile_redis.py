"""A hostile stand-in for Redis on a free loopback port: it speaks enough of the protocol for a
sharing host to connect (AUTH, TIME, SUBSCRIBE, an empty load), then attacks as the test sets
`mode`:

  "bulk"   each subscriber gets a message whose text declares 1.5 GB, then that many bytes;
  "array"  each subscriber gets a message whose text is an array declaring 2,000,000,000 items,
           then tiny items;
  "load"   each ZSCAN of a load is answered with a page declaring 2,000,000,000 items;
  "quiet"  no attack.

Subscribers wait, subscribed, for a "bulk" or "array" mode.

Counts the connections and the bytes each attack got out before the host closed the link."""
import socket
import threading
import time

from redis_instance import free_port

CHUNK = b"x" * (1 << 20)
TINY = b":1\r\n" * (1 << 18)
ATTACK_BYTES = 1500 * 1000 * 1000


def _bulk(data):
    return b"$%d\r\n%s\r\n" % (len(data), data)


class HostileRedis:
    def __init__(self, mode="quiet"):
        self.mode = mode
        self.port = free_port()
        self.connections = 0
        self.attacks = []  # (mode, bytes sent before the host closed)
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", self.port))
        self.closing = False
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def close(self):
        self.closing = True
        self.listener.close()

    def _accept(self):
        while not self.closing:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def _commands(self, sock):
        buffer = b""
        while True:
            while True:
                parsed = self._parse(buffer)
                if parsed is None:
                    break
                args, buffer = parsed
                yield args
            chunk = sock.recv(65536)
            if not chunk:
                return
            buffer += chunk

    @staticmethod
    def _parse(buffer):
        if not buffer.startswith(b"*") or b"\r\n" not in buffer:
            return None
        head, rest = buffer.split(b"\r\n", 1)
        args = []
        for _ in range(int(head[1:])):
            if b"\r\n" not in rest:
                return None
            size_line, rest = rest.split(b"\r\n", 1)
            size = int(size_line[1:])
            if len(rest) < size + 2:
                return None
            args.append(rest[:size])
            rest = rest[size + 2:]
        return args, rest

    def _flood(self, sock, head, filler):
        sent = 0
        try:
            sock.sendall(head)
            while sent < ATTACK_BYTES:
                sock.sendall(filler)
                sent += len(filler)
        except OSError:
            pass
        with self.lock:
            self.attacks.append((self.mode, sent))

    def _serve(self, sock):
        with sock:
            try:
                for args in self._commands(sock):
                    name = args[0].upper()
                    if name == b"TIME":
                        now = time.time()
                        sock.sendall(b"*2\r\n" + _bulk(b"%d" % int(now)) +
                                     _bulk(b"%06d" % int(now % 1 * 1e6)))
                    elif name == b"SUBSCRIBE":
                        channel = args[1]
                        sock.sendall(b"*3\r\n" + _bulk(b"subscribe") + _bulk(channel) + b":1\r\n")
                        message = b"*3\r\n" + _bulk(b"message") + _bulk(channel)
                        # A subscriber only listens: it is attacked once the test says so.
                        while self.mode not in ("bulk", "array") and not self.closing:
                            time.sleep(0.02)
                        if self.mode == "bulk":
                            self._flood(sock, message + b"$%d\r\n" % ATTACK_BYTES, CHUNK)
                            return
                        if self.mode == "array":
                            self._flood(sock, message + b"*2000000000\r\n", TINY)
                            return
                    elif name in (b"ZSCAN", b"SCAN"):
                        if self.mode == "load":
                            self._flood(sock, b"*2\r\n" + _bulk(b"0") + b"*2000000000\r\n", TINY)
                            return
                        sock.sendall(b"*2\r\n" + _bulk(b"0") + b"*0\r\n")
                    elif name == b"AUTH":
                        sock.sendall(b"+OK\r\n")
                    else:
                        sock.sendall(b":0\r\n")
            except OSError:
                pass
