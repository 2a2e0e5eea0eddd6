#!/usr/bin/python3
"""Runs a command (a Windows test under scripts/wine-run) with a socat pty pair
linked into the Wine prefix as two COM ports: the test opens the reader port
and writes to the other one as the card reader would."""
import os
import signal
import subprocess
import sys
import time

READER, WRITER = "COM41", "COM42"


def main():
    wine_run, exe, *args = sys.argv[1:]
    prefix = os.environ.get("WINEPREFIX") or os.path.join(
        os.path.dirname(os.path.abspath(exe)), "wineprefix")
    os.environ["WINEPREFIX"] = prefix
    subprocess.run([os.path.join(os.path.dirname(wine_run), "wine-prefix"), prefix], check=True)
    dosdevices = os.path.join(prefix, "dosdevices")
    links = [os.path.join(dosdevices, name.lower()) for name in (READER, WRITER)]
    for link in links:
        if os.path.lexists(link):
            os.unlink(link)
    socat = subprocess.Popen(["socat"] + ["pty,rawer,link=" + link for link in links])
    hold = None
    try:
        deadline = time.monotonic() + 5
        while not all(os.path.exists(link) for link in links):
            if time.monotonic() > deadline:
                sys.exit("with_pty_pair: socat made no pty pair")
            time.sleep(0.01)
        # socat ends when the last user of an end closes it: hold the reader's
        # end so that the port can be closed and opened again.
        hold = os.open(links[0], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        env = dict(os.environ, MERVANE_TEST_READER_PORT=READER, MERVANE_TEST_WRITER_PORT=WRITER)
        return subprocess.run([wine_run, exe, *args], env=env).returncode
    finally:
        if hold is not None:
            os.close(hold)
        socat.send_signal(signal.SIGTERM)
        socat.wait()
        for link in links:
            if os.path.lexists(link):
                os.unlink(link)


if __name__ == "__main__":
    sys.exit(main())
