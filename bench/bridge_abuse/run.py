#!/usr/bin/python3
"""Abuse benchmark of the extension bridge, run by hand.

Starts the built bridge_abuse_listener on a free loopback port, fills all
eight slots with abusive clients and measures how long a well-behaved client
(upgrade, token, "ok") keeps being refused before it gets a slot again.

  flood:   eight authenticated clients that send ping messages without pause
           and never read the pongs
  trickle: eight clients that send their upgrade request one byte a second

Build the listener first (a release build without sanitizers):
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVIN_TESTS=OFF
  cmake --build build/bench --target bridge_abuse_listener
Usage: bench/bridge_abuse/run.py [--listener PATH] [--limit SECONDS]
"""

import argparse
import base64
import os
import socket
import subprocess
import sys
import threading
import time

TOKEN = "bench-token-0123456789"
HEAD = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Origin: chrome-extension://benchbenchbench\r\n"
        "Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)).decode() + "\r\n\r\n").encode()
OK_FRAME = b'\x81\x0d{"type":"ok"}'


def client_frame(opcode: int, payload: bytes) -> bytes:
    mask = os.urandom(4)
    assert len(payload) < 126
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + masked


AUTH = client_frame(1, ('{"token":"%s"}' % TOKEN).encode())
PING = client_frame(1, b'{"type":"ping"}')


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_exact(sock: socket.socket, n: int) -> bytes:
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def authenticate(port: int, timeout: float = 5.0):
    """An authenticated socket, or None when the bridge refused or failed us."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        sock.sendall(HEAD)
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            c = sock.recv(1)
            if not c:
                raise ConnectionError("closed during the upgrade")
            head += c
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(head.decode(errors="replace"))
        sock.sendall(AUTH)
        if read_exact(sock, len(OK_FRAME)) != OK_FRAME:
            raise ConnectionError("no ok")
        return sock
    except (OSError, ConnectionError):
        sock.close()
        return None


def wait_for_slot(port: int, limit: float):
    """Seconds until a well-behaved client is authenticated, or None."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        sock = authenticate(port, timeout=2.0)
        if sock:
            elapsed = time.monotonic() - start
            sock.close()
            return elapsed
        time.sleep(0.05)
    return None


class Flooder(threading.Thread):
    def __init__(self, port: int, stop: threading.Event):
        super().__init__(daemon=True)
        self.sock = authenticate(port)
        if not self.sock:
            raise RuntimeError("a flooder could not authenticate")
        self.sock.settimeout(0.2)
        self.stop = stop
        self.sent = 0

    def run(self):
        burst = PING * 256
        pending = memoryview(b"")
        while not self.stop.is_set():
            if not pending:
                pending = memoryview(burst)
            try:
                n = self.sock.send(pending)
            except socket.timeout:
                continue
            except OSError:
                break  # the bridge ended the connection
            self.sent += n
            pending = pending[n:]
        self.sock.close()


class Trickler(threading.Thread):
    def __init__(self, port: int, stop: threading.Event):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=2.0)
        self.stop = stop

    def run(self):
        for byte in HEAD:
            if self.stop.wait(1.0):
                break
            try:
                self.sock.send(bytes([byte]))
            except OSError:
                break
        self.sock.close()


def scenario(port: int, kind, limit: float):
    stop = threading.Event()
    clients = [kind(port, stop) for _ in range(8)]
    for c in clients:
        c.start()
    refused = authenticate(port, timeout=2.0) is None
    result = wait_for_slot(port, limit)
    stop.set()
    for c in clients:
        c.join(5)
    return refused, result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_listener = os.path.join(here, "..", "..", "build", "bench", "bench", "bridge_abuse_listener")
    parser = argparse.ArgumentParser()
    parser.add_argument("--listener", default=default_listener)
    parser.add_argument("--limit", type=float, default=180.0, help="give up waiting for a slot after this many seconds")
    args = parser.parse_args()

    port = free_port()
    listener = subprocess.Popen([args.listener, str(port), TOKEN], stdin=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or listener.poll() is not None:
                    sys.exit("the listener did not start")
                time.sleep(0.05)
        time.sleep(0.2)

        start = time.monotonic()
        idle = authenticate(port)
        print(f"idle bridge: authenticated in {(time.monotonic() - start) * 1000:.1f} ms")
        idle.close()
        time.sleep(0.2)

        for name, kind in (("8 ping flooders that never read", Flooder),
                           ("8 tricklers, one byte a second", Trickler)):
            refused, took = scenario(port, kind, args.limit)
            got = f"{took:.1f} s" if took is not None else f"no slot within {args.limit:.0f} s"
            print(f"{name}: well-behaved client refused at first: {refused}; got a slot after {got}", flush=True)
            time.sleep(1.0)
    finally:
        listener.terminate()
        listener.wait(10)


if __name__ == "__main__":
    main()
