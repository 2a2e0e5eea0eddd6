#!/usr/bin/python3
"""End-to-end runs of the real agent: a socat pty pair stands for the card
reader, python websockets and npm ws clients for the information system.

Usage: agent_e2e.py <path to mervane> <scenario>
"""

import asyncio
import grp
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import tty

import websockets

AGENT = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
NODE_MODULES = os.path.join(HERE, "..", "clients", "node_modules")
QUIET = 0.5  # how long "nothing arrives" is watched


# Agents and node clients a scenario started. A scenario that fails partway
# must not leave them running: a node client holds the test's output and would
# keep CTest waiting until its time-out instead of showing the failure.
CHILDREN = []


async def end_children():
    for proc in CHILDREN:
        if proc.returncode is None:
            try:
                proc.kill()
            except ProcessLookupError:
                pass
            await proc.wait()
    CHILDREN.clear()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_accepts(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Reader:
    """A socat pty pair: the agent opens `device`, the test writes to the other end."""

    def __init__(self, folder, name):
        self.device = os.path.join(folder, name + "-agent")
        self.end = os.path.join(folder, name + "-reader")
        self.plug()

    def plug(self):
        """Makes the pair (again) under the same names, as a replugged adapter."""
        self.proc = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.end}", f"pty,raw,echo=0,link={self.device}"],
            stderr=subprocess.DEVNULL)
        deadline = time.time() + 5
        while not (os.path.exists(self.end) and os.path.exists(self.device)):
            if time.time() > deadline:
                raise RuntimeError("socat gave no pty pair")
            time.sleep(0.02)
        self.fd = os.open(self.end, os.O_WRONLY | os.O_NOCTTY)
        # socat links an end before it makes it raw: a line sent in that
        # moment would have its "\n" turned into "\r\n".
        tty.setraw(self.fd)

    def send(self, data: bytes):
        os.write(self.fd, data)

    def close(self):
        """Takes the pair away, as an unplugged adapter."""
        if self.proc is None:
            return
        os.close(self.fd)
        self.proc.terminate()
        self.proc.wait()
        self.proc = None


class World:
    """A private home for one run: settings file, runtime folder, locale."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="mervane-e2e-")
        self.config = os.path.join(self.folder, "config")
        self.runtime = os.path.join(self.folder, "run")
        os.makedirs(os.path.join(self.config, "VESTRA"))
        os.makedirs(self.runtime, mode=0o700)
        self.port = free_port()
        self.readers = []
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LANG", "LANGUAGE")
                    and not k.startswith("LC_")}
        self.env.update(XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=self.runtime,
                        XDG_STATE_HOME=os.path.join(self.folder, "state"), LC_ALL="C")

    def use_cp1251(self):
        """The reader's code page: a Russian Windows-1251 locale built here."""
        locales = os.path.join(self.folder, "locales")
        os.makedirs(locales)
        subprocess.run(["localedef", "-i", "ru_RU", "-f", "CP1251",
                        os.path.join(locales, "ru_RU.CP1251")],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env.update(LOCPATH=locales, LC_ALL="ru_RU.CP1251")

    def reader(self, name="reader"):
        r = Reader(self.folder, name)
        self.readers.append(r)
        return r

    def settings_path(self):
        return os.path.join(self.config, "VESTRA", "Mervane.conf")

    def write_settings(self, **values):
        with open(self.settings_path(), "w", encoding="utf-8") as f:
            for name, value in values.items():
                f.write(f"{name.replace('_', '.')}={value}\n")

    def read_settings(self):
        with open(self.settings_path(), encoding="utf-8") as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)

    def log(self):
        path = os.path.join(self.folder, "state", "VESTRA", "mervane.log")
        with open(path, encoding="utf-8") as f:
            return f.read()

    def close(self):
        for r in self.readers:
            r.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Agent:
    def __init__(self, world, *args, display=None, stderr=None, user=None):
        self.world = world
        self.args = args
        self.stderr_to = stderr  # a file descriptor instead of a pipe read here
        self.user = user  # another user than the test's (root)
        self.env = dict(world.env)
        if display:
            self.env["DISPLAY"] = display
        self.stderr = b""
        self.stdout_lines = asyncio.Queue()

    async def start(self):
        self.started = time.monotonic()
        self.proc = await asyncio.create_subprocess_exec(
            AGENT, *self.args, env=self.env, user=self.user, stdin=asyncio.subprocess.PIPE,
            stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE if self.stderr_to is None else self.stderr_to)
        CHILDREN.append(self.proc)
        self.pumps = [asyncio.create_task(self._stdout())]
        if self.stderr_to is None:
            self.pumps.append(asyncio.create_task(self._stderr()))
        return self

    async def _stdout(self):
        while line := await self.proc.stdout.readline():
            await self.stdout_lines.put(line.decode("utf-8", "replace").rstrip("\n"))

    async def _stderr(self):
        while chunk := await self.proc.stderr.read(4096):
            self.stderr += chunk

    async def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        await self.proc.stdin.drain()

    async def next_line(self, timeout=5):
        return await asyncio.wait_for(self.stdout_lines.get(), timeout)

    async def lines_until(self, last, timeout=5):
        lines = []
        while (line := await self.next_line(timeout)) != last:
            lines.append(line)
        return lines

    async def opened(self, device, timeout=5):
        """Waits until the agent holds device open (and a moment for its set-up)."""
        target = os.path.realpath(device)
        deadline = time.monotonic() + timeout
        while True:
            fds = os.path.join("/proc", str(self.proc.pid), "fd")
            links = set()
            for fd in os.listdir(fds):
                try:
                    links.add(os.readlink(os.path.join(fds, fd)))
                except OSError:
                    pass
            if target in links:
                await asyncio.sleep(0.2)
                return
            assert time.monotonic() < deadline, f"{device} never opened"
            await asyncio.sleep(0.02)

    async def about(self):
        await self.command("about")
        lines = await self.lines_until("Версия: 1.0.1 Build 24")
        assert lines == ["Мервейн - О программе", "Мервейн"], lines
        assert await self.next_line() == ("Программа предназначена для связи системы "
                                          "\"Тэрна\" с подключенным к COM-порту оборудованием")

    async def wait_serving(self, timeout=10):
        deadline = time.monotonic() + timeout
        while not port_accepts(self.world.port):
            assert self.proc.returncode is None, f"agent ended: {self.stderr!r}"
            assert time.monotonic() < deadline, "the agent's port never accepted"
            await asyncio.sleep(0.02)

    async def ended(self, timeout):
        """Waits for the process to end; answers the seconds it took."""
        t0 = time.monotonic()
        await asyncio.wait_for(self.proc.wait(), timeout)
        await asyncio.gather(*self.pumps)
        return time.monotonic() - t0

    def kill(self):
        if self.proc.returncode is None:
            self.proc.kill()

    def cpu_seconds(self):
        """User and system time the process has used so far."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_resident_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        raise AssertionError("no VmHWM")

    async def stderr_has(self, text, timeout=5):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.stderr:
            assert time.monotonic() < deadline, f"no {text!r} in {self.stderr!r}"
            await asyncio.sleep(0.02)


async def second_copy(world, *args, env=None, fails=False):
    """Starts a later copy; answers its exit code and how long it ran. A copy
    whose text did not arrive says why in one line on standard error."""
    t0 = time.monotonic()
    proc = await asyncio.create_subprocess_exec(AGENT, *args, env=env or world.env,
                                                stdin=asyncio.subprocess.DEVNULL,
                                                stdout=asyncio.subprocess.PIPE,
                                                stderr=asyncio.subprocess.PIPE)
    out, err = await asyncio.wait_for(proc.communicate(), 20)
    assert out == b"", out
    if fails:
        assert proc.returncode != 0, proc.returncode
        assert err.startswith("Мервейн: текст не передан: ".encode()), err
        assert err.count(b"\n") == 1 and err.endswith(b"\n"), err
    else:
        assert (proc.returncode, err) == (0, b""), (proc.returncode, err)
    return proc.returncode, time.monotonic() - t0


class PyClient:
    async def connect(self, port):
        self.ws = await websockets.connect(f"ws://127.0.0.1:{port}/")
        return self

    async def receive(self, timeout=3):
        message = await asyncio.wait_for(self.ws.recv(), timeout)
        assert isinstance(message, str), message
        return message

    async def nothing(self):
        try:
            message = await asyncio.wait_for(self.ws.recv(), QUIET)
        except asyncio.TimeoutError:
            return True
        raise AssertionError(f"unexpected message {message!r}")


class NodeClient:
    async def connect(self, port):
        env = dict(os.environ, NODE_PATH=NODE_MODULES)
        self.proc = await asyncio.create_subprocess_exec(
            "node", os.path.join(HERE, "ws_client.js"), f"ws://127.0.0.1:{port}/", env=env,
            stdout=asyncio.subprocess.PIPE)
        CHILDREN.append(self.proc)
        line = await asyncio.wait_for(self.proc.stdout.readline(), 10)
        assert line == b"open\n", line
        return self

    async def receive(self, timeout=3):
        line = await asyncio.wait_for(self.proc.stdout.readline(), timeout)
        return json.loads(line)

    async def nothing(self):
        try:
            line = await asyncio.wait_for(self.proc.stdout.readline(), QUIET)
        except asyncio.TimeoutError:
            return True
        raise AssertionError(f"unexpected message {line!r}")

    async def close(self):
        if self.proc.returncode is None:
            self.proc.kill()
            await self.proc.wait()


async def clients(port):
    """Two python clients and one node client, all seen open by the agent."""
    result = [await PyClient().connect(port), await PyClient().connect(port),
              await NodeClient().connect(port)]
    await asyncio.sleep(0.2)  # the agent attaches its handlers on its main thread
    return result


async def every(cs, expected):
    for c in cs:
        assert await c.receive() == expected, expected


async def close_all(cs):
    for c in cs:
        if isinstance(c, NodeClient):
            await c.close()
        else:
            await c.ws.close()


async def exit_and_check(agent, how="command"):
    port = agent.world.port
    if how == "command":
        await agent.command("exit")
    else:
        agent.proc.send_signal(how)
    took = await agent.ended(10)
    assert agent.proc.returncode == 0, agent.proc.returncode
    assert not port_accepts(port), "port still accepts after Exit"
    print(f"  ended {took:.2f} s after {getattr(how, 'name', how)}")


# ---------------------------------------------------------------- scenarios

async def relay(world):
    world.use_cp1251()
    reader = world.reader()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=reader.device, comport_baudrate="9600")
    agent = await Agent(world).start()
    await agent.wait_serving()
    cs = await clients(world.port)

    reader.send(b"Em-Marine 123,45678\r\n")
    await every(cs, "123,45678")
    reader.send(b"Em-Marine 123,45678 A\r\n")
    await every(cs, "Em-Marine 123,45678 A")
    reader.send(b"\r\n")  # an empty line sends nothing
    for c in cs:
        await c.nothing()
    reader.send("Карта Em-Marine: ключ №5\r\n".encode("cp1251"))
    await every(cs, "Карта Em-Marine: ключ №5")
    # A byte the code page leaves undefined still gives valid UTF-8.
    reader.send(b"bad \x98 byte\r\n")
    await every(cs, "bad \ufffd byte")
    reader.send(b"Em-Mar")  # a line in two pieces
    await asyncio.sleep(0.2)
    reader.send(b"ine 999,00001\r\n")
    await every(cs, "999,00001")

    await close_all(cs)
    # A client that sends half a request and then nothing holds up neither the
    # next client nor Exit.
    silent = socket.create_connection(("127.0.0.1", world.port))
    silent.sendall(b"GET / HTTP/1.1\r\n")
    late = await asyncio.wait_for(PyClient().connect(world.port), 2)
    await late.ws.close()
    t0 = time.monotonic()
    await exit_and_check(agent)
    assert time.monotonic() - t0 < 2, "Exit waited for the silent client"
    silent.close()


async def handover(world):
    world.use_cp1251()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port)
    agent = await Agent(world, "own start argument").start()
    await agent.wait_serving()
    cs = await clients(world.port)

    text = "Em-Marine 123,45678 и \"кавычки\""
    code, took = await second_copy(world, text.encode("cp1251"))
    assert code == 0
    print(f"  second copy with one argument ran {took:.2f} s")
    await every(cs, text)  # unchanged: no card-code cut

    code, took = await second_copy(world, "one", "two")
    assert code == 0
    print(f"  second copy with two arguments ran {took:.2f} s")
    code, _ = await second_copy(world)
    assert code == 0
    for c in cs:
        await c.nothing()

    await close_all(cs)
    await exit_and_check(agent)

    # Nobody runs now: the next start is a first copy again.
    again = await Agent(world).start()
    await again.wait_serving()
    c = await PyClient().connect(world.port)
    await asyncio.sleep(0.2)
    await second_copy(world, "to the new first copy")
    assert await c.receive() == "to the new first copy"

    # A running copy that holds its main thread (stopped here) does not hold
    # the later start too: it gives up after 5 s, says so and fails; the text
    # is not sent when the copy goes on.
    again.proc.send_signal(signal.SIGSTOP)
    code, took = await second_copy(world, "not taken", fails=True)
    print(f"  a later start gave up on a stopped copy after {took:.2f} s, code {code}")
    assert 5 <= took < 9, took
    again.proc.send_signal(signal.SIGCONT)
    await c.nothing()
    await c.ws.close()

    # A copy that crashed leaves nothing that blocks the next start.
    again.kill()
    await again.proc.wait()
    third = await Agent(world).start()
    await third.wait_serving()
    c = await PyClient().connect(world.port)
    await asyncio.sleep(0.2)
    await second_copy(world, "after a crash")
    assert await c.receive() == "after a crash"
    await c.ws.close()
    await exit_and_check(third, signal.SIGTERM)


async def missing_device(world):
    missing = os.path.join(world.folder, "no-such-device")
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=missing)
    agent = await Agent(world).start()
    await agent.wait_serving()
    c = await PyClient().connect(world.port)
    await asyncio.sleep(0.2)
    assert f"Could not open device {missing}".encode() in agent.stderr, agent.stderr
    await second_copy(world, "still reachable")
    assert await c.receive() == "still reachable"
    await c.ws.close()
    await exit_and_check(agent, signal.SIGINT)
    assert f" ERROR Could not open device {missing}" in world.log(), world.log()

    # Missing at start and plugged in later: opened at the next try.
    late = os.path.join(world.folder, "late-agent")
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=late)
    agent = await Agent(world).start()
    await agent.wait_serving()
    cs = await clients(world.port)
    assert agent.stderr.count("Мервейн: Could not open device".encode()) == 1, agent.stderr
    reader = world.reader("late")
    plugged = time.monotonic()
    await agent.opened(late, timeout=3)
    print(f"  opened {time.monotonic() - plugged:.2f} s after it appeared")
    await agent.stderr_has(f"Считыватель на {late} подключён.")
    reader.send(b"Em-Marine 123,45678\r\n")
    await every(cs, "123,45678")
    await close_all(cs)
    await exit_and_check(agent)


async def busy_port(world):
    """Another program holds the agent's port, then lets it go."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", world.port))
    holder.listen()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port)
    agent = await Agent(world).start()
    failed = f"Мервейн: Веб-сокет не может слушать 127.0.0.1:{world.port}: "
    await agent.stderr_has(failed)
    await agent.command("settings")
    shown = await agent.lines_until("settings: name=value lines, then ok or cancel")
    await agent.command("cancel")
    state = [line for line in shown if line.startswith("websocket.state=")]
    assert len(state) == 1 and state[0].endswith("; повтор каждые 2 с"), shown
    assert failed[len("Мервейн: "):] in state[0], state
    await asyncio.sleep(4.5)  # two failed tries, quietly
    assert agent.stderr.count(failed.encode()) == 1, agent.stderr

    holder.close()
    freed = time.monotonic()
    await agent.wait_serving(timeout=5)
    print(f"  serving {time.monotonic() - freed:.2f} s after the port was freed")
    await agent.stderr_has(f"Мервейн: Веб-сокет снова слушает 127.0.0.1:{world.port}.")
    c = await PyClient().connect(world.port)
    await asyncio.sleep(0.2)
    await second_copy(world, "served again")
    assert await c.receive() == "served again"
    await c.ws.close()
    assert agent.stderr.count(failed.encode()) == 1, agent.stderr
    await exit_and_check(agent)
    log = world.log()
    assert log.count("Веб-сокет не может слушать") == 1, log
    assert "WebSocket server back on" in log, log


async def refused(world):
    """A pty takes no parity: the open fails once, visibly, and is not retried."""
    reader = world.reader()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=reader.device, comport_parity="even")
    agent = await Agent(world).start()
    await agent.wait_serving()
    refused = (f"Мервейн: Could not open device {reader.device}: the device refused the line "
               "settings (9600 baud, 8 data bits, parity Even, stop bits 1, flow control None): ")
    await agent.stderr_has(refused)
    c = await PyClient().connect(world.port)
    await asyncio.sleep(0.2)
    await agent.command("settings")
    shown = await agent.lines_until("settings: name=value lines, then ok or cancel")
    state = [line for line in shown if line.startswith("comport.state=")]
    assert state[0].startswith("comport.state=" + refused[len("Мервейн: "):]), shown
    await agent.command("cancel")
    await asyncio.sleep(4.5)  # no retry: nothing told again, the device is not held
    assert agent.stderr.count(refused.encode()) == 1, agent.stderr
    fds = os.path.join("/proc", str(agent.proc.pid), "fd")
    held = {os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)}
    assert os.path.realpath(reader.device) not in held, held
    reader.send(b"Em-Marine 123,45678\r\n")
    await c.nothing()  # nothing read at the old settings and relayed garbled

    # Settings the device takes: read at once.
    await agent.command("settings")
    await agent.lines_until("settings: name=value lines, then ok or cancel")
    for line in (f"comport.device={reader.device}", "comport.parity=None", "ok"):
        await agent.command(line)
    assert await agent.next_line() == "settings: ok"
    await agent.opened(reader.device)
    reader.send(b"Em-Marine 999,00001\r\n")
    assert await c.receive() == "999,00001"
    await c.ws.close()
    await exit_and_check(agent)


async def agent_with_reader(world):
    """A reader, the agent reading it and clients of the agent."""
    reader = world.reader()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=reader.device)
    agent = await Agent(world).start()
    await agent.wait_serving()
    return reader, agent, await clients(world.port)


LOST = "Считыватель на {} отключён. Подключение восстановится, когда он появится."
BACK = "Считыватель на {} подключён."


async def replug(world):
    """The reader unplugged and plugged back under the same name."""
    reader, agent, cs = await agent_with_reader(world)
    reader.send(b"Em-Marine 123,45678\r\n")
    await every(cs, "123,45678")

    reader.close()
    await agent.stderr_has(LOST.format(reader.device))
    cpu = agent.cpu_seconds()
    await asyncio.sleep(3)
    cpu = agent.cpu_seconds() - cpu
    print(f"  CPU while the device is missing: {cpu * 1000 / 3:.1f} ms per second")
    assert cpu < 0.3, f"{cpu:.2f} s of CPU in 3 s while waiting for the device"

    reader.plug()
    plugged = time.monotonic()
    reader.send(b"Em-Marine 999,00001\r\n")  # sent before the agent has it open: lost
    await agent.opened(reader.device, timeout=3)
    print(f"  reading again {time.monotonic() - plugged:.2f} s after the device came back")
    reader.send(b"Em-Marine 999,00002\r\n")
    await every(cs, "999,00002")
    await agent.stderr_has(BACK.format(reader.device))
    assert agent.stderr.count(LOST.format(reader.device).encode()) == 1, agent.stderr
    assert agent.stderr.count(BACK.format(reader.device).encode()) == 1, agent.stderr
    assert b"Could not open device" not in agent.stderr, agent.stderr  # no dialog
    await close_all(cs)
    await exit_and_check(agent)


class FakeUsbTree:
    """A sysfs and /dev of our own, given to the agent as MERVANE_DEVICE_ROOT:
    USB serial adapters whose device nodes are links to socat ptys."""

    def __init__(self, folder):
        self.root = os.path.join(folder, "devroot")
        os.makedirs(os.path.join(self.root, "sys", "class", "tty"))
        os.makedirs(os.path.join(self.root, "dev"))

    def plug(self, tty, reader, serial, socket):
        """Plugs a card reader (0403:6001) with a serial number into a USB socket."""
        device = os.path.join(self.root, "sys", "devices", "pci0000:00", "usb1", socket)
        port = os.path.join(device, socket + ":1.0", tty)
        os.makedirs(port)
        for name, value in (("idVendor", "0403"), ("idProduct", "6001"),
                            ("product", "Card Reader"), ("serial", serial)):
            with open(os.path.join(device, name), "w") as f:
                f.write(value + "\n")
        with open(os.path.join(device, socket + ":1.0", "bInterfaceNumber"), "w") as f:
            f.write("00\n")
        os.makedirs(os.path.join(self.root, "sys", "class", "tty", tty))
        os.symlink(port, os.path.join(self.root, "sys", "class", "tty", tty, "device"))
        os.symlink(os.path.realpath(reader.device), self.node(tty))
        return self.node(tty)

    def unplug(self, tty):
        os.unlink(self.node(tty))
        shutil.rmtree(os.path.join(self.root, "sys", "class", "tty", tty))

    def node(self, tty):
        return os.path.join(self.root, "dev", tty)


FOUND = "Считыватель найден на {}."
LOOK_ALIKE = ("На {} подключён такой же считыватель (0403:6001), но не тот, что выбран в "
              "настройках; он не открыт.")


async def reader_follows(world):
    """The reader saved in the settings comes back under another name: it is
    opened there, the name stored, the user told once. The same kind of
    reader with another serial number is named, never opened."""
    tree = FakeUsbTree(world.folder)
    first, look_alike, moved = world.reader("first"), world.reader("other"), world.reader("moved")
    usb0 = tree.plug("ttyUSB0", first, "READER1", "1-2")
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port, comport_device=usb0)
    agent = Agent(world)
    agent.env["MERVANE_DEVICE_ROOT"] = tree.root
    await agent.start()
    await agent.wait_serving()
    await agent.opened(first.device)

    # Saving the settings stores who the reader is; its state names the device.
    await agent.command("settings")
    shown = await agent.lines_until("settings: name=value lines, then ok or cancel")
    shown = dict(line.split("=", 1) for line in shown if "=" in line)
    assert shown["comport.device"] == usb0, shown
    assert shown["comport.state"] == f"подключён: {usb0} — Card Reader (0403:6001)", shown
    await agent.command("ok")
    assert await agent.next_line() == "settings: ok"
    for _ in range(100):  # stored once the window's answer is applied
        if world.read_settings().get("comport.id"):
            break
        await asyncio.sleep(0.05)
    assert world.read_settings().get("comport.id") == "0403:6001#READER1", world.read_settings()
    await agent.opened(first.device)
    c = await PyClient().connect(world.port)
    await asyncio.sleep(0.2)

    # Unplugged; the same kind of reader, but another one, turns up first.
    tree.unplug("ttyUSB0")
    first.close()
    await agent.stderr_has(LOST.format(usb0))
    usb2 = tree.plug("ttyUSB2", look_alike, "OTHER", "1-4")
    await agent.stderr_has(LOOK_ALIKE.format(usb2), timeout=5)
    await asyncio.sleep(2.5)  # another retry: still not taken, not told again
    look_alike.send(b"Em-Marine 111,11111\r\n")
    await c.nothing()

    # The reader itself, in another socket under another name.
    usb1 = tree.plug("ttyUSB1", moved, "READER1", "1-3")
    await agent.opened(moved.device, timeout=5)
    await agent.stderr_has(FOUND.format(usb1))
    moved.send(b"Em-Marine 123,45678\r\n")
    assert await c.receive() == "123,45678"
    stored = world.read_settings()
    assert stored["comport.device"] == usb1 and stored["comport.id"] == "0403:6001#READER1", stored
    assert agent.stderr.count(LOOK_ALIKE.format(usb2).encode()) == 1, agent.stderr
    assert agent.stderr.count(FOUND.format(usb1).encode()) == 1, agent.stderr
    await c.ws.close()
    await exit_and_check(agent)


async def noise(world):
    """An over-long line is dropped whole, through its line end; 20 MiB without
    a line end cost bounded memory."""
    reader, agent, cs = await agent_with_reader(world)
    send = asyncio.get_running_loop().run_in_executor
    # 100 000 bytes, then the line end: nothing of it reaches a client, the
    # next line does, and it is the first message they get.
    await send(None, reader.send, b"\x7e" * 100000 + b"\r\n")
    reader.send(b"Em-Marine 123,45678\r\n")
    await every(cs, "123,45678")

    chunk = b"\x7e" * 65536
    sent = time.monotonic()
    for _ in range(20 * 16):
        await send(None, reader.send, chunk)
    card = time.monotonic()
    reader.send(b"\r\nEm-Marine 999,00001\r\n")
    await every(cs, "999,00001")
    print(f"  20 MiB written in {card - sent:.2f} s; the card line arrived "
          f"{(time.monotonic() - card) * 1000:.0f} ms after it was sent")
    peak = agent.peak_resident_mb()
    print(f"  peak resident memory {peak:.1f} MB")
    assert peak < 80, f"{peak:.1f} MB resident"
    assert agent.stderr.count(b"without a line end") == 2, agent.stderr
    await close_all(cs)
    await exit_and_check(agent)


async def settings(world):
    old, new = world.reader("old"), world.reader("new")
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=old.device, comport_baudrate="12345",
                         comport_flowcontrol="software", foreign="kept")
    agent = await Agent(world).start()
    await agent.wait_serving()
    c = await PyClient().connect(world.port)
    await asyncio.sleep(0.2)
    before = open(world.settings_path(), "rb").read()

    # Cancel: nothing stored, the port keeps reading the old device.
    await agent.command("settings")
    shown = await agent.lines_until("settings: name=value lines, then ok or cancel")
    shown = dict(line.split("=", 1) for line in shown if "=" in line)
    assert shown["websocket.port"] == str(world.port), shown
    assert shown["comport.baudrate"] == "9600", shown  # what the port runs with
    assert shown["comport.flowcontrol"] == "Software", shown
    assert shown["comport.device"] == "", shown  # a pty is not among the ports listed
    assert shown["websocket.origins"] == "", shown
    assert shown["comport.state"] == "подключён", shown
    await agent.command("websocket.port=1")
    # A value no setting can hold is refused at once, naming it; the one before stays.
    await agent.command("websocket.port=80x72")
    await agent.stderr_has("Settings: websocket.port: «80x72» — не номер порта, not changed\n")
    await agent.command("cancel")
    assert await agent.next_line() == "settings: cancel"
    assert open(world.settings_path(), "rb").read() == before
    old.send(b"Em-Marine 111,22222\r\n")
    assert await c.receive() == "111,22222"

    # OK with a new device: all eight stored, the new device read at once.
    await agent.command("settings")
    await agent.lines_until("settings: name=value lines, then ok or cancel")
    for line in (f"comport.device={new.device}", "comport.baudrate=115200",
                 "websocket.port=9999", "websocket.origins=http://127.0.0.1:8080 https://a.example",
                 "autorun=0", "ok"):
        await agent.command(line)
    assert await agent.next_line() == "settings: ok"
    await agent.opened(new.device)
    stored = world.read_settings()
    assert stored == {"websocket.ip": "127.0.0.1", "websocket.port": "9999",
                      "websocket.origins": "http://127.0.0.1:8080 https://a.example",
                      "websocket.origins.denied": "", "websocket.sameuser": "1",
                      "comport.device": new.device, "comport.baudrate": "115200",
                      "comport.databits": "8", "comport.stopbits": "1",
                      "comport.parity": "None", "comport.flowcontrol": "Software",
                      "comport.id": "",  # a pty is no USB device
                      "comport.kind": "text", "comport.name": "", "comport.mifare": "0",
                      "foreign": "kept"}, stored
    new.send(b"Em-Marine 333,44444\r\n")
    assert await c.receive() == "333,44444"  # the server keeps its port until restart
    old.send(b"Em-Marine 555,66666\r\n")
    await c.nothing()

    await agent.about()
    await c.ws.close()
    await exit_and_check(agent)


async def partial_store(world):
    """A store naming only the device listens where a first start would, 127.0.0.1:8072;
    a value that cannot be used is named once and its default applies."""
    if port_accepts(8072):
        print("  skipped: 8072 is taken on this machine")
        return
    world.port = 8072
    reader = world.reader()
    for extra, told in (({}, None),
                        ({"websocket_port": "80x72", "websocket_ip": ""},
                         "websocket.ip: «» — пустой адрес, используется 127.0.0.1\n"
                         "websocket.port: «80x72» — не номер порта, используется 8072")):
        world.write_settings(comport_device=reader.device, **extra)
        agent = await Agent(world).start()
        await agent.wait_serving()
        await agent.opened(reader.device)
        with socket.socket() as s:  # not on every interface
            assert s.connect_ex((outside_address(), 8072)) != 0
        await agent.command("settings")
        shown = await agent.lines_until("settings: name=value lines, then ok or cancel")
        shown = dict(line.split("=", 1) for line in shown if "=" in line)
        assert shown["websocket.ip"] == "127.0.0.1", shown
        assert shown["websocket.port"] == "8072", shown
        assert shown["websocket.state"] == "слушает 127.0.0.1:8072", shown
        assert shown["comport.state"] == "подключён", shown
        await agent.command("cancel")
        assert await agent.next_line() == "settings: cancel"
        c = await PyClient().connect(8072)
        await asyncio.sleep(0.2)
        reader.send(b"Em-Marine 123,45678\r\n")
        assert await c.receive() == "123,45678"
        await c.ws.close()
        if told:
            await agent.stderr_has("Мервейн: " + told)
            assert agent.stderr.count(("Мервейн: " + told).encode()) == 1, agent.stderr
        await exit_and_check(agent)


def outside_address():
    """An address of this machine other than loopback, or loopback when it has none."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("192.0.2.1", 9))  # no packet is sent
            return s.getsockname()[0]
        except OSError:
            return "127.0.0.1"


def desktop_display(*tools):
    """The display to run on, or None (and a note) when it or a tool is missing."""
    display = os.environ.get("DISPLAY")
    if display and all(shutil.which(tool) for tool in tools):
        return display
    print(f"  skipped: needs DISPLAY and {', '.join(tools)}")
    return None


def start_tray():
    """A tray host: trayer docks icons into a panel at the screen's top right."""
    return subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                             "request", "--height", "48"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


async def settings_unsaved(world):
    """Settings that cannot be stored are told and logged as such, and hold for this run."""
    reader, agent, cs = await agent_with_reader(world)
    # A folder where the file belongs: no rename replaces it, whoever runs the test.
    os.remove(world.settings_path())
    os.mkdir(world.settings_path())
    await agent.command("settings")
    await agent.lines_until("settings: name=value lines, then ok or cancel")
    await agent.command(f"comport.device={reader.device}")  # a pty is not listed
    await agent.command("websocket.origins=https://terna.example")
    await agent.command("websocket.origins.denied=https://evil.example")
    await agent.command("ok")
    assert await agent.next_line() == "settings: ok"
    told = f"Мервейн: Could not save the settings to {world.settings_path()}: Is a directory\n"
    await agent.stderr_has(told)

    # Applied all the same: the new origin lists decide, the reader still reads.
    try:
        await websockets.connect(f"ws://127.0.0.1:{world.port}/", origin="https://evil.example")
        assert False, "a page off the new origin list was let in"
    except websockets.exceptions.InvalidHandshake:
        pass
    ws = await websockets.connect(f"ws://127.0.0.1:{world.port}/", origin="https://terna.example")
    await asyncio.sleep(0.2)
    reader.send(b"Em-Marine 123,45678\r\n")
    assert await asyncio.wait_for(ws.recv(), 3) == "123,45678"
    await ws.close()
    await close_all(cs)
    await exit_and_check(agent)

    log = world.log()
    assert f" ERROR Could not save the settings to {world.settings_path()}: Is a directory\n" \
        in log, log
    assert "Settings saved" not in log, log
    assert " WARN  Settings applied for this run only: " in log, log
    assert os.path.isdir(world.settings_path())


async def stuck_stderr(world):
    """Standard error is a full pipe nobody reads: the agent serves, tells, and ends at once."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    reader = world.reader()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=reader.device)
    agent = await Agent(world, stderr=write_end).start()
    os.close(write_end)
    try:
        await agent.wait_serving()
        cs = await clients(world.port)
        # The notices of an unplugged and a returned reader go to standard
        # error from the main thread; relaying goes on all the same.
        reader.close()
        await asyncio.sleep(0.5)
        reader.plug()
        await agent.opened(reader.device)
        reader.send(b"Em-Marine 123,45678\r\n")
        await every(cs, "123,45678")
        await close_all(cs)
        agent.proc.send_signal(signal.SIGTERM)
        took = await agent.ended(10)
        print(f"  ended {took:.2f} s after SIGTERM")
        assert agent.proc.returncode == 0, agent.proc.returncode
    finally:
        os.close(read_end)
    log = world.log()
    assert " INFO  Mervane 1.0.1 Build 24 stopped\n" in log, log
    assert re.search(r" WARN  \d+ lines for standard error were dropped", log), log


def fill_up(folder):
    """Makes the file system of folder full; answers how to make room again."""
    state = os.path.join(folder, "state")
    os.makedirs(state)
    # A small file system of its own where we may mount one (root); else the
    # log is put on /dev/full, which answers every write as a full disk does.
    if os.geteuid() == 0 and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", state],
            stderr=subprocess.DEVNULL).returncode == 0:
        unmount = lambda: subprocess.run(["umount", "-l", state])
        try:
            os.makedirs(os.path.join(state, "VESTRA"))
            filler = os.path.join(state, "filler")
            with open(filler, "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(b"x" * 512)
                except OSError:
                    pass
        except BaseException:
            unmount()
            raise
        return lambda: os.remove(filler), unmount
    os.makedirs(os.path.join(state, "VESTRA"))
    path = os.path.join(state, "VESTRA", "mervane.log")
    os.symlink("/dev/full", path)
    return lambda: os.remove(path), lambda: None


async def log_full(world):
    """The log's folder on a full file system: told once each way, every line relayed."""
    path = os.path.join(world.folder, "state", "VESTRA", "mervane.log")
    make_room, unmount = fill_up(world.folder)
    try:
        reader = world.reader()
        world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                             comport_device=reader.device)
        agent = await Agent(world).start()
        await agent.wait_serving()
        cs = await clients(world.port)
        full = f"Мервейн: Журнал не пишется: {path}: No space left on device\n"
        await agent.stderr_has(full)
        for i in range(300):
            reader.send(f"Em-Marine 123,{i:05d}\r\n".encode())
        for i in range(300):
            await every(cs, f"123,{i:05d}")
        assert agent.stderr.count("Журнал не пишется".encode()) == 1, agent.stderr

        make_room()  # the next lines are written
        reader.send(b"Em-Marine 999,00001\r\n")
        await every(cs, "999,00001")
        await agent.stderr_has(f"Мервейн: Журнал снова пишется: {path}.\n")
        await close_all(cs)
        await exit_and_check(agent)
        assert agent.stderr.count("Журнал".encode()) == 2, agent.stderr
        assert "The log could not be written for a while (No space left on device)" \
            in world.log()
    finally:
        unmount()


async def tray_exit(world):
    """Exit chosen from the tray menu of the Qt desktop, with a tray host."""
    display = desktop_display("trayer", "xdotool")
    if not display:
        return
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port)
    tray = start_tray()
    try:
        await asyncio.sleep(0.5)
        agent = await Agent(world, display=display).start()
        await agent.wait_serving()
        c = await PyClient().connect(world.port)
        await asyncio.sleep(1)  # the icon docks into the panel
        panel = subprocess.run(["xdotool", "search", "--name", "^panel$"], capture_output=True,
                               text=True).stdout.split()[0]
        geometry = dict(line.split("=") for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", panel], capture_output=True,
            text=True).stdout.split())
        x = int(geometry["X"]) + int(geometry["WIDTH"]) - 20
        y = int(geometry["Y"]) + 20
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        await asyncio.sleep(0.2)
        # A double-click on the icon opens the settings.
        subprocess.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"], check=True)
        await settings_then_cancel(agent)
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        subprocess.run(["xdotool", "click", "3"], check=True)
        await asyncio.sleep(0.7)
        # The menu opens at the pointer: "Выход" is its fourth row.
        menu = None
        for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "mervane"],
                                  capture_output=True, text=True).stdout.split():
            g = dict(line.split("=") for line in subprocess.run(
                ["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True,
                text=True).stdout.split())
            if 40 < int(g["HEIGHT"]) < 200 and int(g["WIDTH"]) > 80:  # not the icon
                menu = g
        assert menu, "the tray menu did not open"
        t0 = time.monotonic()
        subprocess.run(["xdotool", "mousemove", str(int(menu["X"]) + 30),
                        str(int(menu["Y"]) + int(menu["HEIGHT"]) - 12), "click", "1"],
                       check=True)
        await asyncio.wait_for(c.ws.wait_closed(), 5)
        took = await agent.ended(10)
        assert agent.proc.returncode == 0
        assert not port_accepts(world.port)
        print(f"  ended {time.monotonic() - t0:.2f} s after the menu's Выход ({took:.2f} s wait)")
    finally:
        tray.terminate()
        tray.wait()


async def qt_settings(world):
    """The Qt settings window gives back what it showed: the running port's values."""
    display = desktop_display("xdotool")
    if not display:
        return
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_baudrate="12345", comport_parity="even")
    agent = await Agent(world, display=display).start()
    await agent.wait_serving()
    # The rate that is no rate is named once at start, in the error dialog.
    await agent.stderr_has("Мервейн: comport.baudrate: «12345» — нет среди допустимых значений, "
                           "используется 9600\n")
    # The window shown where no tray runs has the same name, and comes after it.
    def named():
        wids = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "mervane"],
                              capture_output=True, text=True).stdout.split()
        return [wid for wid in wids if subprocess.run(
            ["xdotool", "getwindowname", wid], capture_output=True,
            text=True).stdout.strip() == "Мервейн"]
    deadline = time.monotonic() + 10
    while not named():
        assert time.monotonic() < deadline, "no error dialog"
        await asyncio.sleep(0.1)
    dialog = named()[0]
    g = window_geometry(dialog)
    subprocess.run(["xdotool", "mousemove", str(g["X"] + 20), str(g["Y"] + 20)], check=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)  # "Продолжить", the default
    while dialog in named():
        assert time.monotonic() < deadline, "the error dialog stayed"
        await asyncio.sleep(0.1)
    c = await PyClient().connect(world.port)
    await asyncio.sleep(0.2)
    await second_copy(world, "handed to the Qt desktop")
    assert await c.receive() == "handed to the Qt desktop"
    await c.ws.close()
    await agent.command("settings")
    await asyncio.sleep(1)
    names = subprocess.run("for w in $(xdotool search --class mervane); do "
                           "xdotool getwindowname $w; done", shell=True, capture_output=True,
                           text=True).stdout.splitlines()
    assert "Мервейн - Настройки" in names, names
    await agent.command("page3")
    await agent.command("ok")
    # No device was chosen (none is listed here): stored as empty, then the
    # reopen fails and the error dialog names no device.
    deadline = time.monotonic() + 10
    while b"Could not open device" not in agent.stderr:
        assert time.monotonic() < deadline, agent.stderr
        await asyncio.sleep(0.05)
    stored = world.read_settings()
    assert stored == {"websocket.ip": "127.0.0.1", "websocket.port": str(world.port),
                      "websocket.origins": "", "websocket.origins.denied": "",
                      "websocket.sameuser": "1", "comport.device": "", "comport.baudrate": "9600",
                      "comport.databits": "8", "comport.stopbits": "1",
                      "comport.parity": "Even", "comport.flowcontrol": "None",
                      "comport.id": "", "comport.kind": "text", "comport.name": "",
                      "comport.mifare": "0"}, stored
    # Exit while the error dialog is open closes it and ends the program in order.
    await exit_and_check(agent)


def window_geometry(wid):
    return {k: int(v) for k, v in (line.split("=") for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True,
        text=True).stdout.split())}


def visible_windows():
    """Name and id of every visible window of the agent."""
    found = {}
    for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "mervane"],
                              capture_output=True, text=True).stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True,
                              text=True).stdout.strip()
        found[name] = wid
    return found


async def window_named(name, timeout=5):
    deadline = time.monotonic() + timeout
    while name not in (found := visible_windows()):
        assert time.monotonic() < deadline, f"no window {name!r}: {found}"
        await asyncio.sleep(0.1)
    return found[name]


async def window_gone(name, timeout=5):
    deadline = time.monotonic() + timeout
    while name in visible_windows():
        assert time.monotonic() < deadline, f"the window {name!r} stayed"
        await asyncio.sleep(0.1)


async def settings_then_cancel(agent):
    """The settings window has opened; Отмена closes it."""
    await window_named("Мервейн - Настройки")
    await agent.command("cancel")
    await window_gone("Мервейн - Настройки")


async def no_tray(world):
    """Where no tray host runs, a main window shows up; its Выход ends the agent."""
    display = desktop_display("trayer", "xdotool")
    if not display:
        return
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port)
    agent = await Agent(world, display=display).start()
    await agent.wait_serving()
    c = await PyClient().connect(world.port)
    await window_named("Мервейн")
    assert b"no system tray" in agent.stderr, agent.stderr

    # A tray that comes later (a panel started after the agent) takes over;
    # when it goes, the window is back.
    tray = start_tray()
    try:
        await window_gone("Мервейн")
    finally:
        tray.terminate()
        tray.wait()
    window = await window_named("Мервейн")

    # The buttons stand in the window's bottom row: "Настройки" first, "Выход" last.
    g = window_geometry(window)
    row = g["Y"] + g["HEIGHT"] - 22
    subprocess.run(["xdotool", "mousemove", str(g["X"] + 30), str(row), "click", "1"], check=True)
    await settings_then_cancel(agent)

    t0 = time.monotonic()
    subprocess.run(["xdotool", "mousemove", str(g["X"] + g["WIDTH"] - 30), str(row), "click",
                    "1"], check=True)
    await asyncio.wait_for(c.ws.wait_closed(), 5)
    took = await agent.ended(10)
    assert agent.proc.returncode == 0
    assert not port_accepts(world.port)
    print(f"  ended {time.monotonic() - t0:.2f} s after the window's Выход ({took:.2f} s wait)")


async def display_unusable(world):
    """A DISPLAY that cannot be opened: the agent runs headless instead of failing."""
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port)
    agent = await Agent(world, display=":9999").start()
    await agent.wait_serving()
    await agent.about()
    await exit_and_check(agent)


async def log(world):
    """One line per event with its fields, in the file and on standard error;
    no card code and no reader line in either."""
    reader = world.reader()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=reader.device, comport_baudrate="9600",
                         websocket_origins="https://terna.example",
                         websocket_origins_denied="https://evil.example")
    agent = await Agent(world).start()
    await agent.wait_serving()
    try:
        await websockets.connect(f"ws://127.0.0.1:{world.port}/", origin="https://evil.example")
        assert False, "a page off the origin list was let in"
    except websockets.exceptions.InvalidHandshake:
        pass  # the two-line 403 answer, which the client does not parse further
    ws = await websockets.connect(f"ws://127.0.0.1:{world.port}/",
                                  origin="https://terna.example")
    await asyncio.sleep(0.2)
    reader.send(b"Em-Marine 123,45678\r\n")
    assert await asyncio.wait_for(ws.recv(), 3) == "123,45678"
    reader.send(b"SECRET-LINE 987654\r\n")
    assert await asyncio.wait_for(ws.recv(), 3) == "SECRET-LINE 987654"
    await second_copy(world, "handed 24680")
    assert await asyncio.wait_for(ws.recv(), 3) == "handed 24680"
    await ws.close()
    await asyncio.sleep(0.3)
    await exit_and_check(agent)

    text = world.log()
    stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "
    expected = [
        # Every setting as it applies: those not stored at their defaults.
        r"INFO  Mervane 1\.0\.1 Build 24 started; settings: websocket\.ip=127\.0\.0\.1, "
        rf"websocket\.port={world.port}, comport\.device={re.escape(reader.device)}, "
        r"comport\.baudrate=9600, comport\.databits=8, comport\.stopbits=1, "
        r"comport\.parity=None, comport\.flowcontrol=None, "
        r"websocket\.origins=https://terna\.example, "
        r"websocket\.origins\.denied=https://evil\.example, websocket\.sameuser=1, "
        r"comport\.kind=text, comport\.name=, comport\.mifare=0",
        rf"INFO  WebSocket server starting on 127\.0\.0\.1:{world.port}",
        rf"INFO  Reader device {re.escape(reader.device)} opened \(9600 baud, 8 data bits, "
        r"parity None, stop bits 1, flow control None\)",
        r"WARN  Client 127\.0\.0\.1:\d+ refused: origin refused by the user before; "
        rf"Origin https://evil\.example, Host 127\.0\.0\.1:{world.port}, owner uid \d+ \(\w+\)",
        r"INFO  Client 127\.0\.0\.1:\d+ connected, Origin https://terna\.example",
        r"INFO  Reader line of 19 bytes: 9 bytes sent to the clients",
        r"INFO  Reader line of 18 bytes: 18 bytes sent to the clients",
        r"INFO  Text of 12 bytes from a later start",
        r"INFO  Client 127\.0\.0\.1:\d+ gone",
        r"INFO  Stopping",
        rf"INFO  Reader device {re.escape(reader.device)} closed",
        r"INFO  Mervane 1\.0\.1 Build 24 stopped",
    ]
    lines = text.splitlines()
    assert len(lines) == len(expected), text
    for line, pattern in zip(lines, expected):
        assert re.fullmatch(stamp + pattern, line), (line, pattern)
    # Headless: the same lines on standard error.
    stderr = agent.stderr.decode("utf-8")
    for line in lines:
        assert line in stderr, (line, stderr)
    for secret in ("123,45678", "45678", "SECRET", "987654", "24680"):
        assert secret not in text and secret not in stderr, secret


async def http_exchange(port, request: bytes, timeout=5):
    """Sends request and answers every byte up to the agent's close."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        writer.write(request)
        await writer.drain()
        return await asyncio.wait_for(reader.read(), timeout)
    finally:
        writer.close()


async def unanswered(port, request: bytes, timeout=5):
    """True when the agent ends the connection without a byte (a reset included)."""
    try:
        return await http_exchange(port, request, timeout) == b""
    except ConnectionResetError:
        return True


def status_request(port, origin=None):
    lines = ["GET /status HTTP/1.1", f"Host: 127.0.0.1:{port}"]
    if origin is not None:
        lines.append(f"Origin: {origin}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


async def get_status(port, origin=None):
    """The status answer: its status line, its headers (lower-case names), its body."""
    data = await http_exchange(port, status_request(port, origin))
    head, _, body = data.partition(b"\r\n\r\n")
    status_line, *lines = head.decode("ascii").split("\r\n")
    headers = {}
    for line in lines:
        name, _, value = line.partition(":")
        assert name.lower() not in headers, f"{name} twice in {head!r}"
        headers[name.lower()] = value.strip()
    assert int(headers["content-length"]) == len(body), data
    return status_line, headers, json.loads(body.decode("utf-8"))


# What the status answer says of a page's origin, with the lists the scenario
# sets: listed, on the refused list, on neither (its handshake would ask the
# user, who can answer on this agent's standard input), and no Origin at all
# (a program).
STATUS_ORIGINS = [
    ("https://terna.example", "allowed"),
    ("https://refused.example", "refused"),
    ("https://unknown.example", "ask"),
    (None, "allowed"),
]


async def status(world):
    """GET /status on the agent's port: what a page may read before it connects."""
    reader = world.reader()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         websocket_origins="https://terna.example",
                         websocket_origins_denied="https://refused.example",
                         comport_device=reader.device, comport_baudrate="9600")
    agent = await Agent(world).start()
    await agent.wait_serving()
    await agent.opened(reader.device)
    c = await PyClient().connect(world.port)
    reader.send(b"Em-Marine 123,45678\r\n")
    assert await c.receive() == "123,45678"

    for origin, decision in STATUS_ORIGINS:
        status_line, headers, body = await get_status(world.port, origin)
        assert status_line == "HTTP/1.1 200 OK", status_line
        # A page that would be asked learns that alone, nothing about the agent.
        whole = {"name": "Мервейн", "version": "1.0.1.24", "reader": "connected",
                 "origin": decision, "port": world.port}
        assert body == (whole if decision != "ask" else {"origin": "ask"}), (origin, body)
        assert headers["content-type"] == "application/json; charset=utf-8", headers
        assert headers["cache-control"] == "no-store", headers
        # Only a page that may connect, or would be asked, may read it.
        readable = origin if decision != "refused" else None
        assert headers.get("access-control-allow-origin") == readable, (origin, headers)

    # Bounded like a handshake: a request that never ends is closed at the
    # deadline without a word, and holds up nobody meanwhile; a head past the
    # size bound is closed at once.
    t0 = time.monotonic()
    stuck = asyncio.create_task(unanswered(world.port, status_request(world.port)[:-2], 30))
    await asyncio.sleep(0.3)
    assert (await get_status(world.port))[0] == "HTTP/1.1 200 OK"
    assert time.monotonic() - t0 < 2, "the status answer waited for the stuck request"
    assert await stuck
    took = time.monotonic() - t0
    assert 5 < took < 20, f"the stuck request was closed after {took:.1f} s"
    print(f"  a stuck status request was closed after {took:.1f} s")
    oversized = status_request(world.port)[:-2] + b"X-Fill: " + b"f" * 20000 + b"\r\n\r\n"
    assert await unanswered(world.port, oversized)

    # The reader's state follows the device.
    reader.close()
    deadline = time.monotonic() + 5
    while (await get_status(world.port))[2]["reader"] != "waiting":
        assert time.monotonic() < deadline, "the status never said the reader is waiting"
        await asyncio.sleep(0.1)
    reader.plug()
    await agent.opened(reader.device, timeout=10)
    assert (await get_status(world.port))[2]["reader"] == "connected"

    # Checked before it as at a handshake: a Host that is not loopback (a
    # site that pointed its own name at 127.0.0.1) gets 403.
    rebound = status_request(world.port).replace(b"Host: 127.0.0.1", b"Host: terna.example")
    assert await http_exchange(world.port, rebound) == \
        b"HTTP/1.1 403 Forbidden\r\n403 Forbidden\r\n\r\n"

    # Once nobody can answer (input ended, as under the user service), an
    # unknown origin is refused at its handshake, and the status says so.
    agent.proc.stdin.close()
    await asyncio.sleep(0.2)
    try:
        await websockets.connect(f"ws://127.0.0.1:{world.port}/", origin="https://unknown.example")
        assert False, "an unknown page was let in with nobody to ask"
    except websockets.exceptions.InvalidHandshake:
        pass
    assert (await get_status(world.port, "https://unknown.example"))[2]["origin"] == "refused"

    # The agent's end says "going away": the open page gets 1001, which it
    # tells from a crash (1006).
    await exit_and_check(agent, signal.SIGTERM)
    await asyncio.wait_for(c.ws.wait_closed(), 5)
    assert c.ws.close_code == 1001, c.ws.close_code


QUESTION = "Сайт {} запрашивает коды карт с этого компьютера. Разрешить?"


async def said(agent, text, timeout=10):
    """Waits until the agent has written text on standard error."""
    deadline = time.monotonic() + timeout
    while text.encode() not in agent.stderr:
        assert time.monotonic() < deadline, f"never said {text!r}: {agent.stderr!r}"
        await asyncio.sleep(0.05)


async def page_refused(port, origin):
    try:
        await websockets.connect(f"ws://127.0.0.1:{port}/", origin=origin)
    except websockets.exceptions.InvalidHandshake:
        return True  # the two-line 403 answer, which the client does not parse further
    return False


async def page(url, origin):
    return await websockets.connect(url, origin=origin)


async def ask_console(world):
    """A page of an origin nobody has listed: the handshake waits while the
    question is on standard error, the console's answer decides and is
    remembered; without standard input nobody is asked."""
    reader = world.reader()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=reader.device, comport_baudrate="9600")
    agent = await Agent(world).start()
    await agent.wait_serving()
    await agent.opened(reader.device)
    url = f"ws://127.0.0.1:{world.port}/"

    # Two pages of one origin wait on one question; "allow" lets both in.
    first = asyncio.create_task(page(url, "https://desk.example"))
    await said(agent, QUESTION.format("https://desk.example"))
    second = asyncio.create_task(page(url, "https://DESK.example:443"))
    await asyncio.sleep(0.5)
    assert not first.done() and not second.done(), "a handshake did not wait for the answer"
    assert agent.stderr.count("Сайт https://desk.example".encode()) == 1, agent.stderr
    await agent.command("allow https://desk.example")
    pages = [await asyncio.wait_for(first, 5), await asyncio.wait_for(second, 5)]
    await asyncio.sleep(0.2)
    reader.send(b"Em-Marine 123,45678\r\n")
    for ws in pages:
        assert await asyncio.wait_for(ws.recv(), 3) == "123,45678"

    # "deny": refused now and from then on without a question.
    other = asyncio.create_task(page_refused(world.port, "https://evil.example"))
    await said(agent, QUESTION.format("https://evil.example"))
    await agent.command("deny https://evil.example")
    assert await asyncio.wait_for(other, 5)
    for ws in pages:
        await ws.close()
    await exit_and_check(agent)
    stored = world.read_settings()
    assert stored["websocket.origins"] == "https://desk.example", stored
    assert stored["websocket.origins.denied"] == "https://evil.example", stored

    # After a restart, with standard input closed (as under the systemd
    # unit): the answers hold, and an origin nobody answered for is refused
    # at once.
    agent = await Agent(world).start()
    agent.proc.stdin.close()
    await agent.wait_serving()
    await agent.opened(reader.device)
    desk = await page(url, "https://desk.example")
    await asyncio.sleep(0.2)
    reader.send(b"Em-Marine 555,66666\r\n")
    assert await asyncio.wait_for(desk.recv(), 3) == "555,66666"
    t0 = time.monotonic()
    assert await page_refused(world.port, "https://evil.example")
    assert await page_refused(world.port, "https://new.example")
    assert time.monotonic() - t0 < 3, "a refusal waited"
    await desk.close()
    assert "запрашивает".encode() not in agent.stderr, agent.stderr
    await said(agent, "Origin https://new.example is not in websocket.origins and nobody can be "
                      "asked about it; refused")
    await exit_and_check(agent, signal.SIGTERM)



async def admin_policy(world):
    """The administrator's file under $XDG_CONFIG_DIRS wins over the user's
    settings: their origins only, nobody asked; the settings dialog shows their
    values locked, and OK leaves the user's own values in the user's file."""
    reader = world.reader()
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=reader.device, comport_baudrate="9600",
                         websocket_origins="https://mine.example")
    xdg = os.path.join(world.folder, "xdg")
    os.makedirs(os.path.join(xdg, "VESTRA"))
    with open(os.path.join(xdg, "VESTRA", "Mervane.conf"), "w", encoding="utf-8") as f:
        f.write("websocket.origins=https://admin.example\ncomport.baudrate=115200\n")
    world.env["XDG_CONFIG_DIRS"] = f"{os.path.join(world.folder, 'none')}:{xdg}"
    agent = await Agent(world).start()
    await agent.wait_serving()
    await agent.opened(reader.device)
    url = f"ws://127.0.0.1:{world.port}/"

    admitted = await page(url, "https://admin.example")
    await asyncio.sleep(0.2)
    reader.send(b"Em-Marine 123,45678\r\n")
    assert await asyncio.wait_for(admitted.recv(), 3) == "123,45678"
    t0 = time.monotonic()
    for origin in ("https://mine.example", "https://new.example"):
        assert await page_refused(world.port, origin), origin
    assert time.monotonic() - t0 < 3, "a refusal waited"
    assert "запрашивает".encode() not in agent.stderr, agent.stderr
    # The status answer tells a page the same: refused, not "ask".
    for origin, said_of in (("https://admin.example", "allowed"), ("https://new.example", "refused")):
        _, _, body = await get_status(world.port, origin)
        assert body["origin"] == said_of, (origin, body)

    await agent.command("settings")
    shown = await agent.lines_until("settings: name=value lines, then ok or cancel")
    assert "websocket.origins=https://admin.example" in shown, shown
    assert "comport.baudrate=115200" in shown, shown
    assert "задано администратором: comport.baudrate, websocket.origins" in shown, shown
    # The device is named again: a pty is not among the ports the dialog lists.
    for line in ("websocket.origins=https://typed.example",
                 "websocket.origins.denied=https://evil.example",
                 f"comport.device={reader.device}", "ok"):
        await agent.command(line)
    assert await agent.next_line() == "settings: ok"
    await said(agent, "Settings: websocket.origins задано администратором, not changed")
    await agent.opened(reader.device)
    assert await page_refused(world.port, "https://typed.example")
    stored = world.read_settings()
    assert stored["websocket.origins"] == "https://mine.example", stored
    assert stored["comport.baudrate"] == "9600", stored
    assert stored["websocket.origins.denied"] == "https://evil.example", stored
    await admitted.close()
    await exit_and_check(agent)
    assert "Set by the administrator, in place of the user's: websocket.origins=" in world.log()


def named_agent_windows():
    """Ids of the agent's visible windows named "Мервейн": the question, and
    without a tray host the main window (the icon docked in a panel is
    named after the program)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "mervane"],
                           capture_output=True, text=True).stdout.split()
    return {wid for wid in found if subprocess.run(
        ["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()
        == "Мервейн"}


async def question_window(known, timeout=10):
    """The question's window: a new one named "Мервейн", beside the known ones."""
    deadline = time.monotonic() + timeout
    while not (new := named_agent_windows() - known):
        assert time.monotonic() < deadline, "no question came up"
        await asyncio.sleep(0.1)
    assert len(new) == 1, new
    return new.pop()


async def question_gone(wid, timeout=5):
    deadline = time.monotonic() + timeout
    while wid in named_agent_windows():
        assert time.monotonic() < deadline, "the question stayed open"
        await asyncio.sleep(0.1)


def answer_question(wid, button):
    """Answers the open question by keyboard, as a user would: "Запретить"
    has the focus (the default button), Tab moves it to "Разрешить"."""
    g = window_geometry(wid)
    # No window manager runs: the keyboard follows the pointer, so it rests
    # on the question's icon, away from the buttons.
    subprocess.run(["xdotool", "mousemove", str(g["X"] + 20), str(g["Y"] + 20)], check=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    # Its buttons react only a second after it appears, is activated or gets
    # the pointer back: the user has just come to it.
    time.sleep(1.2)
    keys = {"Разрешить": ["Tab", "space"], "Запретить": ["Return"]}[button]
    for key in keys:
        subprocess.run(["xdotool", "key", key], check=True)
        time.sleep(0.2)


async def ask_qt(world):
    """The question as the Qt desktop's dialog, answered with xdotool, with a
    tray host and from the no-tray window: the page waits for it, the answer
    lets it in or keeps it out, and after a restart both answers hold without
    a question."""
    display = desktop_display("trayer", "xdotool")
    if not display:
        return
    reader = world.reader()
    url = f"ws://127.0.0.1:{world.port}/"
    for with_tray in (True, False):
        world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                             comport_device=reader.device, comport_baudrate="9600")
        tray = start_tray() if with_tray else None
        try:
            await asyncio.sleep(0.5)
            agent = await Agent(world, display=display).start()
            await agent.wait_serving()
            await agent.opened(reader.device)
            if not with_tray:
                await window_named("Мервейн")
            main = named_agent_windows()
            assert len(main) == (0 if with_tray else 1), main

            desk = asyncio.create_task(page(url, "https://desk.example"))
            wid = await question_window(main)
            await asyncio.sleep(0.5)
            assert not desk.done(), "the handshake did not wait for the answer"
            answer_question(wid, "Разрешить")
            desk = await asyncio.wait_for(desk, 5)
            await question_gone(wid)
            await asyncio.sleep(0.2)
            reader.send(b"Em-Marine 123,45678\r\n")
            assert await asyncio.wait_for(desk.recv(), 3) == "123,45678"

            evil = asyncio.create_task(page_refused(world.port, "https://evil.example"))
            wid = await question_window(main)
            answer_question(wid, "Запретить")
            assert await asyncio.wait_for(evil, 5), "a refused page was let in"
            await question_gone(wid)
            assert named_agent_windows() == main, "the main window went with the question"
            await desk.close()
            await exit_and_check(agent)
            stored = world.read_settings()
            assert stored["websocket.origins"] == "https://desk.example", stored
            assert stored["websocket.origins.denied"] == "https://evil.example", stored

            agent = await Agent(world, display=display).start()
            await agent.wait_serving()
            await agent.opened(reader.device)
            if not with_tray:
                await window_named("Мервейн")
            desk = await asyncio.wait_for(page(url, "https://desk.example"), 3)
            t0 = time.monotonic()
            assert await page_refused(world.port, "https://evil.example")
            assert time.monotonic() - t0 < 3, "the refusal waited"
            await asyncio.sleep(0.2)
            reader.send(b"Em-Marine 555,66666\r\n")
            assert await asyncio.wait_for(desk.recv(), 3) == "555,66666"
            assert len(named_agent_windows()) == len(main), "asked again after the restart"
            await desk.close()
            await exit_and_check(agent)
        finally:
            if tray:
                tray.terminate()
                tray.wait()

def hold(device, how, user=None):
    """Another process that keeps device open, with flock or with TIOCEXCL,
    until let_go. Answers the process and its pid."""
    code = ("import fcntl, os, sys, termios\n"
            "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
            "if sys.argv[2] == 'flock': fcntl.flock(fd, fcntl.LOCK_EX)\n"
            "else: fcntl.ioctl(fd, termios.TIOCEXCL)\n"
            "print(os.getpid(), flush=True)\n"
            "sys.stdin.readline()\n"
            # socat keeps the pty open, so the terminal's exclusive mode
            # would outlive this process: undone as a last close would.
            "if sys.argv[2] != 'flock': fcntl.ioctl(fd, termios.TIOCNXCL)\n")
    proc = subprocess.Popen(["/usr/bin/python3", "-c", code, device, how], user=user,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    return proc, int(proc.stdout.readline())


def let_go(holder):
    if holder.poll() is None:
        holder.stdin.write(b"\n")
        holder.stdin.flush()
    holder.wait(5)


async def reader_refused(world):
    """A device the user may not open, and one another process holds: the
    error names the group and the command, or the process, and the reader
    is read as soon as the holder lets go."""
    reader = world.reader("refused")
    pty = os.path.realpath(reader.device)
    # The agent runs as nobody and the test's client as root: the same-user
    # check would refuse that client, as it should.
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=reader.device, websocket_sameuser="0")
    subprocess.run(["chown", "-R", "nobody", world.folder], check=True)
    dialout = grp.getgrnam("dialout").gr_gid

    for mode, group, advice in (
            (0o660, dialout, f"Открывать {reader.device} могут члены группы dialout. Добавьте "
                             "пользователя в группу командой «sudo usermod -aG dialout nobody» "
                             "и войдите в систему заново."),
            (0o600, 0, f"Открывать {reader.device} может только его владелец (root)")):
        os.chown(pty, 0, group)
        os.chmod(pty, mode)
        agent = await Agent(world, user="nobody").start()
        await agent.wait_serving()
        await agent.stderr_has(f"Could not open device {reader.device}: Permission denied. "
                               + advice)
        await exit_and_check(agent)

    # Held by another process: by root with flock, by the same user with
    # TIOCEXCL (which root would pass through).
    os.chown(pty, 65534, dialout)
    os.chmod(pty, 0o660)
    for how, user in (("flock", None), ("excl", "nobody")):
        holder, pid = hold(pty, how, user)
        try:
            agent = await Agent(world, user=user).start()
            await agent.wait_serving()
            # socat keeps the pty open as well, and is named beside the holder.
            await agent.stderr_has(f"Could not open device {reader.device}: Device or resource "
                                   f"busy. Порт {reader.device} занят другой программой: ")
            await agent.stderr_has(f"python3 (PID {pid}). Закройте её, и считыватель "
                                   "подключится сам.")
            let_go(holder)
            await agent.stderr_has(BACK.format(reader.device), timeout=5)
            c = await PyClient().connect(world.port)
            await asyncio.sleep(0.2)
            reader.send(b"Em-Marine 123,45678\r\n")
            assert await c.receive() == "123,45678"
            await c.ws.close()
            await exit_and_check(agent)
        finally:
            holder.kill()
            holder.wait()


def frame(card_id: bytes) -> bytes:
    """A framed reader's frame: 0x02, the ID in hex, its XOR checksum, 0x03."""
    checksum = 0
    for byte in card_id:
        checksum ^= byte
    return b"\x02" + (card_id.hex() + f"{checksum:02x}").upper().encode() + b"\x03"


async def readers(world):
    """Three readers at once: text Em-Marine, framed, Mifare text."""
    text, framed, mifare = world.reader("text"), world.reader("framed"), world.reader("mifare")
    world.write_settings(websocket_ip="127.0.0.1", websocket_port=world.port,
                         comport_device=text.device,
                         reader2_device=framed.device, reader2_kind="framed", reader2_name="Вход",
                         reader3_device=mifare.device, reader3_mifare="1", reader3_name="Касса")
    agent = await Agent(world).start()
    await agent.wait_serving()
    for r in (text, framed, mifare):
        await agent.opened(r.device)
    plain = await PyClient().connect(world.port)
    structured = PyClient()
    structured.ws = await websockets.connect(f"ws://127.0.0.1:{world.port}/",
                                             subprotocols=["mervane.v1", "mervane.v2+json"])
    assert structured.ws.subprotocol == "mervane.v2+json", structured.ws.subprotocol
    await asyncio.sleep(0.2)

    text.send(b"Em-Marine[5500] 126,58404\r\n")
    assert await plain.receive() == "126,58404"
    event = json.loads(await structured.receive())
    assert event["reader"] == {"number": 1, "name": text.device, "device": text.device}, event
    assert (event["kind"], event["code"], event["forms"]) == (
        "em-marine", "126,58404", {"dez8": "08315940", "w26": "126,58404"}), event
    framed.send(frame(bytes.fromhex("0A004D7603")))
    assert await plain.receive() == "077,30211"
    event = json.loads(await structured.receive())
    assert event["reader"] == {"number": 2, "name": "Вход", "device": framed.device}, event
    assert event["raw"] == "\\x020A004D760332\\x03", event
    assert event["forms"] == {"hex10": "0A004D7603", "dez10": "0005076483", "dez8": "05076483",
                              "w26": "077,30211"}, event
    mifare.send(b"Mifare[BCD14264] 1K (0004,08) 066,53692\r\n")
    assert await plain.receive() == "066,53692"
    event = json.loads(await structured.receive())
    assert (event["reader"]["name"], event["kind"], event["forms"]["uid_reversed"]) == (
        "Касса", "mifare", "6442D1BC"), event

    # 100 cards a second across the three, 100 from each: none lost, none
    # out of order within its reader.
    count = 100
    sent = {1: [], 2: [], 3: []}
    t0 = time.monotonic()
    for i in range(count):
        for number, reader in ((1, text), (2, framed), (3, mifare)):
            if number == 1:
                code = f"001,{i:05d}"
                reader.send(f"Em-Marine[5500] {code}\r\n".encode())
            elif number == 2:
                code = f"077,{i:05d}"
                reader.send(frame(bytes([0x0A, 0x00, 0x4D, i >> 8, i & 0xFF])))
            else:
                code = f"066,{i:05d}"
                reader.send(f"Mifare[BCD14264] 1K (0004,08) {code}\r\n".encode())
            sent[number].append(code)
            await asyncio.sleep(max(0.0, t0 + (3 * i + number) / 100 - time.monotonic()))
    print(f"  {3 * count} cards sent in {time.monotonic() - t0:.2f} s")
    got = {"001": [], "077": [], "066": []}
    for _ in range(3 * count):
        code = await plain.receive()
        got[code[:3]].append(code)
    assert [got["001"], got["077"], got["066"]] == [sent[1], sent[2], sent[3]], got
    by_reader = {1: [], 2: [], 3: []}
    for _ in range(3 * count):
        event = json.loads(await structured.receive())
        by_reader[event["reader"]["number"]].append(event["code"])
    assert by_reader == sent, by_reader

    # One reader unplugged: the others go on relaying.
    framed.close()
    await agent.stderr_has(f"Считыватель «Вход» на {framed.device} отключён.")
    text.send(b"Em-Marine 123,45678\r\n")
    assert await plain.receive() == "123,45678"
    mifare.send(b"Mifare[04A224B2C12380] 4K (0044,18) 036,41476\r\n")
    assert await plain.receive() == "036,41476"
    _, _, status = await get_status(world.port)
    assert status["reader"] == "connected", status
    assert [(r["number"], r["name"], r["state"]) for r in status["readers"]] == [
        (1, text.device, "connected"), (2, "Вход", "waiting"), (3, "Касса", "connected")], status
    await plain.nothing()
    await plain.ws.close()
    await structured.ws.close()
    await exit_and_check(agent)


SCENARIOS = {f.__name__: f for f in (relay, handover, busy_port, refused, missing_device, replug,
                                     noise, settings, settings_unsaved, stuck_stderr, log_full, tray_exit,
                                     qt_settings, no_tray, display_unusable, log, status,
                                     reader_refused, reader_follows, ask_console, ask_qt,
                                     admin_policy, partial_store, readers)}


async def run(name):
    world = World()
    try:
        await asyncio.wait_for(SCENARIOS[name](world), 60)
    finally:
        await end_children()
        world.close()


if __name__ == "__main__":
    name = sys.argv[2]
    print(f"scenario {name}")
    asyncio.run(run(name))
    print(f"scenario {name}: passed")
