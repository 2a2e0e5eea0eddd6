#!/usr/bin/python3
"""Start-up and relay latency of mervane.exe under Wine (prints figures).

 - start-up: from starting `wine mervane.exe` until its WebSocket port accepts
   connections (Wine's own process start included);
 - hand-over: from starting a second `wine mervane.exe "text"` until a client
   has the text;
 - relay: from writing a reader line into the pty until every client has the
   message, with 1 and with 20 clients (median and p99 over every receipt).

Usage: windows_agent_bench.py <mervane.exe> <win32_probe.exe> [lines per run]
Needs DISPLAY and WINEPREFIX (run it under scripts/with-display).
"""

import os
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


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    e2e.MERVANE, e2e.PROBE = sys.argv[1], sys.argv[2]
    lines = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    os.environ.setdefault("WINEPREFIX", os.path.join(
        os.path.dirname(os.path.abspath(sys.argv[1])), "wineprefix"))

    setup = e2e.WineAgentTest
    setup.setUpClass()
    try:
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
