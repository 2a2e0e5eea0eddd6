#!/usr/bin/python3
"""How often the real agent's threads wake up while nothing happens.

Runs build/linux/mervane headless (started with setsid, as a log-on would),
with a socat pty as its reader, and counts the context switches of each of
its threads (/proc/<pid>/task/<tid>/status) over two quiet spells:
  1. no client and no reader line, 30 s;
  2. 100 idle clients (python websockets, which pings every 20 s), 60 s.
A thread that sleeps until there is work switches 0 times in the first spell.

Usage: idle_bench.py [path to mervane] [seconds of the first spell]
"""

import asyncio
import os
import socket
import subprocess
import sys
import tempfile
import time
import tty

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
AGENT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                        os.path.join(HERE, "..", "build", "linux", "mervane"))
QUIET = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
CLIENTS = 100


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def switches(pid):
    """{tid: (name, voluntary + involuntary switches)} of every thread."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
            count = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
            name = "main" if tid == str(pid) else f"thread {tid}"
            result[int(tid)] = (name, count)
        except (FileNotFoundError, KeyError, ValueError):
            pass
    return result


POLL_CALLS = {7, 271}  # poll, ppoll on x86-64


def waits_on(pid, tid):
    """The files a thread sleeping in poll waits on (empty when it is elsewhere)."""
    try:
        with open(f"/proc/{pid}/task/{tid}/syscall") as f:
            fields = f.read().split()
        if not fields or not fields[0].isdigit() or int(fields[0]) not in POLL_CALLS:
            return []
        address, count = int(fields[1], 16), int(fields[2], 16)
        with open(f"/proc/{pid}/mem", "rb") as mem:
            mem.seek(address)
            raw = mem.read(8 * min(count, 64))
        fds = [int.from_bytes(raw[i:i + 4], "little", signed=True) for i in range(0, len(raw), 8)]
        return [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in fds if fd >= 0]
    except (OSError, ValueError, IndexError):
        return []


def name_threads(pid, stats, device):
    """Calls the thread that sleeps on the reader's device the serial read thread."""
    named = {}
    for tid, (name, count) in stats.items():
        if device in waits_on(pid, tid):
            name = "serial read"
        named[tid] = (name, count)
    return named


def report(title, before, after, seconds):
    print(f"{title} ({seconds:.0f} s):")
    total = 0
    for tid in sorted(after):
        name, count = after[tid]
        name = before.get(tid, (name, 0))[0]
        delta = count - before.get(tid, (name, 0))[1]
        total += delta
        print(f"  {name:>16}: {delta:6d} switches")
    print(f"  {'all threads':>16}: {total:6d} switches, {total / seconds:.1f} a second")


async def idle_clients(port):
    return [await websockets.connect(f"ws://127.0.0.1:{port}/") for _ in range(CLIENTS)]


def main():
    folder = tempfile.mkdtemp(prefix="mervane-idle-")
    config = os.path.join(folder, "config")
    runtime = os.path.join(folder, "run")
    os.makedirs(os.path.join(config, "VESTRA"))
    os.makedirs(runtime, mode=0o700)
    device = os.path.join(folder, "reader-agent")
    end = os.path.join(folder, "reader-end")
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={end}", f"pty,raw,echo=0,link={device}"],
                             stderr=subprocess.DEVNULL)
    while not (os.path.exists(end) and os.path.exists(device)):
        time.sleep(0.02)
    end_fd = os.open(end, os.O_WRONLY | os.O_NOCTTY)
    tty.setraw(end_fd)
    port = free_port()
    with open(os.path.join(config, "VESTRA", "Mervane.conf"), "w") as conf:
        conf.write(f"websocket.ip=127.0.0.1\nwebsocket.port={port}\ncomport.device={device}\n")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
               XDG_STATE_HOME=os.path.join(folder, "state"), LC_ALL="C")
    # A session of its own, as setsid gives: no terminal to wake it.
    agent = subprocess.Popen([AGENT], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.time() + 10
        while True:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    break
            if time.time() > deadline:
                raise RuntimeError("the agent does not listen")
            time.sleep(0.05)
        pid = agent.pid
        time.sleep(2)  # start-up settles: the reader opened, the log written

        before = name_threads(pid, switches(pid), os.path.realpath(device))
        time.sleep(QUIET)
        report("no client, no line", before, switches(pid), QUIET)

        async def with_clients():
            clients = await idle_clients(port)
            await asyncio.sleep(2)
            before = name_threads(pid, switches(pid), os.path.realpath(device))
            await asyncio.sleep(60)
            after = switches(pid)
            for client in clients:
                await client.close()
            return before, after

        before, after = asyncio.run(with_clients())
        report(f"{CLIENTS} idle clients", before, after, 60)
    finally:
        agent.terminate()
        agent.wait()
        os.close(end_fd)
        socat.terminate()
        socat.wait()


if __name__ == "__main__":
    main()
