#!/usr/bin/python3
"""The Linux package as a user gets it: its contents and control fields, and
the executable unpacked from it with `dpkg -x` (never installed) started
headless: it serves, takes a later start's text and writes its log.

Usage: deb_test.py <package folder>
"""

import asyncio
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import websockets

PACKAGES = None

EXPECTED = {
    # path: mode
    "./usr/bin/mervane": "-rwxr-xr-x",
    "./usr/share/applications/mervane.desktop": "-rw-r--r--",
    "./usr/share/icons/hicolor/48x48/apps/mervane.png": "-rw-r--r--",
    "./usr/share/icons/hicolor/scalable/apps/mervane.svg": "-rw-r--r--",
    "./usr/lib/systemd/user/mervane.service": "-rw-r--r--",
    "./usr/lib/udev/rules.d/60-mervane-readers.rules": "-rw-r--r--",
    "./usr/share/doc/mervane/copyright": "-rw-r--r--",
    "./usr/share/doc/mervane/changelog.gz": "-rw-r--r--",
    "./usr/share/man/man1/mervane.1.gz": "-rw-r--r--",
    "./usr/share/doc/mervane/README.md": "-rw-r--r--",
    "./usr/share/doc/mervane/integration.md": "-rw-r--r--",
    "./usr/share/mervane/web/mervane-client.js": "-rw-r--r--",
    "./usr/share/mervane/web/demo.html": "-rw-r--r--",
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_accepts(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class DebPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        debs = glob.glob(os.path.join(PACKAGES, "mervane_*_*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one mervane .deb in {PACKAGES}, found {debs}")
        cls.deb = debs[0]
        cls.folder = tempfile.mkdtemp(prefix="mervane-deb-")
        cls.root = os.path.join(cls.folder, "root")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_contents_modes_and_fields(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True,
                                 text=True).stdout
        modes = {}
        for line in listing.splitlines():
            fields = line.split()
            modes[fields[5]] = fields[0]
            self.assertEqual(fields[1], "root/root", line)
            if fields[0].startswith("d"):
                self.assertEqual(fields[0], "drwxr-xr-x", line)
        for path, mode in EXPECTED.items():
            self.assertEqual(modes.get(path), mode, f"{path} in\n{listing}")
        unexpected = [p for p, m in modes.items() if not m.startswith("d") and p not in EXPECTED]
        self.assertEqual(unexpected, [])

        self.assertTrue(os.path.basename(self.deb).startswith("mervane_1.0.1.24_"))
        fields = subprocess.run(["dpkg-deb", "-f", self.deb], check=True, capture_output=True,
                                text=True).stdout
        self.assertRegex(fields, r"(?m)^Package: mervane$")
        self.assertRegex(fields, r"(?m)^Version: 1\.0\.1\.24$")
        self.assertRegex(fields, r"(?m)^Depends: .*libc6")
        self.assertRegex(fields, r"(?m)^Depends: .*libqt6widgets6")

        # The executable is stripped: no debugging sections travel to users.
        sections = subprocess.run(["objdump", "-h", os.path.join(self.root, "usr/bin/mervane")],
                                  check=True, capture_output=True, text=True).stdout
        self.assertNotIn(".debug_info", sections)

    def test_udev_rule_sets_the_modem_manager_ignore_flag_for_each_reader_it_lists(self):
        with open(os.path.join(self.root, "usr/lib/udev/rules.d/60-mervane-readers.rules")) as f:
            rules = [l for l in f.read().splitlines() if l.strip() and not l.startswith("#")]
        readers = [l for l in rules if "idVendor" in l]
        self.assertGreaterEqual(len(readers), 1)
        for line in readers:
            # udev reads the ids as sysfs writes them: four lower-case hex digits.
            self.assertRegex(line, r'^ATTRS\{idVendor\}=="[0-9a-f]{4}", '
                                   r'ATTRS\{idProduct\}=="[0-9a-f]{4}", '
                                   r'ENV\{ID_MM_DEVICE_IGNORE\}="1"$')
        self.assertIn('ACTION=="remove", GOTO="mervane_readers_end"', rules)
        self.assertEqual(rules[-1], 'LABEL="mervane_readers_end"')

    def test_desktop_entry_and_user_service(self):
        with open(os.path.join(self.root, "usr/share/applications/mervane.desktop"),
                  encoding="utf-8") as f:
            entry = f.read()
        for line in ("Name=Мервейн", "Icon=mervane", "Exec=mervane", "Type=Application"):
            self.assertRegex(entry, rf"(?m)^{re.escape(line)}$")
        with open(os.path.join(self.root, "usr/lib/systemd/user/mervane.service")) as f:
            unit = f.read()
        for line in ("ExecStart=/usr/bin/mervane", "Restart=on-failure",
                     "WantedBy=default.target"):
            self.assertRegex(unit, rf"(?m)^{re.escape(line)}$")
        if shutil.which("systemd-analyze"):
            # The unit as systemd reads it, with ExecStart pointing at the unpacked file.
            units = os.path.join(self.folder, "units")
            os.makedirs(units, exist_ok=True)
            copy = os.path.join(units, "mervane.service")
            with open(copy, "w") as f:
                f.write(unit.replace("/usr/bin/mervane",
                                     os.path.join(self.root, "usr/bin/mervane")))
            check = subprocess.run(["systemd-analyze", "--user", "verify", copy],
                                   capture_output=True, text=True,
                                   env=dict(os.environ, SYSTEMD_LOG_LEVEL="err"))
            problems = [l for l in (check.stdout + check.stderr).splitlines()
                        if "mervane.service" in l]
            self.assertEqual(problems, [], check.stdout + check.stderr)

    def test_unpacked_executable_serves_headless_and_logs(self):
        asyncio.run(self.serve())

    async def serve(self):
        port = free_port()
        home = os.path.join(self.folder, "home")
        config = os.path.join(home, "config", "VESTRA")
        run = os.path.join(home, "run")
        os.makedirs(config)
        os.makedirs(run, mode=0o700)
        with open(os.path.join(config, "Mervane.conf"), "w") as f:
            f.write(f"websocket.ip=127.0.0.1\nwebsocket.port={port}\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=run,
                   XDG_STATE_HOME=os.path.join(home, "state"), LC_ALL="C")
        exe = os.path.join(self.root, "usr/bin/mervane")
        agent = await asyncio.create_subprocess_exec(
            exe, env=env, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.DEVNULL,
            stderr=asyncio.subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while not port_accepts(port):
                self.assertIsNone(agent.returncode)
                self.assertLess(time.monotonic(), deadline, "the unpacked agent never listened")
                await asyncio.sleep(0.05)
            async with websockets.connect(f"ws://127.0.0.1:{port}/") as ws:
                await asyncio.sleep(0.2)
                second = await asyncio.create_subprocess_exec(exe, "from a later start", env=env)
                self.assertEqual(await asyncio.wait_for(second.wait(), 10), 0)
                self.assertEqual(await asyncio.wait_for(ws.recv(), 5), "from a later start")
            agent.send_signal(signal.SIGTERM)
            _, stderr = await asyncio.wait_for(agent.communicate(), 15)
            self.assertEqual(agent.returncode, 0)
        finally:
            if agent.returncode is None:
                agent.kill()
                await agent.wait()
        with open(os.path.join(home, "state", "VESTRA", "mervane.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertRegex(log, r"INFO  Mervane 1\.0\.1 Build 24 started")
        self.assertRegex(log, r"INFO  Mervane 1\.0\.1 Build 24 stopped\n$")
        self.assertIn("Mervane 1.0.1 Build 24 started", stderr.decode())


def main():
    global PACKAGES
    PACKAGES = sys.argv[1]
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
