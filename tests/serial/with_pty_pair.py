#!/usr/bin/python3
"""Runs a command (a Windows test under scripts/wine-run) with a socat pty pair
linked into the Wine prefix as two COM ports: the test opens the reader port
and writes to the other one as the card reader would. A test that needs the
device to go away asks for it by creating the file named in
MERVANE_TEST_VANISH_REQUEST; the pair is then taken away, a fresh one linked
in its place, and the request file removed."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

READER, WRITER = "COM41", "COM42"


class PtyPair:
    def __init__(self, dosdevices):
        self.links = [os.path.join(dosdevices, name.lower()) for name in (READER, WRITER)]
        self.socat = None
        self.hold = None
        self.raw_writer = None

    def start(self):
        for link in self.links:
            if os.path.lexists(link):
                os.unlink(link)
        self.socat = subprocess.Popen(["socat"] + ["pty,rawer,link=" + link for link in self.links])
        deadline = time.monotonic() + 5
        while not all(os.path.exists(link) for link in self.links):
            if time.monotonic() > deadline:
                raise RuntimeError("with_pty_pair: socat made no pty pair")
            time.sleep(0.01)
        # socat ends when the last user of an end closes it: hold the reader's
        # end so that the port can be closed and opened again.
        self.hold = os.open(self.links[0], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        # socat links an end before it makes it raw: made raw here, a line the
        # test writes at once keeps its "\n" (kept open, as closing would end socat).
        self.raw_writer = os.open(self.links[1], os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.raw_writer)

    def stop(self):
        for fd in (self.hold, self.raw_writer):
            if fd is not None:
                os.close(fd)
        self.hold = self.raw_writer = None
        if self.socat is not None:
            self.socat.send_signal(signal.SIGTERM)
            self.socat.wait()
            self.socat = None
        for link in self.links:
            if os.path.lexists(link):
                os.unlink(link)


def main():
    wine_run, exe, *args = sys.argv[1:]
    prefix = os.environ.get("WINEPREFIX") or os.path.join(
        os.path.dirname(os.path.abspath(exe)), "wineprefix")
    os.environ["WINEPREFIX"] = prefix
    subprocess.run([os.path.join(os.path.dirname(wine_run), "wine-prefix"), prefix], check=True)
    pair = PtyPair(os.path.join(prefix, "dosdevices"))
    work = tempfile.mkdtemp(prefix="mervane-pty-")
    request = os.path.join(work, "vanish")
    finished = threading.Event()
    lock = threading.Lock()

    def serve_requests():
        while not finished.wait(0.02):
            if os.path.exists(request):
                with lock:
                    pair.stop()
                    pair.start()
                os.unlink(request)

    try:
        pair.start()
        watcher = threading.Thread(target=serve_requests)
        watcher.start()
        env = dict(os.environ, MERVANE_TEST_READER_PORT=READER, MERVANE_TEST_WRITER_PORT=WRITER,
                   MERVANE_TEST_VANISH_REQUEST=request)
        try:
            return subprocess.run([wine_run, exe, *args], env=env).returncode
        finally:
            finished.set()
            watcher.join()
    finally:
        with lock:
            pair.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
