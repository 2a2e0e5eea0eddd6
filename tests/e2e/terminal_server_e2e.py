#!/usr/bin/python3
"""Two accounts on one computer, as on a terminal server: the test's own user
and nobody (through runuser), each with its own agent, its own reader and the
same range of ports, and each with its own clients.

Usage: terminal_server_e2e.py <path to mervane>
"""

import asyncio
import json
import os
import pwd
import signal
import socket
import subprocess
import sys
import time

import agent_e2e as e2e
from agent_e2e import AGENT, HERE, NODE_MODULES, PyClient, World

OTHER = "nobody"
RUNUSER = ["runuser", "-u", OTHER, "--"]


def free_range(count):
    """The first of count consecutive loopback ports that are free now."""
    for base in range(e2e.free_port() % 20000 + 20000, 65000, 97):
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


# Each process started here leads a group of its own: runuser does not pass a
# kill on to the program it runs.
GROUPS = []


async def spawn(command, env, user=None):
    proc = await asyncio.create_subprocess_exec(
        *((RUNUSER if user else []) + command), env=env, stdin=asyncio.subprocess.PIPE,
        stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL,
        start_new_session=True)
    GROUPS.append(proc)
    return proc


async def end_groups():
    for proc in GROUPS:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        await proc.wait()
    GROUPS.clear()


class Account:
    """One user's log-on: a home for the agent's files, a reader, the agent."""

    def __init__(self, user, ports):
        self.user = user
        self.world = World()
        self.reader = self.world.reader()
        self.world.write_settings(websocket_ip="127.0.0.1", websocket_port=ports,
                                  comport_device=self.reader.device)
        if user:
            subprocess.run(["chown", "-R", user, self.world.folder], check=True)
            os.chown(os.path.realpath(self.reader.device), pwd.getpwnam(user).pw_uid, -1)
        self.env = dict(self.world.env, NODE_PATH=NODE_MODULES)
        self.agent = None

    async def start(self, expected_port):
        self.agent = await spawn([AGENT], self.env, self.user)
        deadline = time.monotonic() + 10
        while f"WebSocket server listening on 127.0.0.1:{expected_port}\n" not in self.log():
            assert self.agent.returncode is None, "the agent ended"
            assert time.monotonic() < deadline, f"not listening on {expected_port}:\n{self.log()}"
            await asyncio.sleep(0.05)
        self.port = expected_port
        await asyncio.sleep(0.3)  # the reader is opened after the server starts

    async def stop(self):
        self.agent.stdin.write(b"exit\n")
        await self.agent.stdin.drain()
        assert await asyncio.wait_for(self.agent.wait(), 10) == 0

    def log(self):
        try:
            return self.world.log()
        except FileNotFoundError:
            return ""

    async def later_start(self, text):
        """Another start in this log-on, handing text over."""
        proc = await spawn([AGENT, text], self.env, self.user)
        assert await asyncio.wait_for(proc.wait(), 20) == 0

    async def raw_client(self, port):
        """A plain WebSocket client of this account (npm ws, as this user)."""
        proc = await spawn(["node", os.path.join(HERE, "ws_client.js"),
                            f"ws://127.0.0.1:{port}/"], self.env, self.user)
        return NodeLines(proc)

    async def library_client(self, ports):
        proc = await spawn(["node", os.path.join(HERE, "library_client.mjs"), ports], self.env,
                           self.user)
        return NodeLines(proc)

    async def status(self, port):
        """What this account's program reads at /status: (HTTP status, body or None);
        (None, None) when the connection was closed without an answer."""
        script = ("import json,sys,urllib.request,urllib.error,http.client\n"
                  "try:\n"
                  f" r=urllib.request.urlopen('http://127.0.0.1:{port}/status',timeout=5)\n"
                  " print(json.dumps([r.status,json.load(r)]))\n"
                  "except urllib.error.HTTPError as e:\n"
                  " print(json.dumps([e.code,None]))\n"
                  "except (urllib.error.URLError,ConnectionError,http.client.HTTPException):\n"
                  " print(json.dumps([None,None]))\n")
        proc = await spawn([sys.executable, "-c", script], self.env, self.user)
        out = await asyncio.wait_for(proc.stdout.read(), 10)
        return tuple(json.loads(out))

    def close(self):
        self.world.close()


class NodeLines:
    """A node client's output: one line per event."""

    def __init__(self, proc):
        self.proc = proc

    async def line(self, timeout=5):
        return (await asyncio.wait_for(self.proc.stdout.readline(), timeout)).decode().rstrip("\n")

    async def until(self, wanted, timeout=30):
        """Reads lines until wanted (decoded JSON, or the raw "open"); answers the ones before."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            line = await self.line(max(0.1, deadline - time.monotonic()))
            value = line if line == "open" else json.loads(line)
            if value == wanted:
                return seen
            seen.append(value)

    async def nothing(self):
        try:
            line = await asyncio.wait_for(self.proc.stdout.readline(), e2e.QUIET)
        except asyncio.TimeoutError:
            return True
        raise AssertionError(f"unexpected {line!r}")


async def codes_stay_apart(mine, theirs, my_clients, their_clients, code, other_code):
    """Each reader sends a code: each account's clients get their own, and nothing else."""
    mine.reader.send(f"Em-Marine {code}\r\n".encode())
    theirs.reader.send(f"Em-Marine {other_code}\r\n".encode())
    for clients, wanted in ((my_clients, code), (their_clients, other_code)):
        for c in clients:
            assert await c.until({"code": wanted} if c.library else wanted, 5) == [], c
    for c in my_clients + their_clients:
        assert await c.nothing()


async def scenario():
    base = free_range(3)
    ports = f"{base}-{base + 2}"
    me, other = Account(None, ports), Account(OTHER, ports)
    try:
        await me.start(base)
        await other.start(base + 1)
        print(f"  {ports}: this user's agent on {base}, {OTHER}'s on {base + 1}")

        # Each account reads only its own agent's status; so the library finds it.
        # Another account's agent closes the connection at once, unanswered,
        # and notes the refusal with the account.
        assert await me.status(base) == (200, {
            "name": "Мервейн", "version": "1.0.1.24", "reader": "connected", "origin": "allowed",
            "port": base})
        assert await me.status(base + 1) == (None, None)
        assert await other.status(base) == (None, None)
        assert (await other.status(base + 1))[1]["port"] == base + 1
        assert f"Отклонено подключение учётной записи uid {pwd.getpwnam(OTHER).pw_uid} " \
               f"({OTHER})" in me.log(), me.log()

        clients = {}
        for account in (me, other):
            raw = await account.raw_client(account.port)
            line = await raw.line(10)
            assert line == "open", (line, account.log())
            raw.library = False
            library = await account.library_client(ports)
            assert await library.until({"state": "open"}, 15) == [{"state": "connecting"}]
            library.library = True
            clients[account] = [raw, library]
        await asyncio.sleep(0.2)

        for i in range(2):
            await codes_stay_apart(me, other, clients[me], clients[other],
                                   f"11{i},1111{i}", f"22{i},2222{i}")
        print("  each account's clients got their own reader's codes only")

        # A later start reaches only its own log-on's agent.
        await other.later_start("from the other user")
        assert await clients[other][0].until("from the other user", 5) == []
        await me.later_start("from this user")
        assert await clients[me][0].until("from this user", 5) == []
        assert await clients[other][1].until({"text": "from the other user"}, 5) == []
        assert await clients[me][1].until({"text": "from this user"}, 5) == []
        for c in clients[me] + clients[other]:
            assert await c.nothing()
        print("  a later start reached its own log-on's agent only")

        # The first agent stops; meanwhile another program takes its port. Back,
        # it listens on the free port that is left, and the library finds it.
        await me.stop()
        before = await clients[me][1].until({"state": "agent-not-running"}, 15)
        states = [value for value in before if "state" in value]
        assert states in ([], [{"state": "connecting"}]), before
        holder = socket.socket()
        # The agent's closed connections may still linger on the port.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", base))
        holder.listen()
        try:
            await me.start(base + 2)
            assert "WebSocket server cannot listen on 127.0.0.1:" + str(base) in me.log()
            assert await clients[me][1].until({"state": "open"}, 30) == []
            print(f"  restarted with {base} held: on {base + 2}, found again by the library")
            await codes_stay_apart(me, other, clients[me][1:], clients[other], "333,33333",
                                   "444,44444")
        finally:
            holder.close()
        await me.stop()
        await other.stop()
    finally:
        await end_groups()
        me.close()
        other.close()


if __name__ == "__main__":
    print("scenario terminal_server")
    asyncio.run(asyncio.wait_for(scenario(), 90))
    print("scenario terminal_server: passed")
