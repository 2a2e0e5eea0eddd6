#!/usr/bin/python3
"""The per-machine Windows Installer package under Wine, as an administrator
deploys it: a silent install with the administrator's origins, the installed
agent serving and showing those origins as set by the administrator, a silent
upgrade to the next build with the terminal server switch, and the removal;
and a value the package did not write, which it leaves alone.

Usage: msi_test.py <mervane-<version>.msi> <the mervane.exe it carries> <win32_probe.exe>
                   -- <build-msi and its options, as the msi target runs it>
Needs DISPLAY and WINEPREFIX (the windows lane's scripts/with-display).
"""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e_windows"))
import e2e_windows  # noqa: E402
from e2e_windows import (PythonClient, free_port, listening, probe_click, tray_menu,  # noqa: E402
                         wait_for, wait_gone, wait_window, wine, wine_env)
from installer_test import reg_values, windows_folder  # noqa: E402

SETTINGS_KEY = r"HKCU\SOFTWARE\VESTRA\Mervane"
POLICY_KEY = r"HKLM\SOFTWARE\Policies\VESTRA\Mervane"
INSTALLER_KEY = r"HKLM\SOFTWARE\VESTRA\Mervane\Installer"  # the package's own record
MACHINE_RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ORIGIN = "https://terna.example"
TERMINAL_SERVER_PORTS = "8072-8081"
MSI = PACKAGED_EXE = BUILD_MSI = None


def installed_entries():
    """DisplayVersion of every "Apps & features" entry named Mervane."""
    out = wine("reg", "query", UNINSTALL_KEY, "/s", check=False).stdout.decode("utf-8", "replace")
    entries, name, version = [], None, None
    for line in out.splitlines() + ["HKEY_END"]:
        if line.startswith("HKEY_"):
            if name == "Mervane":
                entries.append(version)
            name = version = None
            continue
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[0] == "DisplayName":
            name = parts[2]
        elif len(parts) == 3 and parts[0] == "DisplayVersion":
            version = parts[2]
    return entries


def status(port, origin):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    connection.request("GET", "/status", headers={"Origin": origin})
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return answer.status, json.loads(body) if answer.status == 200 else body


def msiexec(*args):
    return wine("msiexec", *args, timeout=300, check=False).returncode


class Msi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program_files, cls.program_files = windows_folder("ProgramFiles")
        cls.exe_win = program_files + r"\Mervane\mervane.exe"
        cls.folder = os.path.join(cls.program_files, "Mervane")
        _, cls.appdata = windows_folder("APPDATA")
        _, cls.common = windows_folder("ProgramData")
        cls.port = free_port()
        for key in (POLICY_KEY, SETTINGS_KEY):
            wine("reg", "delete", key, "/f", check=False)
        # The client is a Linux process, which has no Windows owner under Wine.
        for name, value in (("websocket.ip", "127.0.0.1"), ("websocket.port", str(cls.port)),
                            ("comport.device", ""), ("websocket.sameuser", "0")):
            wine("reg", "add", SETTINGS_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
        cls.work = tempfile.TemporaryDirectory()
        # The next build of the same program, as a later release would be.
        cls.next_msi = os.path.join(cls.work.name, "mervane-next.msi")
        subprocess.run(["/usr/bin/python3", *BUILD_MSI, "--version", "1.0.1.25",
                        "--out", cls.next_msi], check=True)

    @classmethod
    def tearDownClass(cls):
        msiexec("/x", cls.next_msi, "/qn")
        msiexec("/x", MSI, "/qn")
        wine("reg", "delete", POLICY_KEY, "/f", check=False)
        cls.work.cleanup()

    def shortcuts(self):
        found = []
        for base in (self.common, self.appdata):
            path = os.path.join(base, "Microsoft", "Windows", "Start Menu", "Programs", "Mervane.lnk")
            if os.path.isfile(path):
                found.append(path)
        return found

    def test_install_serve_upgrade_and_remove(self):
        # A silent install for every user, with the administrator's origins.
        self.assertEqual(msiexec("/i", MSI, "/qn", "ORIGINS=" + ORIGIN), 0)
        with open(PACKAGED_EXE, "rb") as built, open(os.path.join(self.folder, "mervane.exe"),
                                                     "rb") as installed:
            self.assertEqual(installed.read(), built.read())
        for name in ("grant-local-network-access.ps1", "web/mervane-client.js", "web/demo.html",
                     "web/integration.md"):
            self.assertTrue(os.path.isfile(os.path.join(self.folder, name)), name)
        self.assertEqual(reg_values(MACHINE_RUN_KEY).get("Mervane"),
                         ("REG_SZ", f'"{self.exe_win}"'))
        # Wine's Windows Installer puts an all-users shortcut in the user's menu.
        self.assertEqual(len(self.shortcuts()), 1)
        self.assertEqual(installed_entries(), ["1.0.1.24"])
        # Only what was asked for: no port range without TERMINALSERVER=1.
        self.assertEqual(reg_values(POLICY_KEY), {"websocket.origins": ("REG_SZ", ORIGIN)})

        # The agent started from the installed path, as the Run value starts it.
        agent = subprocess.Popen(["wine", self.exe_win], env=wine_env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: agent.poll() is None and (agent.kill(), agent.wait(20)))
        self.assertTrue(wait_for(lambda: listening(self.port), 30), "the agent never listened")
        client = PythonClient(self.port)
        self.addCleanup(client.close)
        time.sleep(0.5)
        wine(self.exe_win, "from the installed copy", timeout=30)
        self.assertTrue(wait_for(lambda: client.messages == ["from the installed copy"], 15),
                        client.messages)
        # The administrator's list is final: their origin is let in, and a page
        # of another origin is refused rather than asked about.
        self.assertEqual(status(self.port, ORIGIN)[1]["origin"], "allowed")
        self.assertEqual(status(self.port, "https://other.example")[1]["origin"], "refused")
        # The settings window shows the value as set by the administrator.
        tray_menu("Настройки")
        wait_window("Мервейн - Настройки")
        texts = wine(e2e_windows.PROBE, "texts", "TFrmSettings").stdout.decode("utf-8")
        self.assertIn(ORIGIN, texts.splitlines())
        self.assertIn("задано администратором", texts.splitlines())
        probe_click("TFrmSettings", "Отмена")
        wait_gone("Мервейн - Настройки")
        agent.kill()
        agent.wait(20)

        # The next build, silently, with the terminal server switch: one entry,
        # and the origins given to the first install stay.
        self.assertEqual(msiexec("/i", self.next_msi, "/qn", "TERMINALSERVER=1"), 0)
        self.assertEqual(installed_entries(), ["1.0.1.25"])
        self.assertEqual(reg_values(POLICY_KEY),
                         {"websocket.origins": ("REG_SZ", ORIGIN),
                          "websocket.port": ("REG_SZ", TERMINAL_SERVER_PORTS)})
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "mervane.exe")))
        self.assertEqual(len(self.shortcuts()), 1)

        # Silent removal: files, Run value, shortcut, entry and the values it
        # wrote go; each user's settings stay.
        self.assertEqual(msiexec("/x", self.next_msi, "/qn"), 0)
        self.assertFalse(os.path.exists(self.folder),
                         os.listdir(self.folder) if os.path.exists(self.folder) else "")
        self.assertNotIn("Mervane", reg_values(MACHINE_RUN_KEY))
        self.assertEqual(reg_values(POLICY_KEY), {})
        self.assertEqual(installed_entries(), [])
        self.assertEqual(self.shortcuts(), [])
        self.assertEqual(reg_values(SETTINGS_KEY).get("websocket.port"), ("REG_SZ", str(self.port)))
        self.assertEqual(reg_values(INSTALLER_KEY), {})

    def test_an_upgrade_keeps_only_the_values_the_package_wrote(self):
        # Set by Group Policy, not by the package: an upgrade must not take
        # it over, or the removal would delete it.
        wine("reg", "add", POLICY_KEY, "/v", "websocket.origins", "/t", "REG_SZ", "/d", ORIGIN, "/f")
        self.addCleanup(wine, "reg", "delete", POLICY_KEY, "/f", check=False)
        self.assertEqual(msiexec("/i", MSI, "/qn"), 0)
        self.assertEqual(msiexec("/i", self.next_msi, "/qn"), 0)
        self.assertEqual(installed_entries(), ["1.0.1.25"])
        self.assertEqual(msiexec("/x", self.next_msi, "/qn"), 0)
        self.assertEqual(installed_entries(), [])
        self.assertEqual(reg_values(POLICY_KEY), {"websocket.origins": ("REG_SZ", ORIGIN)})


def main():
    global MSI, PACKAGED_EXE, BUILD_MSI
    MSI, PACKAGED_EXE, e2e_windows.PROBE = sys.argv[1:4]
    BUILD_MSI = sys.argv[sys.argv.index("--") + 1:]
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
