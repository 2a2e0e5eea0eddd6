#!/usr/bin/python3
"""Real WebSocket clients against the server's test host.

python3-websockets, the npm "ws" client and headless Chromium (on a page served
from 127.0.0.1) connect to wshost; each must receive every broadcast line as
one text message, in order and byte for byte (Cyrillic UTF-8 included).
Chromium offers two subprotocols, gets the first, and its close with 1000 is
answered (a clean close). The host must then stop cleanly when its input ends.

usage: real_clients_test.py --host PATH [--emulator PATH] --clients DIR
"""
import argparse
import asyncio
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import websockets

MESSAGES = ["first", "Карта 123,45678", "x" * 70000, "last line"]
HERE = os.path.dirname(os.path.abspath(__file__))


class Host:
    """The test host process and the lines it reports."""

    def __init__(self, command):
        self.proc = subprocess.Popen(command + ["127.0.0.1", "0"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        self.said = []  # everything, for the failure report
        self.opened = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").strip()
            if line.startswith("open "):
                self.opened = max(self.opened, int(line.split()[1]))
            self.said.append(line)
            self.lines.put(line)

    def wait_for(self, prefix, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line
        raise AssertionError("host never said " + prefix)

    def send(self, text):
        self.proc.stdin.write((text + "\n").encode("utf-8"))
        self.proc.stdin.flush()


def python_client(url, result, ready):
    async def run():
        async with websockets.connect(url, max_size=None) as ws:
            ready.set()
            for _ in MESSAGES:
                result.append(await asyncio.wait_for(ws.recv(), 60))
    try:
        asyncio.run(run())
    except Exception as e:  # reported by the comparison below
        result.append("python client failed: %r" % e)
        ready.set()


class PageEvents:
    """What the browser page posted, by path. The page's posts run in parallel
    (its close report can overtake the larger result), so each is kept until
    it is asked for, whatever the order it came in."""

    def __init__(self):
        self._posted = {}
        self._changed = threading.Condition()

    def put(self, path, body):
        with self._changed:
            self._posted.setdefault(path, body)
            self._changed.notify_all()

    def wait(self, path, timeout):
        with self._changed:
            if not self._changed.wait_for(lambda: path in self._posted, timeout):
                raise AssertionError("browser never posted " + path)
            return self._posted[path]


def page_server(page):
    """An HTTP server for the browser page; returns it and what the page posts."""
    events = PageEvents()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            events.put(self.path, json.loads(self.rfile.read(length) or b"{}"))
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, events


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--emulator", default="")
    ap.add_argument("--clients", required=True)
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    args = ap.parse_args()

    host = Host(([args.emulator] if args.emulator else []) + [args.host])
    profile = tempfile.mkdtemp(prefix="mervane-chromium-")
    browser = node = http = None
    failures = []
    try:
        port = int(host.wait_for("listening ", 90).split()[1])
        url = "ws://127.0.0.1:%d/" % port

        py_result, py_ready = [], threading.Event()
        threading.Thread(target=python_client, args=(url, py_result, py_ready), daemon=True).start()
        assert py_ready.wait(60), "python client did not connect"

        env = dict(os.environ, NODE_PATH=os.path.join(args.clients, "node_modules"))
        node = subprocess.Popen(["node", os.path.join(HERE, "node_client.js"), url,
                                 str(len(MESSAGES))], stdout=subprocess.PIPE, env=env)
        assert node.stdout.readline().decode().strip() == "ready", "node client did not connect"

        with open(os.path.join(HERE, "browser_page.html"), encoding="utf-8") as f:
            http, events = page_server(f.read())
        page = "http://127.0.0.1:%d/?port=%d&count=%d" % (http.server_address[1], port,
                                                          len(MESSAGES))
        browser = subprocess.Popen(
            [args.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile, page],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        events.wait("/ready", 90)

        deadline = time.time() + 30
        while host.opened < 3 and time.time() < deadline:
            time.sleep(0.05)
        assert host.opened >= 3, "host saw %d clients open" % host.opened

        for message in MESSAGES:
            host.send(message)

        browser_result = events.wait("/result", 60)
        node_out, _ = node.communicate(timeout=60)
        node_result = [json.loads(l)["text"] for l in node_out.decode("utf-8").splitlines() if l]
        deadline = time.time() + 60
        while len(py_result) < len(MESSAGES) and time.time() < deadline:
            time.sleep(0.05)

        for name, got in (("python3-websockets", py_result), ("npm ws", node_result),
                          ("chromium", browser_result.get("messages", browser_result))):
            if got != MESSAGES:
                failures.append("%s received %r" % (name, [m[:40] for m in got]
                                                       if isinstance(got, list) else got))
        if node.returncode != 0:
            failures.append("node client ended with %d" % node.returncode)
        if browser_result.get("protocol") != "first":
            failures.append("chromium was answered the subprotocol %r" %
                            browser_result.get("protocol"))
        try:
            closed = events.wait("/closed", 30)
        except AssertionError as e:
            # Tells whether the close reached the host at all.
            raise AssertionError("%s; the host said %r" % (e, host.said)) from None
        if closed != {"wasClean": True, "code": 1000}:
            failures.append("chromium's close went %r" % closed)

        host.proc.stdin.close()
        code = host.proc.wait(timeout=90)
        if code != 0:
            failures.append("host ended with %d" % code)
    finally:
        if browser:
            browser.kill()
            browser.wait()
        if node and node.poll() is None:
            node.kill()
        if http:
            http.shutdown()
        if host.proc.poll() is None:
            host.proc.kill()
        shutil.rmtree(profile, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print("all real clients received %d messages in order" % len(MESSAGES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
