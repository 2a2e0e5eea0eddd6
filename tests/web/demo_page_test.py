#!/usr/bin/python3
"""The demo page in a real browser against the real agent.

The page is served from 127.0.0.1 with a small probe added that posts what the
page shows (its state and its list of codes) back to this script. The agent
runs headless with a socat pty pair as its reader. The page must show the codes
the reader sends, "agent-not-running" when the agent stops and "open" again
when it is back (without a reload), "site-not-allowed" once its origin is
refused, and "waiting-for-user" while the agent asks its user about it.

usage: demo_page_test.py MERVANE --browser chromium|firefox [--screenshot PNG]
"""
import argparse
import asyncio
import base64
import http.server
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import urllib.request

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.join(HERE, "..", "..", "web")

# Posts the demo page's state and codes as the user sees them; a number per
# page load shows that nothing reloaded the page.
PROBE = """
const load = String(Math.random()).slice(2);
// One post at a time, so that the reports arrive in the order they were made.
let posted = Promise.resolve();
const post = (kind, value) => {
  const body = JSON.stringify({ load, kind, value });
  posted = posted.then(() => fetch('/report', { method: 'POST', body })).catch(() => {});
};
const box = document.getElementById('state');
let lastState = null, lastCodes = null;
function report() {
  const state = box.dataset.state + ' ' + box.textContent;
  if (state !== lastState) post('state', (lastState = state));
  const codes = JSON.stringify([...document.querySelectorAll('#codes li')].map(
    (li) => [li.querySelector('span').className, li.querySelector('span').textContent,
             li.querySelector('time').textContent]));
  if (codes !== lastCodes) post('codes', JSON.parse((lastCodes = codes)));
}
new MutationObserver(report).observe(document.body,
  { subtree: true, childList: true, attributes: true, characterData: true });
report();
"""


def outside_address():
    """An IPv4 address of this machine other than loopback, or None."""
    try:
        found = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
    except OSError:
        return None
    return next((a for a in found if "." in a and not a.startswith("127.")), None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_range(count):
    """The first of count consecutive loopback ports that are free now."""
    for base in range(free_port() % 20000 + 20000, 65000, 97):
        probes = []
        try:
            for i in range(count):
                probes.append(socket.socket())
                probes[-1].bind(("127.0.0.1", base + i))
            return base
        except OSError:
            continue
        finally:
            for probe in probes:
                probe.close()
    raise AssertionError("no free range of ports")


class Refuser:
    """Another user's agent as this user's page meets it: 403 to everything."""

    def __init__(self, port):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_error(403)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def port_taken(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Page:
    """Serves web/ (the demo page with the probe added) and collects the reports."""

    def __init__(self, host="127.0.0.1"):
        self.reports = queue.Queue()
        self.loads = set()
        self.states = []
        self.codes = []
        page = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/probe.js":
                    self.reply(PROBE.encode(), "text/javascript")
                    return
                name = os.path.basename(path)
                if name not in ("demo.html", "mervane-client.js"):
                    self.send_error(404)
                    return
                with open(os.path.join(WEB, name), "rb") as f:
                    body = f.read()
                if name == "demo.html":
                    body = body.replace(b"</body>",
                                        b'<script type="module" src="/probe.js"></script></body>')
                self.reply(body, "text/html; charset=utf-8" if name.endswith(".html")
                           else "text/javascript")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                page.reports.put(json.loads(self.rfile.read(length)))
                self.send_response(204)
                self.end_headers()

            def reply(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.port = self.server.server_address[1]
        self.origin = f"http://{host}:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def _take(self, timeout):
        report = self.reports.get(timeout=timeout)
        self.loads.add(report["load"])
        if report["kind"] == "state":
            self.states.append(report["value"])
        else:
            self.codes = report["value"]

    def wait(self, what, test, timeout=30):
        deadline = time.monotonic() + timeout
        while not test():
            left = deadline - time.monotonic()
            try:
                self._take(max(0.05, left))
            except queue.Empty:
                pass
            if left <= 0 and not test():
                raise AssertionError(f"the page never showed {what}; states {self.states}, "
                                     f"codes {self.codes}")

    def wait_state(self, state, timeout=30):
        self.wait(state, lambda: self.states and self.states[-1].split(" ")[0] == state, timeout)
        return self.states[-1]

    def wait_code(self, kind, text, timeout=10):
        self.wait(f"{kind} {text}", lambda: self.codes and self.codes[0][:2] == [kind, text],
                  timeout)


class World:
    """The agent's home (settings, runtime, state) and its reader."""

    def __init__(self, port):
        self.folder = tempfile.mkdtemp(prefix="mervane-web-")
        self.config = os.path.join(self.folder, "config")
        os.makedirs(os.path.join(self.config, "VESTRA"))
        os.makedirs(os.path.join(self.folder, "run"), mode=0o700)
        self.port = port
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("LC_")}
        self.env.update(XDG_CONFIG_HOME=self.config,
                        XDG_RUNTIME_DIR=os.path.join(self.folder, "run"),
                        XDG_STATE_HOME=os.path.join(self.folder, "state"), LC_ALL="C.UTF-8")
        self.device = os.path.join(self.folder, "reader-agent")
        end = os.path.join(self.folder, "reader-end")
        self.socat = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={end}", f"pty,raw,echo=0,link={self.device}"],
            stderr=subprocess.DEVNULL)
        deadline = time.time() + 5
        while not (os.path.exists(end) and os.path.exists(self.device)):
            assert time.time() < deadline, "socat gave no pty pair"
            time.sleep(0.02)
        self.reader = os.open(end, os.O_WRONLY | os.O_NOCTTY)
        tty.setraw(self.reader)
        self.agent = None

    def settings(self, **values):
        with open(os.path.join(self.config, "VESTRA", "Mervane.conf"), "w",
                  encoding="utf-8") as f:
            for name, value in (dict(websocket_ip="127.0.0.1", websocket_port=self.port,
                                     comport_device=self.device) | values).items():
                f.write(f"{name.replace('_', '.')}={value}\n")

    def start_agent(self, executable):
        self.agent = subprocess.Popen([executable], env=self.env, stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while True:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    break
            assert self.agent.poll() is None, "the agent ended"
            assert time.time() < deadline, "the agent's port never accepted"
            time.sleep(0.05)
        time.sleep(0.3)  # the reader is opened after the server starts

    def stop_agent(self):
        self.command("exit")
        assert self.agent.wait(timeout=15) == 0

    def command(self, line):
        self.agent.stdin.write(line.encode() + b"\n")
        self.agent.stdin.flush()

    def read(self, line):
        os.write(self.reader, line.encode() + b"\r\n")

    def close(self):
        if self.agent and self.agent.poll() is None:
            self.agent.kill()
            self.agent.wait()
        os.close(self.reader)
        self.socat.terminate()
        self.socat.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Browser:
    def __init__(self, kind, url):
        self.profile = tempfile.mkdtemp(prefix=f"mervane-{kind}-")
        if kind == "chromium":
            command = ["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                       "--no-first-run", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync", "--window-size=900,760",
                       "--remote-debugging-port=0", "--user-data-dir=" + self.profile, url]
        else:
            with open(os.path.join(self.profile, "user.js"), "w") as f:
                for pref, value in (("browser.shell.checkDefaultBrowser", "false"),
                                    ("browser.startup.homepage_override.mstone", '"ignore"'),
                                    ("datareporting.policy.dataSubmissionEnabled", "false"),
                                    ("toolkit.telemetry.reportingpolicy.firstRun", "false"),
                                    ("app.update.disabledForTesting", "true"),
                                    ("browser.aboutwelcome.enabled", "false")):
                    f.write(f"user_pref({json.dumps(pref)}, {value});\n")
            command = ["firefox-esr", "--headless", "--no-remote", "--profile", self.profile, url]
        env = dict(os.environ, HOME=self.profile)
        env.pop("DISPLAY", None)
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def screenshot(self, path):
        """Chromium only: the page as it is now, through the DevTools protocol."""
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        port = open(port_file).read().split()[0]
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list") as r:
            target = next(t for t in json.load(r) if t["type"] == "page")

        async def capture():
            async with websockets.connect(target["webSocketDebuggerUrl"], max_size=None) as ws:
                await ws.send(json.dumps({"id": 1, "method": "Page.captureScreenshot"}))
                while True:
                    answer = json.loads(await ws.recv())
                    if answer.get("id") == 1:
                        return base64.b64decode(answer["result"]["data"])

        with open(path, "wb") as f:
            f.write(asyncio.run(capture()))

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mervane")
    ap.add_argument("--browser", choices=["chromium", "firefox"], required=True)
    ap.add_argument("--screenshot")
    args = ap.parse_args()

    page = Page()
    # Chromium lets a plain http:// page from another address reach 127.0.0.1
    # only with a permission it cannot get: the library must say so.
    address = outside_address() if args.browser == "chromium" else None
    outside = Page(address) if address else None
    # The screenshot shows the agent's usual port when it is free.
    port = 8072 if args.screenshot and not port_taken(8072) else free_port()
    world = World(port)
    browser = blocked = None
    try:
        world.settings(websocket_origins=page.origin + (" " + outside.origin if outside else ""))
        world.start_agent(args.mervane)
        browser = Browser(args.browser,
                          f"{page.origin}/demo.html?port={world.port}")
        print("  open:", page.wait_state("open", 60))

        world.read("Em-Marine 123,45678")
        page.wait_code("code", "123,45678")
        assert re.fullmatch(r"\d{1,2}:\d{2}:\d{2}", page.codes[0][2]), page.codes[0]
        world.read("Карта не распознана")
        page.wait_code("text", "Карта не распознана")
        world.read("Em-Marine 777,00042")
        page.wait_code("code", "777,00042")
        if args.screenshot:
            browser.screenshot(args.screenshot)
            print("  screenshot:", args.screenshot)

        world.stop_agent()
        print("  agent stopped:", page.wait_state("agent-not-running"))
        world.start_agent(args.mervane)
        print("  agent back:", page.wait_state("open"))
        world.read("Em-Marine 555,12345")
        page.wait_code("code", "555,12345")

        if outside:
            blocked = Browser(args.browser, f"{outside.origin}/demo.html?port={world.port}")
            print("  page from", outside.origin + ":", outside.wait_state("blocked-by-browser"))

        # The page's origin refused: listed as refused, and not on the allow list.
        world.stop_agent()
        page.wait_state("agent-not-running")
        world.settings(websocket_origins="https://terna.example",
                       websocket_origins_denied=page.origin)
        world.start_agent(args.mervane)
        print("  refused:", page.wait_state("site-not-allowed"))

        # Neither listed nor refused: the agent asks its user (here on its
        # standard input) while the page's handshake waits for the answer.
        world.stop_agent()
        page.wait_state("agent-not-running")
        world.settings(websocket_origins="")
        world.start_agent(args.mervane)
        print("  asked:", page.wait_state("waiting-for-user"))
        world.command("allow " + page.origin)
        print("  allowed:", page.wait_state("open"))
        world.read("Em-Marine 246,80135")
        page.wait_code("code", "246,80135")

        assert len(page.loads) == 1, f"the page was loaded {len(page.loads)} times"

        # A terminal server: the first two ports of the agents' range are held
        # by other programs (one silent, one refusing as another user's agent
        # does); the page given the range finds this agent on the third.
        world.stop_agent()
        base = free_range(3)
        silent = socket.socket()
        silent.bind(("127.0.0.1", base))
        silent.listen()
        refuser = Refuser(base + 1)
        ranged = Page()
        world.port = base + 2
        world.settings(websocket_port=f"{base}-{base + 2}", websocket_origins=ranged.origin)
        world.start_agent(args.mervane)
        in_range = Browser(args.browser, f"{ranged.origin}/demo.html?ports={base}-{base + 2}")
        print("  range, third port:", ranged.wait_state("open", 60))
        world.read("Em-Marine 369,25814")
        ranged.wait_code("code", "369,25814")
        in_range.close()
        refuser.close()
        silent.close()
        ranged.server.shutdown()

        print(f"{args.browser}: the demo page followed the agent; states {page.states}")
        return 0
    finally:
        for b in (browser, blocked):
            if b:
                b.close()
        if outside:
            outside.server.shutdown()
        world.close()
        page.server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
