#!/usr/bin/python3
"""The browsers' policy script, checked without PowerShell (none runs here,
nor under Wine): it must read the agent's origin list where the agent keeps
it, split it as the agent does, and write the list policy both browsers read,
machine-wide for an administrator and per user otherwise.

Usage: policy_script_test.py <grant-local-network-access.ps1>
"""

import re
import sys
import unittest

SCRIPT = None


class PolicyScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCRIPT, "rb") as f:
            cls.raw = f.read()
        cls.text = cls.raw.decode("ascii", "replace")

    def test_plain_ascii_so_windows_powershell_reads_it_without_a_byte_order_mark(self):
        self.assertTrue(all(b < 0x80 for b in self.raw),
                        "Windows PowerShell 5 reads a .ps1 without BOM in the ANSI code page")

    def test_reads_the_agents_setting(self):
        self.assertIn(r"$SettingsKey = 'HKCU:\SOFTWARE\VESTRA\Mervane'", self.text)
        self.assertIn("$SettingName = 'websocket.origins'", self.text)
        # Blanks separate the origins in the setting; empty pieces are dropped.
        self.assertRegex(self.text, r"-split '\\s\+' \| Where-Object \{ \$_ -ne '' \}")
        # Nothing to write is an error, not a policy that allows nothing.
        self.assertRegex(self.text, r"if \(\$origins\.Count -eq 0\) \{[^}]*Write-Error[^}]*exit 1")

    def test_writes_the_list_policy_of_chrome_and_edge_in_the_right_hive(self):
        self.assertIn("$PolicyName = 'LocalNetworkAccessAllowedForUrls'", self.text)
        keys = re.search(r"\$BrowserKeys = @\(([^)]*)\)", self.text).group(1)
        self.assertEqual(re.findall(r"'([^']*)'", keys),
                         [r"SOFTWARE\Policies\Google\Chrome", r"SOFTWARE\Policies\Microsoft\Edge"])
        self.assertIn(r'$key = "$hive\$browserKey\$PolicyName"', self.text)
        self.assertIn("$hive = if ($isAdmin) { 'HKLM:' } else { 'HKCU:' }", self.text)
        self.assertIn("[Security.Principal.WindowsBuiltInRole]::Administrator", self.text)
        # A list policy: string values named 1, 2, ... in a key of the policy's name.
        self.assertIn('-Name "$($i + 1)" -Value $origins[$i] -PropertyType String', self.text)
        # -WhatIf writes nothing: every change sits behind ShouldProcess.
        self.assertIn("SupportsShouldProcess = $true", self.text)
        body = self.text[self.text.index("$PSCmdlet.ShouldProcess"):]
        before = self.text[:self.text.index("$PSCmdlet.ShouldProcess")]
        for change in ("New-Item", "New-ItemProperty", "Remove-Item"):
            self.assertNotIn(change, before)
            self.assertIn(change, body)


if __name__ == "__main__":
    SCRIPT = sys.argv[1]
    sys.exit(0 if unittest.main(argv=[sys.argv[0], "-v"], exit=False).result.wasSuccessful()
             else 1)
