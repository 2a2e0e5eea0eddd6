#!/usr/bin/python3
"""Clients that never read are dropped 10 to 12 s after the first line they
leave unread, although the system's buffers take that line (and much more)
at once: the ping that follows the line goes unanswered.

Twenty plain TCP clients open a WebSocket on the test host and then read
nothing; a python3-websockets client reads everything (and answers pings as
every real client does). One line is broadcast: each silent client must be
reset between 10 and 12 s after it, the reading one must stay and get the
next line.

usage: unread_clients_test.py --host PATH [--emulator PATH]
"""
import argparse
import asyncio
import select
import socket
import subprocess
import sys
import threading
import time

import websockets

SILENT = 20
REQUEST = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           b"Sec-WebSocket-Version: 13\r\n\r\n")


def silent_client(port):
    """A client that opens a WebSocket, then never reads again."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(REQUEST)
    head = b""
    while b"\r\n\r\n" not in head:
        # One byte at a time: nothing after the head is taken.
        byte = s.recv(1)
        assert byte, "closed during the handshake"
        head += byte
    assert head.startswith(b"HTTP/1.1 101 "), head
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--emulator", default="")
    args = ap.parse_args()

    command = ([args.emulator] if args.emulator else []) + [args.host, "127.0.0.1", "0"]
    host = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    said = []
    listening = threading.Event()
    port = [0]

    def read_host():
        for raw in host.stdout:
            line = raw.decode("utf-8", "replace").strip()
            said.append(line)
            if line.startswith("listening "):
                port[0] = int(line.split()[1])
                listening.set()

    threading.Thread(target=read_host, daemon=True).start()
    failures = []
    try:
        assert listening.wait(90), "the host never listened"
        silent = [silent_client(port[0]) for _ in range(SILENT)]

        reader_lines = []
        reader_open = threading.Event()

        def reader():
            async def run():
                async with websockets.connect("ws://127.0.0.1:%d/" % port[0]) as ws:
                    reader_open.set()
                    while True:
                        reader_lines.append(await ws.recv())
            try:
                asyncio.run(run())
            except Exception as e:  # its end is reported by what it got
                reader_lines.append("reader ended: %r" % e)
                reader_open.set()

        threading.Thread(target=reader, daemon=True).start()
        assert reader_open.wait(30), "the reading client did not connect"
        deadline = time.monotonic() + 30
        while sum(line.startswith("open ") for line in said) < SILENT + 1:
            assert time.monotonic() < deadline, "the host saw %r" % said
            time.sleep(0.05)

        def send(text):
            host.stdin.write((text + "\n").encode())
            host.stdin.flush()

        send("first line")
        sent = time.monotonic()
        poller = select.poll()
        for s in silent:
            # No event asked for: only the hang-up and the error are told.
            poller.register(s.fileno(), 0)
        dropped = {}
        while len(dropped) < SILENT and time.monotonic() < sent + 20:
            for fd, _ in poller.poll(100):
                if fd not in dropped:
                    dropped[fd] = time.monotonic() - sent
                    poller.unregister(fd)
        times = sorted(dropped.values())
        print("silent clients dropped after (s): %s" % " ".join("%.2f" % t for t in times))
        if len(times) < SILENT:
            failures.append("%d of %d silent clients still open after 20 s"
                            % (SILENT - len(times), SILENT))
        if times and (times[0] < 10.0 or times[-1] > 12.0):
            failures.append("dropped from %.2f to %.2f s after the line, not within 10-12 s"
                            % (times[0], times[-1]))

        send("second line")
        deadline = time.monotonic() + 10
        while len(reader_lines) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        if reader_lines != ["first line", "second line"]:
            failures.append("the reading client got %r" % reader_lines)
        for s in silent:
            s.close()
        host.stdin.close()
        if host.wait(timeout=90) != 0:
            failures.append("host ended with %d" % host.returncode)
    finally:
        if host.poll() is None:
            host.kill()
    for f in failures:
        print("FAIL:", f)
    if failures:
        print("the host said: %r" % said[-30:])
        return 1
    print("%d clients that never read were dropped within 10-12 s; the reader stayed" % SILENT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
