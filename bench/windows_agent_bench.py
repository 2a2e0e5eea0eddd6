#!/usr/bin/python3
"""Start-up and relay latency of mervane.exe under Wine (prints figures).

 - start-up: from starting `wine mervane.exe` until its WebSocket port accepts
   connections (Wine's own process start included);
 - hand-over: from starting a second `wine mervane.exe "text"` until a client
   has the text;
 - relay: from writing a reader line into the pty until every client has the
   message, with 1 and with 20 clients (median and p99 over every receipt).

 - idle: resident memory and CPU of the agent's process while 1000 clients
   are connected and nothing happens (--idle: only this figure).

Usage: windows_agent_bench.py <mervane.exe> <win32_probe.exe> [lines per run] [--idle]
Needs DISPLAY and WINEPREFIX (run it under scripts/with-display).
"""

import base64
import os
import resource
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "e2e_windows"))
import e2e_windows as e2e  # noqa: E402


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def agent_pid():
    """The Linux process that runs mervane.exe under Wine (the largest of them)."""
    best, best_rss = None, -1
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"mervane.exe" not in f.read():
                    continue
            rss = resident_kib(int(pid))
        except OSError:
            continue
        if rss > best_rss:
            best, best_rss = int(pid), rss
    return best


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_raw_client(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            raise AssertionError("the agent closed a new client")
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        raise AssertionError(head[:40])
    return s


def idle(port, count=1000, seconds=5):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    pid = agent_pid()
    before = resident_kib(pid)
    clients = [open_raw_client(port) for _ in range(count)]
    time.sleep(3)  # the admissions settle
    cpu0, wall0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    cpu, wall = cpu_seconds(pid) - cpu0, time.monotonic() - wall0
    after = resident_kib(pid)
    print(f"idle with {count} clients: resident {after / 1024:.0f} MiB ({before / 1024:.0f} MiB "
          f"with none), CPU {cpu:.2f} s in {wall:.1f} s = {100 * cpu / wall:.2f} % of a core")
    if os.environ.get("MERVANE_SMAPS"):
        where = {}
        size = 0
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                parts = line.split()
                if "-" in parts[0] and len(parts) >= 5:
                    lo, hi = (int(x, 16) for x in parts[0].split("-"))
                    size = (hi - lo) // 1024
                elif parts[0] == "Rss:":
                    total, n = where.get(size, (0, 0))
                    where[size] = (total + int(parts[1]), n + 1)
        for size, (rss, n) in sorted(where.items(), key=lambda kv: -kv[1][0])[:6]:
            print(f"  mappings of {size} KiB: {n}, resident {rss / 1024:.0f} MiB")
    for c in clients:
        c.close()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    e2e.MERVANE, e2e.PROBE = sys.argv[1], sys.argv[2]
    idle_only = "--idle" in sys.argv
    args = [a for a in sys.argv if a != "--idle"]
    lines = int(args[3]) if len(args) > 3 else 200
    os.environ.setdefault("WINEPREFIX", os.path.join(
        os.path.dirname(os.path.abspath(sys.argv[1])), "wineprefix"))

    setup = e2e.WineAgentTest
    setup.setUpClass()
    try:
        if idle_only:
            agent = e2e.Agent()
            e2e.wait_for(lambda: e2e.listening(setup.port), 30)
            try:
                idle(setup.port)
            finally:
                agent.stop()
            return 0
        startups = []
        for _ in range(5):
            began = time.monotonic()
            agent = e2e.Agent()
            e2e.wait_for(lambda: e2e.listening(setup.port), 30, step=0.005)
            startups.append((time.monotonic() - began) * 1000)
            agent.stop()
            e2e.wait_for(lambda: not e2e.listening(setup.port), 10)
        print(f"start-up to listening (ms, 5 runs): median {statistics.median(startups):.0f}, "
              f"min {min(startups):.0f}, max {max(startups):.0f}")

        agent = e2e.Agent()
        e2e.wait_for(lambda: e2e.listening(setup.port), 30)
        try:
            client = e2e.PythonClient(setup.port)
            handovers = []
            for i in range(5):
                began = time.monotonic()
                e2e.wine(e2e.MERVANE, f"hand-over {i}")
                e2e.wait_for(lambda: f"hand-over {i}" in client.messages, 10, step=0.001)
                handovers.append((time.monotonic() - began) * 1000)
            print(f"second start to client has the text (ms, 5 runs): median "
                  f"{statistics.median(handovers):.0f}, max {max(handovers):.0f}")
            client.close()

            for count in (1, 20):
                clients = [e2e.PythonClient(setup.port) for _ in range(count)]
                latencies = []
                for i in range(lines):
                    text = f"{i:03d},{i % 100000:05d}"
                    began = time.monotonic()
                    setup.reader.send(f"Em-Marine {text}")
                    pending = list(clients)
                    deadline = began + 10
                    while pending and time.monotonic() < deadline:
                        for c in list(pending):
                            if c.messages and c.messages[-1] == text:
                                latencies.append((time.monotonic() - began) * 1000)
                                pending.remove(c)
                        time.sleep(0.0002)
                print(f"relay latency, {count} client(s), {lines} lines (ms): median "
                      f"{statistics.median(latencies):.2f}, p99 {percentile(latencies, 99):.2f}, "
                      f"received {len(latencies)}/{lines * count}")
                for c in clients:
                    c.close()
        finally:
            agent.stop()
    finally:
        setup.tearDownClass()
    return 0


if __name__ == "__main__":
    sys.exit(main())
