#!/usr/bin/env python3
"""vorlyn-smtpd started as a notifying service would be: NOTIFY_SOCKET names a datagram socket
that receives READY=1 once the server accepts connections and STOPPING=1 at SIGTERM, and with
JOURNAL_STREAM naming its standard error every log line there starts with a syslog priority
"<N>" in place of the time, while the log file keeps the time.

Run by ctest: smtpd_service_test.py --server PATH/vorlyn-smtpd --libdir PATH/lib
"""
import argparse
import os
import re
import socket
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process import ServerProcess  # noqa: E402


def receive(sock, want):
    """The notification datagrams up to the one holding want."""
    got = []
    while True:
        try:
            message = sock.recv(4096).decode()
        except socket.timeout:
            raise AssertionError(f"no {want} from the server; got {got}")
        got.append(message)
        if want in message.split("\n"):
            return got


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--libdir", required=True)
    args = parser.parse_args()

    server = ServerProcess(args.server, args.libdir, settings={"LogToStderr": "1"})
    notify_dir = tempfile.mkdtemp(prefix="smtpd-notify-")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        # The first start made the folder; the service start is the second, in the same folder.
        assert server.stop() == 0
        os.truncate(os.path.join(server.dir, "stderr.txt"), 0)
        sock.bind(os.path.join(notify_dir, "notify"))
        sock.settimeout(30)
        st = os.stat(os.path.join(server.dir, "stderr.txt"))
        os.environ["NOTIFY_SOCKET"] = os.path.join(notify_dir, "notify")
        os.environ["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino}"
        server.restart()
        receive(sock, "READY=1")
        # Ready means listening: a client gets the banner.
        with socket.create_connection(("127.0.0.1", server.port), timeout=10) as client:
            assert client.recv(512).startswith(b"220 "), "no banner after READY=1"
        server.process.send_signal(15)
        receive(sock, "STOPPING=1")
        assert server.stop() == 0

        lines = server.read("stderr.txt").splitlines()
        assert any(line.startswith("<6>[10/20] vorlyn-smtpd: starting in ") for line in lines), lines
        assert any(line.startswith("<5>[10/15] Vorlyn loaded successfully") for line in lines), lines
        odd = [line for line in lines if not re.match(r"<[0-7]>\[\d+/\d+\] ", line)]
        assert not odd, f"lines without a priority prefix: {odd}"
        file_lines = server.read("smtpd.log").splitlines()
        assert file_lines and all(re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[", line)
                                  for line in file_lines), file_lines
    finally:
        sock.close()
        server.stop()
        server.cleanup()
        for name in os.listdir(notify_dir):
            os.remove(os.path.join(notify_dir, name))
        os.rmdir(notify_dir)
    print("service start: readiness, stop notice and journal lines as expected")


if __name__ == "__main__":
    main()
