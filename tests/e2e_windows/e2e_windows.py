#!/usr/bin/python3
"""End-to-end run of mervane.exe under Wine and Xvfb.

The card reader is a socat pty pair whose agent end is registered in the Wine
prefix as COM25 (listed and openable like a real port); the settings are
written into the Wine registry; the clients are python3-websockets and the npm
ws package on Linux; the tray menu and the windows are driven with xdotool.

Usage: e2e_windows.py <mervane.exe> <win32_probe.exe> [screenshot folder]
Needs DISPLAY and WINEPREFIX (scripts/with-display provides both in the
windows lane); without DISPLAY it starts itself under scripts/with-display.
"""

import asyncio
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SETTINGS_KEY = r"HKCU\SOFTWARE\VESTRA\Mervane"
RUN_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
PORT_NAME = "COM25"
MISSING_PORT = "COM7"
REPLUG_PORT = "COM26"  # linked to a name that stays when the pair is made again

MERVANE = PROBE = SHOTS = None
SHOTS_WANTED = len(sys.argv) > 3


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return env


def wine(*args, timeout=60, check=True):
    # Files, not pipes: Wine's services started by a call outlive it and would
    # hold a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.run(["wine", *args], env=wine_env(), stdout=out, stderr=err,
                                 stdin=subprocess.DEVNULL, timeout=timeout)
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(process.args, process.returncode, out.read(),
                                             err.read())
    if check and result.returncode != 0:
        raise AssertionError(f"wine {args} failed ({result.returncode}): "
                             f"{result.stdout!r} {result.stderr!r}")
    return result


def reg_query(key):
    result = wine("reg", "query", key, check=False)
    return result.stdout.decode("utf-8", "replace")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=20.0, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def listening(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)


def visible_windows(name):
    out = xdotool("search", "--onlyvisible", "--name", name).stdout.split()
    return out


def screenshot(name, window_name=None):
    """Saves the window of that name (else the whole screen, trimmed)."""
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name)
        windows = visible_windows(window_name) if window_name else []
        subprocess.run(["import", "-window", windows[0] if windows else "root", path],
                       check=True, timeout=30)
        # Only what is shown: the screen around it is bare black.
        subprocess.run(["convert", path, "-trim", "+repage", "-strip", path], check=True,
                       timeout=30)


class Reader:
    """A card reader: the test writes to one end, the agent reads COM25."""

    def __init__(self, folder, name=""):
        self.reader_link = os.path.join(folder, name + "reader")
        self.agent_link = os.path.join(folder, name + "agent")
        self.plug()

    def plug(self):
        """Makes the pair (again) under the same names, as a replugged adapter."""
        self.process = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.reader_link}",
             f"pty,raw,echo=0,link={self.agent_link}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(self.reader_link) and
                        os.path.exists(self.agent_link), 10):
            raise AssertionError("socat made no pty pair")
        self.agent_device = os.path.realpath(self.agent_link)
        self.fd = os.open(self.reader_link, os.O_WRONLY | os.O_NOCTTY)
        # socat links an end before it makes it raw: a line sent in that
        # moment would have its "\n" turned into "\r\n".
        tty.setraw(self.fd)

    def send(self, line):
        os.write(self.fd, line.encode("latin-1") + b"\r\n")

    def close(self):
        """Takes the pair away, as an unplugged adapter."""
        if self.process is None:
            return
        os.close(self.fd)
        self.process.terminate()
        self.process.wait(10)
        self.process = None


class PythonClient:
    """python3-websockets, run on its own event loop thread. With an origin it
    stands for a page; wait=False leaves the handshake going (the agent may
    be asking its user) until opened() or refused()."""

    def __init__(self, port, origin=None, wait=True):
        self.messages = []
        self.close_code = None
        self.ready = threading.Event()
        self.error = None
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self._run, args=(port, origin), daemon=True)
        self.thread.start()
        if wait:
            self.opened()

    def opened(self, timeout=15):
        if not self.ready.wait(timeout) or self.error:
            raise AssertionError(f"python client could not connect: {self.error}")

    def refused(self, timeout=15):
        """True once the agent has refused the handshake."""
        import websockets
        return self.ready.wait(timeout) and isinstance(self.error,
                                                       websockets.exceptions.InvalidHandshake)

    def _run(self, port, origin):
        import websockets

        async def main():
            try:
                async with websockets.connect(f"ws://127.0.0.1:{port}/", origin=origin,
                                              open_timeout=90) as ws:
                    self.ws = ws
                    self.ready.set()
                    async for message in ws:
                        self.messages.append(message)
            except Exception as error:  # reported through ready/error
                self.error = error
                self.ready.set()
            finally:
                # 1006 when the socket closed without a close frame.
                if getattr(self, "ws", None):
                    self.close_code = self.ws.close_code
                    self.closed_at = time.monotonic()

        self.loop.run_until_complete(main())

    def close(self):
        # The loop ends by itself when the agent closed the connection.
        if self.thread.is_alive() and getattr(self, "ws", None):
            try:
                asyncio.run_coroutine_threadsafe(self.ws.close(), self.loop).result(10)
            except Exception:
                pass
        self.thread.join(10)


class NodeClient:
    """The npm ws package."""

    SCRIPT = """
const WebSocket = require('ws');
const ws = new WebSocket('ws://127.0.0.1:' + process.argv[1] + '/');
ws.on('open', () => console.log('OPEN'));
ws.on('message', (data, isBinary) => console.log('MSG ' + JSON.stringify(data.toString())));
ws.on('error', (e) => { console.log('ERR ' + e.message); process.exit(1); });
ws.on('close', (code) => { console.log('CLOSE ' + code); process.exit(0); });
"""

    def __init__(self, port):
        env = dict(os.environ, NODE_PATH=os.path.join(ROOT, "tests", "clients", "node_modules"))
        self.process = subprocess.Popen(["node", "-e", self.SCRIPT, str(port)], env=env,
                                        stdout=subprocess.PIPE, text=True)
        self.messages = []
        self.close_code = None
        self.opened = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.opened.wait(15):
            raise AssertionError("node ws client could not connect")

    def _read(self):
        import json
        for line in self.process.stdout:
            if line.startswith("OPEN"):
                self.opened.set()
            elif line.startswith("MSG "):
                self.messages.append(json.loads(line[4:]))
            elif line.startswith("CLOSE "):
                self.close_code = int(line[6:])
                self.closed_at = time.monotonic()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


class Agent:
    def __init__(self, *args, env=None):
        self.process = subprocess.Popen(["wine", MERVANE, *args], env=env or wine_env(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.kill()
            self.process.wait(20)


MENU_ITEMS = {"Настройки": 0, "О программе": 1, "Выход": 3}


def menu_window():
    """The open popup menu: the program's visible window without a name."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                          timeout=20).stdout
    for line in tree.splitlines():
        line = line.strip()
        if "(has no name)" in line and '"mervane.exe"' in line:
            window = line.split()[0]
            attributes = subprocess.run(["xwininfo", "-id", window], capture_output=True,
                                        text=True, timeout=20).stdout
            if "IsViewable" in attributes:
                values = {}
                for row in attributes.splitlines():
                    row = row.strip()
                    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                "Height"):
                        if row.startswith(key + ":"):
                            values[key] = int(row.split(":")[1])
                if values.get("Width", 0) > 50 and values.get("Height", 0) > 40:
                    return values
    return None


def tray_menu(item=None):
    """Opens the tray icon's menu with the context-menu gesture, then clicks an item."""
    x, y = tray_icon_point()
    xdotool("mousemove", str(x), str(y), "click", "3")
    menu = wait_for(menu_window, 10)
    if not menu:
        raise AssertionError("the tray menu did not open")
    if item is None:
        return menu
    left, top = menu["Absolute upper-left X"], menu["Absolute upper-left Y"]
    # Four rows: three items of equal height and a thinner separator.
    row = (menu["Height"] - 6) / 3.5
    index = MENU_ITEMS[item]
    offset = 3 + row * index if index < 2 else menu["Height"] - 3 - row
    xdotool("mousemove", str(left + 30), str(int(top + offset + row / 2)), "click", "1")
    return menu


def tray_icon_point():
    trays = wait_for(lambda: visible_windows("Wine System Tray"), 60)
    if not trays:
        raise AssertionError("no notification area window")
    geometry = xdotool("getwindowgeometry", "--shell", trays[0]).stdout
    values = dict(line.split("=") for line in geometry.split())
    # The first icon sits at the left of the icon row, at the bottom.
    return int(values["X"]) + 12, int(values["Y"]) + int(values["HEIGHT"]) - 12


def tray_double_click():
    x, y = tray_icon_point()
    xdotool("mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")


def probe_click(window, text):
    # A few tries: a window just shown under a busy Wine may not list its controls yet.
    if not wait_for(lambda: wine(PROBE, "click", window, text, check=False).returncode == 0, 5,
                    1.0):
        raise AssertionError(f"no {text!r} in a visible window {window!r}")


def focused_text(window):
    """The text of the control with the keyboard focus in a window (class or title)."""
    return wine(PROBE, "focus", window, check=False).stdout.decode("utf-8").strip()


def keys(*names):
    for name in names:
        xdotool("key", name)
        time.sleep(0.3)


def tab_to(window, text, limit=20):
    """Presses Tab until the control named text has the focus."""
    for _ in range(limit):
        if focused_text(window) == text:
            return
        keys("Tab")
    raise AssertionError(f"Tab never reached {text!r} in {window!r}")


def wait_window(name, timeout=20):
    windows = wait_for(lambda: visible_windows(name), timeout)
    if not windows:
        raise AssertionError(f"no window named {name!r}")
    time.sleep(0.5)
    return windows[0]


def wait_gone(name, timeout=20):
    if not wait_for(lambda: not visible_windows(name), timeout):
        raise AssertionError(f"window {name!r} is still open")


class WineAgentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="mervane-e2e-")
        cls.reader = Reader(cls.folder)
        cls.replug = Reader(cls.folder, "replug-")
        cls.port = free_port()
        # Wine draws the windows' frames itself (there is no window manager).
        wine("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
             "/d", "N", "/f")
        # The reader's pty becomes a listed port of the prefix; Wine's mount
        # manager reads the list when the wineserver starts.
        wine("reg", "add", r"HKLM\Software\Wine\Ports", "/v", PORT_NAME, "/t", "REG_SZ", "/d",
             cls.reader.agent_device, "/f")
        wine("reg", "add", r"HKLM\Software\Wine\Ports", "/v", REPLUG_PORT, "/t", "REG_SZ", "/d",
             cls.replug.agent_link, "/f")
        quiet = dict(env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["wineserver", "-k"], **quiet)
        subprocess.run(["wineserver", "-w"], **quiet)
        subprocess.run(["wineserver", "-p"], **quiet)
        cls.write_settings(PORT_NAME)
        wine("reg", "delete", RUN_KEY, "/f", check=False)

    @classmethod
    def tearDownClass(cls):
        for name in (PORT_NAME, REPLUG_PORT):
            wine("reg", "delete", r"HKLM\Software\Wine\Ports", "/v", name, "/f", check=False)
            link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", name.lower())
            if os.path.islink(link):
                os.unlink(link)
        cls.reader.close()
        cls.replug.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def write_settings(cls, device):
        wine("reg", "delete", SETTINGS_KEY, "/f", check=False)
        values = {
            "websocket.ip": "127.0.0.1", "websocket.port": str(cls.port),
            "comport.device": device, "comport.baudrate": "9600", "comport.databits": "8",
            "comport.stopbits": "1", "comport.parity": "None", "comport.flowcontrol": "None",
            # The clients here are Linux processes, which have no Windows owner
            # under Wine; the owner check itself is tested by websocket_tests.
            "websocket.sameuser": "0",
        }
        for name, value in values.items():
            add = ("reg", "add", SETTINGS_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
            # Wine's reg now and then answers 1 without a word; once more is enough.
            if wine(*add, check=False).returncode != 0:
                wine(*add)

    def start_agent(self, *args, env=None):
        agent = Agent(*args, env=env)
        self.addCleanup(agent.stop)
        self.assertTrue(wait_for(lambda: listening(self.port), 30),
                        f"nothing listens on 127.0.0.1:{self.port}")
        return agent

    def clients(self):
        python_client = PythonClient(self.port)
        self.addCleanup(python_client.close)
        node_client = NodeClient(self.port)
        self.addCleanup(node_client.close)
        return python_client, node_client

    def expect_messages(self, clients, expected, timeout=15):
        for client in clients:
            got = wait_for(lambda: len(client.messages) >= len(expected) and client.messages,
                           timeout)
            self.assertEqual(client.messages, expected, type(client).__name__)

    def exit_through_menu(self, agent):
        tray_menu("Выход")
        self.assertTrue(wait_for(lambda: not agent.running(), 30), "Exit did not end the agent")
        self.assertTrue(wait_for(lambda: not listening(self.port), 10), "the port still listens")

    def test_0_a_key_with_only_the_device_listens_on_the_loopback_default(self):
        """An older or hand-made key: the missing values are their defaults."""
        if listening(8072):
            self.skipTest("8072 is taken on this machine")
        wine("reg", "delete", SETTINGS_KEY, "/f", check=False)
        self.addCleanup(self.write_settings, PORT_NAME)
        # Two readers: the first chosen above, a framed one named "Выход" beside it.
        for name, value in (("comport.device", PORT_NAME), ("comport.name", "Вход"),
                            ("reader2.device", REPLUG_PORT), ("reader2.kind", "framed"),
                            ("reader2.name", "Выход")):
            wine("reg", "add", SETTINGS_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
        agent = Agent()
        self.addCleanup(agent.stop)
        self.assertTrue(wait_for(lambda: listening(8072), 30), "nothing listens on 127.0.0.1:8072")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.connect(("192.0.2.1", 9))  # no packet is sent
            outside = probe.getsockname()[0]
        if outside != "127.0.0.1":
            with socket.socket() as s:
                s.settimeout(0.5)
                self.assertNotEqual(s.connect_ex((outside, 8072)), 0, "listens on every interface")
        # The state line of the "Веб-сокет" page says so.
        title = "Мервейн - Настройки"
        tray_double_click()
        wait_window(title)
        tab_to(title, "")
        keys("Home", "Down")
        tab_to(title, "слушает 127.0.0.1:8072")
        keys("Escape")
        wait_gone(title)
        tray_menu("Выход")
        self.assertTrue(wait_for(lambda: not agent.running(), 30), "Exit did not end the agent")

    def test_1_reader_lines_hand_over_settings_and_exit(self):
        agent = self.start_agent()
        python_client, node_client = self.clients()
        both = (python_client, node_client)

        # Card lines from the reader reach both clients.
        self.reader.send("Em-Marine 123,45678")
        self.reader.send("xx Em-Marine (01) 999,00001")
        self.reader.send("plain line")
        expected = ["123,45678", "999,00001", "plain line"]
        self.expect_messages(both, expected)

        # A second copy hands over its single argument and ends.
        second = wine(MERVANE, "Em-Marine 555,00001 as given", timeout=30)
        self.assertEqual(second.returncode, 0)
        expected.append("Em-Marine 555,00001 as given")  # unchanged, no card-code cut
        self.expect_messages(both, expected)
        # Two arguments: the message is answered but nothing is broadcast.
        self.assertEqual(wine(MERVANE, "one", "two", timeout=30).returncode, 0)
        # The first copy answers 1, also to another program sending the message itself.
        raw = wine(PROBE, "raw", "from another program", timeout=30)
        self.assertEqual(raw.stdout.decode().strip(), "1")
        expected.append("from another program")
        self.expect_messages(both, expected)
        channel = wine(PROBE, "channel", "a", "b", timeout=30)
        self.assertEqual(channel.stdout.decode().strip(), "1")
        time.sleep(1)
        self.assertEqual(python_client.messages, expected)
        self.assertTrue(agent.running())

        # Settings, OK with autorun switched on: the eight values and the Run entry.
        tray_menu("Настройки")
        wait_window("Мервейн - Настройки")
        probe_click("TFrmSettings", "Запуск приложение при входе в систему")
        probe_click("TFrmSettings", "OK")
        wait_gone("Мервейн - Настройки")
        stored = reg_query(SETTINGS_KEY)
        for name, value in [("websocket.ip", "127.0.0.1"), ("websocket.port", str(self.port)),
                            ("comport.device", PORT_NAME), ("comport.baudrate", "9600"),
                            ("comport.databits", "8"), ("comport.stopbits", "1"),
                            ("comport.parity", "None"), ("comport.flowcontrol", "None")]:
            self.assertRegex(stored, rf"{name}\s+REG_SZ\s+{value}\s", stored)
        run = reg_query(RUN_KEY)
        self.assertRegex(run, r'(?m)Mervane-?\d+\s+REG_SZ\s+"[^"\r\n]*\\mervane\.exe"[ \t]*\r?$', run)
        # The port was closed and opened again: lines still arrive.
        self.reader.send("Em-Marine 321,87654")
        expected.append("321,87654")
        self.expect_messages(both, expected)

        # Settings again, autorun switched off: the Run entry is removed.
        tray_menu("Настройки")
        wait_window("Мервейн - Настройки")
        probe_click("TFrmSettings", "Запуск приложение при входе в систему")
        probe_click("TFrmSettings", "OK")
        wait_gone("Мервейн - Настройки")
        self.assertTrue(wait_for(lambda: "Mervane" not in reg_query(RUN_KEY), 10),
                        reg_query(RUN_KEY))

        # Exit ends the process and frees the serial port: a new start opens it.
        self.exit_through_menu(agent)
        agent = self.start_agent()
        python_client.close()
        node_client.close()
        again = PythonClient(self.port)
        self.addCleanup(again.close)
        self.assertEqual(visible_windows("^Мервейн$"), [], "an error dialog came up")
        self.reader.send("Em-Marine 000,00007")
        self.expect_messages([again], ["000,00007"])
        self.exit_through_menu(agent)

    def test_2_missing_port_gives_one_error_dialog_and_the_server_serves(self):
        self.write_settings(MISSING_PORT)
        self.addCleanup(self.write_settings, PORT_NAME)
        agent = self.start_agent()
        wait_window("^Мервейн$")
        probe = wine(PROBE, "texts", "Мервейн").stdout.decode("utf-8")
        lines = probe.splitlines()
        self.assertEqual(lines[0], "1", probe)  # exactly one dialog
        opening = "Could not open device \\\\.\\" + MISSING_PORT + ": "
        self.assertEqual(len([line for line in lines if line.startswith(opening)]), 1, lines)
        # The server serves while the dialog is open, and a later start
        # reaches the running copy meanwhile: its text arrives and it ends 0.
        python_client = PythonClient(self.port)
        self.addCleanup(python_client.close)
        during = wine(MERVANE, "during the error", timeout=30, check=False)
        self.assertEqual(during.returncode, 0, during.stderr)
        self.expect_messages([python_client], ["during the error"])
        # "Продолжить": the program goes on.
        probe_click("Мервейн", "Продолжить")
        wait_gone("^Мервейн$")
        self.assertTrue(agent.running())
        wine(MERVANE, "after the error", timeout=30)
        self.expect_messages([python_client], ["during the error", "after the error"])
        self.exit_through_menu(agent)

    def reading_again(self, reader, clients, code):
        """Sends a card line every 0.2 s until the clients have it (lines sent
        before the agent holds the port are lost); answers the seconds taken."""
        started = time.monotonic()
        for attempt in range(100):
            reader.send(f"Em-Marine {code},{attempt:05d}")
            if wait_for(lambda: all(c.messages for c in clients), 0.2, 0.05):
                return time.monotonic() - started
        raise AssertionError("the reader was not read again")

    def test_4_a_reader_unplugged_and_plugged_back_is_read_again(self):
        self.write_settings(REPLUG_PORT)
        self.addCleanup(self.write_settings, PORT_NAME)
        agent = self.start_agent()
        python_client, node_client = self.clients()
        both = (python_client, node_client)
        self.replug.send("Em-Marine 123,45678")
        self.expect_messages(both, ["123,45678"])

        for turn, arrival in enumerate((False, True)):
            self.replug.close()
            time.sleep(2.5)  # noticed, and a try or more has failed
            self.assertTrue(agent.running())
            self.assertEqual(visible_windows("^Мервейн$"), [], "no dialog on the way")
            for client in both:
                client.messages.clear()
            self.replug.plug()
            if arrival:  # Windows announces the device: tried at once
                wine(PROBE, "devices", timeout=30)
            took = self.reading_again(self.replug, both, 100 + turn)
            print(f"  read again {took:.2f} s after the device came back"
                  f"{' (announced)' if arrival else ''}", file=sys.stderr)
            self.assertLess(took, 3 + 1)  # a 2 s retry plus Wine's own pace
        self.assertEqual(visible_windows("^Мервейн$"), [])
        self.exit_through_menu(agent)

    def test_4_b_two_com_ports_at_once_are_relayed(self):
        """A text reader on COM25 and a framed one on COM26, read side by side."""
        self.write_settings(PORT_NAME)
        self.addCleanup(self.write_settings, PORT_NAME)
        for name, value in (("reader2.device", REPLUG_PORT), ("reader2.kind", "framed")):
            wine("reg", "add", SETTINGS_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
        agent = self.start_agent()
        python_client, node_client = self.clients()
        both = (python_client, node_client)
        # The frame 0x02 0A004D760332 0x03 (its CR LF is skipped), then a
        # line; each waited for, as two readers are not ordered among each other.
        self.replug.send("\x020A004D760332\x03")
        self.expect_messages(both, ["077,30211"])
        self.reader.send("Em-Marine 123,45678")
        self.expect_messages(both, ["077,30211", "123,45678"])
        self.replug.send("\x020A004D760333\x03")  # a wrong checksum: dropped
        self.replug.send("\x020A004DFFFF47\x03")
        self.expect_messages(both, ["077,30211", "123,45678", "077,65535"])
        self.reader.send("plain line")
        self.expect_messages(both, ["077,30211", "123,45678", "077,65535", "plain line"])
        self.assertEqual(visible_windows("^Мервейн$"), [], "no dialog on the way")
        self.exit_through_menu(agent)

    def test_3_exit_while_the_error_dialog_is_open_ends_the_program(self):
        self.write_settings(MISSING_PORT)
        self.addCleanup(self.write_settings, PORT_NAME)
        agent = self.start_agent()
        wait_window("^Мервейн$")
        self.exit_through_menu(agent)

    def test_4_settings_window_by_keyboard(self):
        self.addCleanup(self.write_settings, PORT_NAME)
        agent = self.start_agent()
        title = "Мервейн - Настройки"

        def stored_port():
            found = [line.split()[-1] for line in reg_query(SETTINGS_KEY).splitlines()
                     if line.split()[:1] == ["websocket.port"]]
            return found[0] if found else None

        def open_port_edit():
            # The tree has the focus; its second page holds the port.
            tray_double_click()
            wait_window(title)
            tab_to(title, "")  # the tree (no text of its own)
            keys("Home", "Down")
            tab_to(title, str(self.port))
            keys("ctrl+a")
            xdotool("type", "4321")
            self.assertEqual(focused_text(title), "4321")

        # Tab to "Отмена" and Enter: nothing is stored.
        open_port_edit()
        tab_to(title, "Отмена")
        keys("Return")
        wait_gone(title)
        self.assertEqual(stored_port(), str(self.port))

        # Esc: nothing is stored. Before it, the tray's commands only bring
        # the open window forward, with the focus where it was.
        open_port_edit()
        tray_menu("О программе")
        time.sleep(1.5)
        self.assertEqual(visible_windows("Мервейн - О программе"), [])
        tray_double_click()
        time.sleep(1.5)
        self.assertEqual(len(visible_windows(title)), 1)
        self.assertEqual(focused_text(title), "4321")
        keys("Escape")
        wait_gone(title)
        self.assertEqual(stored_port(), str(self.port))

        # Enter in an edit: OK, stored.
        open_port_edit()
        keys("Return")
        wait_gone(title)
        self.assertEqual(stored_port(), "4321")
        self.assertTrue(agent.running())
        self.exit_through_menu(agent)

    def test_5_error_dialog_by_keyboard(self):
        self.write_settings(MISSING_PORT)
        self.addCleanup(self.write_settings, PORT_NAME)
        agent = self.start_agent()
        wait_window("^Мервейн$")
        # Its text can be copied.
        keys("ctrl+c")
        copied = wine(PROBE, "clipboard", check=False).stdout.decode("utf-8")
        self.assertIn("Could not open device \\\\.\\" + MISSING_PORT, copied)
        # The settings command brings the dialog forward instead of opening
        # a window behind it.
        tray_menu("Настройки")
        time.sleep(1.5)
        self.assertEqual(visible_windows("Мервейн - Настройки"), [])
        self.assertEqual(len(visible_windows("^Мервейн$")), 1)
        # Tab to the end button, Enter: the program ends.
        tab_to("Мервейн", "Завершить программу")
        keys("Return")
        self.assertTrue(wait_for(lambda: not agent.running(), 30), "the program did not end")
        self.assertTrue(wait_for(lambda: not listening(self.port), 10), "the port still listens")

    def test_6_system_texts_read_as_they_are_on_a_russian_system(self):
        """Russian Windows: code page 1251, the system's messages in Russian."""
        locales = os.path.join(self.folder, "locales")
        os.makedirs(locales, exist_ok=True)
        subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8",
                        os.path.join(locales, "ru_RU.UTF-8")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        russian = dict(wine_env(), LOCPATH=locales, LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8")
        log_files = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*",
                                           "AppData", "Local", "VESTRA", "Mervane", "mervane.log"))
        logged = {path: os.path.getsize(path) for path in log_files}
        self.write_settings(MISSING_PORT)
        self.addCleanup(self.write_settings, PORT_NAME)

        agent = self.start_agent(env=russian)
        wait_window("^Мервейн$")
        texts = wine(PROBE, "texts", "Мервейн").stdout.decode("utf-8").splitlines()
        probe_click("Мервейн", "Продолжить")
        wait_gone("^Мервейн$")
        self.exit_through_menu(agent)

        # The error names the port and gives the system's own Russian words, intact.
        opening = "Could not open device \\\\.\\" + MISSING_PORT + ": "
        told = [text for text in texts if text.startswith(opening)]
        self.assertEqual(len(told), 1, texts)
        reason = told[0][len(opening):]
        self.assertRegex(reason, "^[А-ЯЁ][а-яё]", told[0])
        self.assertNotIn("\ufffd", reason)
        # So does the log.
        log_files = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*",
                                           "AppData", "Local", "VESTRA", "Mervane", "mervane.log"))
        self.assertEqual(len(log_files), 1, log_files)
        with open(log_files[0], "rb") as f:
            f.seek(logged.get(log_files[0], 0))
            log = f.read().decode("utf-8")  # strict: a byte of code page 1251 fails here
        self.assertIn(reason, log)

    def test_6_the_reader_is_followed_to_its_new_port(self):
        # Both adapters as the device manager lists them: the reader saved in
        # the settings now on COM25, one of the same kind (another serial
        # number) on COM26.
        for port, serial in ((PORT_NAME, "MERVANE25"), (REPLUG_PORT, "OTHER26")):
            instance = f"USB\\VID_0403&PID_6001\\{serial}"
            wine(PROBE, "pnp-add", port, instance, f"USB Serial Port ({port})",
                 "USB\\VID_0403&PID_6001&REV_0600", timeout=30)
            self.addCleanup(wine, PROBE, "pnp-remove", instance, timeout=30, check=False)
        self.write_settings(MISSING_PORT)
        self.addCleanup(self.write_settings, PORT_NAME)
        wine("reg", "add", SETTINGS_KEY, "/v", "comport.id", "/t", "REG_SZ", "/d",
             "0403:6001#MERVANE25", "/f")

        agent = self.start_agent()
        python_client, node_client = self.clients()
        both = (python_client, node_client)
        took = self.reading_again(self.reader, both, 250)
        print(f"  reader followed to {PORT_NAME}, read {took:.2f} s after start", file=sys.stderr)
        self.assertEqual(visible_windows("^Мервейн$"), [], "followed without an error dialog")
        self.assertTrue(wait_for(lambda: f"{PORT_NAME}" in reg_query(SETTINGS_KEY), 10))
        stored = reg_query(SETTINGS_KEY)
        self.assertRegex(stored, rf"comport.device\s+REG_SZ\s+{PORT_NAME}\b")
        self.assertRegex(stored, r"comport.id\s+REG_SZ\s+0403:6001#MERVANE25")
        for client in both:
            client.messages.clear()
        self.replug.send("Em-Marine 260,00000")  # the other serial number: not read
        self.reader.send("Em-Marine 250,99999")
        self.expect_messages(both, ["250,99999"])
        self.exit_through_menu(agent)

    def test_7_a_later_start_the_running_copy_does_not_take_fails_visibly(self):
        """A running copy whose main thread is held (here: its process stopped):
        the later start gives up after 5 s, says why on standard error and
        ends with a non-zero code."""
        agent = self.start_agent()
        self.assertEqual(wine(PROBE, "channel", "warm-up", timeout=30).returncode, 0)
        pid = agent.process.pid  # wine runs the program in the process it was started as
        os.kill(pid, signal.SIGSTOP)
        self.addCleanup(lambda: agent.running() and os.kill(pid, signal.SIGCONT))
        started = time.monotonic()
        later = wine(MERVANE, "not taken", timeout=60, check=False)
        took = time.monotonic() - started
        os.kill(pid, signal.SIGCONT)
        print(f"  a later start gave up after {took:.1f} s with code {later.returncode}",
              file=sys.stderr)
        self.assertNotEqual(later.returncode, 0)
        self.assertIn("текст не передан", later.stderr.decode("utf-8", "replace"))
        self.assertLess(took, 30)
        self.assertTrue(agent.running())
        self.exit_through_menu(agent)

    def test_8_a_port_held_by_another_program_is_served_once_freed(self):
        holder = socket.socket()
        # The earlier tests' connections may still linger on the port; a
        # listener holds it all the same.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", self.port))
        holder.listen()
        self.addCleanup(holder.close)
        agent = Agent()
        self.addCleanup(agent.stop)
        wait_window("^Мервейн$")
        texts = wine(PROBE, "texts", "Мервейн").stdout.decode("utf-8").splitlines()
        failed = f"Веб-сокет не может слушать 127.0.0.1:{self.port}: "
        self.assertEqual(len([text for text in texts if text.startswith(failed)]), 1, texts)
        probe_click("Мервейн", "Продолжить")
        wait_gone("^Мервейн$")
        holder.close()
        freed = time.monotonic()
        self.assertTrue(wait_for(lambda: listening(self.port), 10), "not served once freed")
        print(f"  served {time.monotonic() - freed:.1f} s after the port was freed",
              file=sys.stderr)
        python_client = PythonClient(self.port)
        self.addCleanup(python_client.close)
        wine(MERVANE, "served again", timeout=30)
        self.expect_messages([python_client], ["served again"])
        self.assertEqual(visible_windows("^Мервейн$"), [], "told once")
        self.exit_through_menu(agent)

    def test_8_c_with_a_range_the_next_port_is_taken_and_named(self):
        # Three free ports in a row; another program holds the first.
        base = next(b for b in range(self.port % 20000 + 20000, 65000, 97)
                    if all(not listening(b + i) and free(b + i) for i in range(3)))
        holder = socket.socket()
        holder.bind(("127.0.0.1", base))
        holder.listen()
        self.addCleanup(holder.close)
        ports = f"{base}-{base + 2}"
        wine("reg", "add", SETTINGS_KEY, "/v", "websocket.port", "/t", "REG_SZ", "/d", ports, "/f")
        self.addCleanup(self.write_settings, PORT_NAME)
        agent = Agent()
        self.addCleanup(agent.stop)
        self.assertTrue(wait_for(lambda: listening(base + 1), 30), f"nothing on {base + 1}")
        self.assertFalse(listening(base + 2))
        self.assertEqual(visible_windows("^Мервейн$"), [], "a taken port of a range is no error")

        # The state line names the port in use, and so does the status answer.
        tray_menu("Настройки")
        wait_window("Мервейн - Настройки")
        texts = wine(PROBE, "texts", "Мервейн - Настройки").stdout.decode("utf-8").splitlines()
        self.assertIn(f"слушает 127.0.0.1:{base + 1}", texts)
        self.assertIn(ports, texts)
        probe_click("TFrmSettings", "Отмена")
        wait_gone("Мервейн - Настройки")
        with socket.create_connection(("127.0.0.1", base + 1), timeout=10) as client:
            client.sendall(f"GET /status HTTP/1.1\r\nHost: 127.0.0.1:{base + 1}\r\n\r\n".encode())
            answer = b""
            while chunk := client.recv(4096):
                answer += chunk
        self.assertIn(f'"port":{base + 1}}}'.encode(), answer)
        agent.stop()

    def test_8_b_a_page_nobody_listed_is_asked_about_and_the_answer_holds(self):
        """The question as the system's task dialog, answered by keyboard."""
        self.addCleanup(self.write_settings, PORT_NAME)
        question = "Сайт {} запрашивает коды карт с этого компьютера. Разрешить?"
        agent = self.start_agent()

        # The page waits while the question is open; "Разрешить" lets it in.
        desk = PythonClient(self.port, "https://desk.example", wait=False)
        self.addCleanup(desk.close)
        wait_window("^Мервейн$")
        texts = wine(PROBE, "texts", "Мервейн").stdout.decode("utf-8").splitlines()
        self.assertEqual(texts[0], "1", texts)
        self.assertIn(question.format("https://desk.example"), texts)
        self.assertFalse(desk.ready.is_set(), "the handshake did not wait for the answer")
        # The buttons react only after a moment; then the safe answer holds the
        # keyboard, so a key pressed by chance keeps the page out.
        self.assertTrue(wait_for(lambda: focused_text("Мервейн") == "Запретить", 5),
                        focused_text("Мервейн"))
        tab_to("Мервейн", "Разрешить")
        keys("Return")
        desk.opened()
        wait_gone("^Мервейн$")
        self.reader.send("Em-Marine 123,45678")
        self.expect_messages([desk], ["123,45678"])

        # "Запретить": refused.
        evil = PythonClient(self.port, "https://evil.example", wait=False)
        self.addCleanup(evil.close)
        wait_window("^Мервейн$")
        self.assertTrue(wait_for(lambda: focused_text("Мервейн") == "Запретить", 5),
                        focused_text("Мервейн"))
        keys("Return")
        self.assertTrue(evil.refused(), evil.error)
        wait_gone("^Мервейн$")
        stored = reg_query(SETTINGS_KEY)
        self.assertRegex(stored, r"websocket\.origins\s+REG_SZ\s+https://desk\.example\s")
        self.assertRegex(stored, r"websocket\.origins\.denied\s+REG_SZ\s+https://evil\.example\s")
        self.exit_through_menu(agent)

        # After a restart both answers hold, without a question.
        agent = self.start_agent()
        again = PythonClient(self.port, "https://desk.example")
        self.addCleanup(again.close)
        started = time.monotonic()
        evil = PythonClient(self.port, "https://evil.example", wait=False)
        self.addCleanup(evil.close)
        self.assertTrue(evil.refused(5), evil.error)
        self.assertLess(time.monotonic() - started, 5, "the refusal waited")
        self.reader.send("Em-Marine 555,66666")
        self.expect_messages([again], ["555,66666"])
        self.assertEqual(visible_windows("^Мервейн$"), [], "asked again after the restart")
        self.exit_through_menu(agent)

    def test_8_d_the_questions_buttons_wait_again_when_it_is_activated_again(self):
        """Back at the question after working elsewhere: its buttons wait a second again."""
        agent = self.start_agent()
        page = PythonClient(self.port, "https://again.example", wait=False)
        self.addCleanup(page.close)
        wait_window("^Мервейн$")
        # The first wait is over: the safe answer holds the keyboard.
        self.assertTrue(wait_for(lambda: focused_text("Мервейн") == "Запретить", 5),
                        focused_text("Мервейн"))
        # Another window is activated, then the question again, and "Разрешить"
        # is clicked at once: off, and the click lets nothing in; on a second later.
        states = wine(PROBE, "reactivate", "Мервейн", "Разрешить").stdout.decode().split()
        self.assertEqual(states, ["0", "1"], "enabled at once after re-activation, then later")
        time.sleep(0.5)
        self.assertFalse(page.ready.is_set(), "the click at once let the page in")
        probe_click("Мервейн", "Запретить")
        self.assertTrue(page.refused(), page.error)
        wait_gone("^Мервейн$")
        self.exit_through_menu(agent)

    def expect_going_away(self, clients, since, how):
        """Each client got a close frame with 1001, not a dropped socket (1006)."""
        for client in clients:
            name = type(client).__name__
            self.assertTrue(wait_for(lambda: client.close_code is not None, 15),
                            f"{name} was not closed on {how}")
            self.assertEqual(client.close_code, 1001, f"{name} on {how}")
            print(f"  {name} got {client.close_code} {client.closed_at - since:.2f} s "
                  f"after {how}", file=sys.stderr)

    def test_9_a_exit_from_the_tray_says_going_away(self):
        agent = self.start_agent()
        clients = self.clients()
        self.reader.send("Em-Marine 100,00001")
        self.expect_messages(clients, ["100,00001"])
        since = time.monotonic()
        self.exit_through_menu(agent)
        self.expect_going_away(clients, since, "Exit")

    def test_9_b_the_end_of_the_session_says_going_away(self):
        """Log-off as Wine does it: WM_QUERYENDSESSION, then WM_ENDSESSION to
        every top-level window of the prefix."""
        agent = self.start_agent()
        clients = self.clients()
        since = time.monotonic()
        wine("wineboot", "--end-session", "--shutdown", timeout=60, check=False)
        self.assertTrue(wait_for(lambda: not agent.running(), 30),
                        "the end of the session did not end the agent")
        self.expect_going_away(clients, since, "the end of the session")

    @unittest.skipUnless(SHOTS_WANTED, "screenshots only when a folder is given")
    def test_9_screenshots(self):
        """Each window with the default settings (port 8072), and the error at start."""
        wine("reg", "delete", SETTINGS_KEY, "/f", check=False)
        self.addCleanup(self.write_settings, PORT_NAME)
        # The reader as the device manager lists a common adapter, chosen in
        # the settings: the port page shows it with its device.
        for port, instance, name, hardware in (
                (PORT_NAME, "USB\\VID_1A86&PID_7523\\5&2C4A1E3&0&2", "USB-SERIAL CH340",
                 "USB\\VID_1A86&PID_7523&REV_0254"),
                (REPLUG_PORT, "USB\\VID_0403&PID_6001\\A50285BI", "USB Serial Port",
                 "USB\\VID_0403&PID_6001&REV_0600")):
            wine(PROBE, "pnp-add", port, instance, f"{name} ({port})", hardware, timeout=30)
            self.addCleanup(wine, PROBE, "pnp-remove", instance, timeout=30, check=False)
        # Two readers: the first chosen above, a framed one named "Выход" beside it.
        for name, value in (("comport.device", PORT_NAME), ("comport.name", "Вход"),
                            ("reader2.device", REPLUG_PORT), ("reader2.kind", "framed"),
                            ("reader2.name", "Выход")):
            wine("reg", "add", SETTINGS_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
        agent = Agent()
        self.addCleanup(agent.stop)
        tray_menu()
        time.sleep(0.5)
        screenshot("windows-tray-menu.png")
        xdotool("mousemove", "600", "700", "click", "1")  # closes the menu
        wait_for(lambda: not menu_window(), 10)
        tray_menu("О программе")
        wait_window("Мервейн - О программе")
        screenshot("windows-about.png", "Мервейн - О программе")
        probe_click("TFrmAbout", "Закрыть")
        wait_gone("Мервейн - О программе")
        tray_double_click()
        title = "Мервейн - Настройки"
        wait_window(title)
        tab_to(title, "")
        keys("Home")
        for page, name in enumerate(["windows-settings-general.png",
                                     "windows-settings-websocket.png",
                                     "windows-settings-readers.png"]):
            if page:
                keys("Down")
            if page == 2:
                # What the first reader sends shows on its page while the window is open.
                self.reader.send("Em-Marine[5500] 126,58404")
            time.sleep(0.7)
            screenshot(name, title)
        keys("Escape")
        wait_gone(title)
        tray_menu("Выход")
        self.assertTrue(wait_for(lambda: not agent.running(), 30))

        self.write_settings(MISSING_PORT)
        wine("reg", "add", SETTINGS_KEY, "/v", "websocket.port", "/t", "REG_SZ", "/d", "8072",
             "/f")
        agent = Agent()
        self.addCleanup(agent.stop)
        wait_window("^Мервейн$")
        screenshot("windows-error-dialog.png", "^Мервейн$")
        probe_click("Мервейн", "Завершить программу")
        self.assertTrue(wait_for(lambda: not agent.running(), 30))


def main():
    global MERVANE, PROBE, SHOTS
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        script = os.path.join(ROOT, "scripts", "with-display")
        os.environ.setdefault("WINEPREFIX",
                              os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])),
                                           "wineprefix"))
        os.execv(script, [script, sys.executable, *sys.argv])
    os.environ.setdefault("WINEPREFIX", os.path.join(
        os.path.dirname(os.path.abspath(sys.argv[1])), "wineprefix"))
    subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix"), os.environ["WINEPREFIX"]],
                   check=True)
    MERVANE, PROBE = sys.argv[1], sys.argv[2]
    SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
    # E2E_TESTS="WineAgentTest.test_4..." runs only those.
    chosen = os.environ.get("E2E_TESTS", "").split()
    result = unittest.main(argv=[sys.argv[0], "-v", *chosen], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
