#!/usr/bin/python3
"""The Windows setup program under Wine, as an operator uses it: a silent
install with start at log-on, the installed agent serving, an install over
the running copy, and the removal.

Usage: installer_test.py <mervane-setup-<version>.exe> <mervane.exe it carries>
Needs DISPLAY and WINEPREFIX (the windows lane's scripts/with-display).
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_windows"))
from e2e_windows import (PythonClient, free_port, listening, reg_query, wait_for,  # noqa: E402
                         wine, wine_env)

SETTINGS_KEY = r"HKCU\SOFTWARE\VESTRA\Mervane"
POLICY_KEY = r"HKLM\SOFTWARE\Policies\VESTRA\Mervane"
RUN_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Mervane"
SETUP = BUILT_EXE = None


def autorun_name(path):
    """The Run value's name the agent gives itself: h := rotl(h, 7) + byte."""
    h = 0
    for b in path.encode("cp1252"):
        h = ((((h << 7) | (h >> 25)) & 0xFFFFFFFF) + b) & 0xFFFFFFFF
    return "Mervane" + str(h - (1 << 32) if h >= 1 << 31 else h)


def windows_folder(variable):
    out = wine("cmd", "/c", f"echo %{variable}%").stdout.decode().strip()
    unix = wine("winepath", "-u", out).stdout.decode().strip()
    return out, unix


def reg_values(key):
    """name -> (type, data) of one key, as wine reg query lists them."""
    values = {}
    for line in reg_query(key).splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        local, cls.local = windows_folder("LOCALAPPDATA")
        _, cls.appdata = windows_folder("APPDATA")
        cls.exe_win = local + r"\Programs\Mervane\mervane.exe"
        cls.folder = os.path.join(cls.local, "Programs", "Mervane")
        cls.exe = os.path.join(cls.folder, "mervane.exe")
        cls.log = os.path.join(cls.local, "VESTRA", "Mervane", "mervane.log")
        cls.port = free_port()
        wine("reg", "delete", UNINSTALL_KEY, "/f", check=False)
        wine("reg", "delete", RUN_KEY, "/f", check=False)
        wine("reg", "delete", SETTINGS_KEY, "/f", check=False)
        wine("reg", "delete", POLICY_KEY, "/f", check=False)
        # The client is a Linux process, which has no Windows owner under Wine.
        for name, value in (("websocket.ip", "127.0.0.1"), ("websocket.port", str(cls.port)),
                            ("comport.device", ""), ("websocket.sameuser", "0")):
            wine("reg", "add", SETTINGS_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
        if os.path.exists(cls.log):
            os.remove(cls.log)

    def start_installed(self):
        agent = subprocess.Popen(["wine", self.exe_win], env=wine_env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: agent.poll() is None and (agent.kill(), agent.wait(20)))
        self.assertTrue(wait_for(lambda: listening(self.port), 30),
                        f"the installed agent never listened on {self.port}")
        return agent

    def test_install_run_install_over_the_running_copy_and_remove(self):
        # Silent install with start at log-on, by an administrator of a
        # terminal server: the port range becomes the administrator's value.
        self.assertEqual(wine(SETUP, "/S", "/AUTORUN=1", "/TERMINALSERVER", timeout=120).returncode,
                         0)
        self.assertEqual(reg_values(POLICY_KEY), {"websocket.port": ("REG_SZ", "8072-8081")})
        # The agent below serves on this test's own port.
        wine("reg", "delete", POLICY_KEY, "/f")
        with open(BUILT_EXE, "rb") as built, open(self.exe, "rb") as installed:
            self.assertEqual(installed.read(), built.read())
        for name in ("uninstall.exe", "grant-local-network-access.ps1", "web/mervane-client.js",
                     "web/demo.html", "web/integration.md"):
            self.assertTrue(os.path.isfile(os.path.join(self.folder, name)), name)
        programs = os.path.join(self.appdata, "Microsoft", "Windows", "Start Menu", "Programs")
        self.assertTrue(any(os.path.isfile(os.path.join(programs, name + ".lnk"))
                            for name in ("Мервейн", "Mervane")), os.listdir(programs))

        uninstall = reg_values(UNINSTALL_KEY)
        self.assertIn(uninstall.get("DisplayName"), [("REG_SZ", "Мервейн"), ("REG_SZ", "Mervane")])
        self.assertEqual(uninstall.get("DisplayVersion"), ("REG_SZ", "1.0.1.24"))
        self.assertEqual(uninstall.get("Publisher"), ("REG_SZ", "VESTRA"))
        self.assertEqual(uninstall.get("DisplayIcon"), ("REG_SZ", self.exe_win + ",0"))
        self.assertEqual(uninstall.get("UninstallString"),
                         ("REG_SZ", '"' + self.exe_win[:-len("mervane.exe")] + 'uninstall.exe"'))
        size_type, size = uninstall.get("EstimatedSize", ("", "0"))
        self.assertEqual(size_type, "REG_DWORD")
        self.assertGreater(int(size, 16), os.path.getsize(self.exe) // 1024 - 1)
        # The same value the settings window writes: the agent's own name for it.
        self.assertEqual(reg_values(RUN_KEY),
                         {autorun_name(self.exe_win): ("REG_SZ", f'"{self.exe_win}"')})

        # The installed agent serves and takes a later start's text.
        agent = self.start_installed()
        client = PythonClient(self.port)
        self.addCleanup(client.close)
        time.sleep(0.5)
        wine(self.exe_win, "handed over", timeout=30)
        self.assertTrue(wait_for(lambda: client.messages == ["handed over"], 15), client.messages)

        # Installing again closes the running copy in order (its log says it
        # stopped), replaces the files and, being silent, starts nothing.
        before = os.stat(self.exe).st_ctime_ns  # setup keeps the file's own time
        self.assertEqual(wine(SETUP, "/S", timeout=180).returncode, 0)
        self.assertTrue(wait_for(lambda: agent.poll() is not None, 30), "the old copy still runs")
        self.assertGreater(os.stat(self.exe).st_ctime_ns, before)
        with open(self.log, encoding="utf-8") as f:
            log = f.read()
        self.assertRegex(log, r"INFO  Mervane 1\.0\.1 Build 24 started")
        self.assertRegex(log, r"INFO  Mervane 1\.0\.1 Build 24 stopped\n$")
        time.sleep(2)
        self.assertFalse(listening(self.port), "a silent install started the agent")
        # Without /AUTORUN a silent install leaves start at log-on as it was.
        self.assertIn(autorun_name(self.exe_win), reg_values(RUN_KEY))

        # Removal: files, shortcut, Uninstall entry and Run value go; the
        # settings and the log stay.
        self.start_installed()
        # By its Windows path, as "Apps & features" starts it: the uninstaller
        # names the Run value after the path it finds itself at.
        wine(self.exe_win[:-len("mervane.exe")] + "uninstall.exe", "/S", timeout=60)
        self.assertTrue(wait_for(lambda: not os.path.exists(self.folder), 60),
                        os.listdir(self.folder) if os.path.exists(self.folder) else "")
        self.assertFalse(listening(self.port), "the agent still runs after its removal")
        self.assertEqual(reg_values(UNINSTALL_KEY), {})
        self.assertEqual(reg_values(RUN_KEY), {})
        self.assertEqual(reg_values(SETTINGS_KEY).get("websocket.port"), ("REG_SZ", str(self.port)))
        self.assertFalse(any(os.path.isfile(os.path.join(programs, name + ".lnk"))
                             for name in ("Мервейн", "Mervane")))
        self.assertTrue(os.path.isfile(self.log))


def main():
    global SETUP, BUILT_EXE
    SETUP, BUILT_EXE = sys.argv[1], sys.argv[2]
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
