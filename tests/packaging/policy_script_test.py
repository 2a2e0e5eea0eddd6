#!/usr/bin/python3
"""The browsers' policy script, checked without PowerShell (none runs here,
nor under Wine): where it takes the origins from and in which order, what it
refuses to grant, and which policies it writes in which hive.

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
        # The code without comments and the help block, so a name mentioned
        # only in prose does not pass for one the script uses.
        code = re.sub(r"<#.*?#>", "", cls.text, flags=re.S)
        cls.code = "\n".join(line for line in code.splitlines()
                             if not line.lstrip().startswith("#"))

    def assign(self, name):
        """The value a script variable is set to, as written."""
        found = re.search(rf"^\${name} = (.+)$", self.code, re.M)
        self.assertIsNotNone(found, name)
        return found.group(1)

    def test_plain_ascii_so_windows_powershell_reads_it_without_a_byte_order_mark(self):
        self.assertTrue(all(b < 0x80 for b in self.raw),
                        "Windows PowerShell 5 reads a .ps1 without BOM in the ANSI code page")

    def test_origins_from_the_parameter_else_the_administrator_else_the_user(self):
        self.assertRegex(self.code, r"param\(\s*\[string\[\]\]\$Origins\s*\)")
        self.assertEqual(self.assign("SettingName"), "'websocket.origins'")
        self.assertEqual(self.assign("AdminSettingsKey"), r"'HKLM:\SOFTWARE\Policies\VESTRA\Mervane'")
        self.assertEqual(self.assign("UserSettingsKey"), r"'HKCU:\SOFTWARE\VESTRA\Mervane'")
        # The three sources in their order, each named in what the script says.
        steps = [self.code.index(s) for s in (
            "$PSBoundParameters.ContainsKey('Origins')", "Read-StoredOrigins $AdminSettingsKey",
            "Read-StoredOrigins $UserSettingsKey", 'Write-Output "Origins taken from $source.')]
        self.assertEqual(steps, sorted(steps))
        # The user's settings are read only when the administrator's value is empty.
        admin = self.code.index("Read-StoredOrigins $AdminSettingsKey")
        self.assertRegex(self.code[admin:], r"^[^\n]*\n[^\n]*\n\s*if \(\$found\.Count -eq 0\) \{"
                                            r"\s*\$found = @\(Read-StoredOrigins \$UserSettingsKey")
        # Blanks separate the origins in the setting; empty pieces are dropped.
        self.assertRegex(self.code, r"-split '\[\\s,\]\+' \} \| Where-Object \{ \$_ -ne '' \}")
        # Nothing to write is an error, not a policy that allows nothing.
        for empty in (r"if \(\$found\.Count -eq 0\) \{\s*Write-Error[^}]*exit 1",
                      r"if \(\$granted\.Count -eq 0\) \{\s*Write-Error[^}]*exit 1"):
            self.assertRegex(self.code, empty)

    def test_any_page_and_what_is_not_an_origin_are_never_granted(self):
        loop = self.code[self.code.index("foreach ($origin in $found)"):
                         self.code.index("if ($granted.Count -eq 0)")]
        star = loop.index("if ($origin -eq '*')")
        self.assertRegex(loop[star:], r"^[^{]*\{\s*Write-Warning[^\n]*\n\s*continue")
        pattern = re.search(r"-notmatch '([^']*)'", loop).group(1).replace("(?i)", "")
        cases = {"https://terna.example": True, "http://terna.local:8080": True,
                 "HTTPS://Terna.Example": True, "http://[fd00::1]:8072": True,
                 "*": False, "https://*.example": False, "https://terna.example/desk": False,
                 "file:///c:/terna.html": False, "ws://terna.example": False,
                 "terna.example": False, "https://user@terna.example": False,
                 "https://": False, "https://a.example?x": False}
        for origin, granted in cases.items():
            self.assertEqual(bool(re.match(pattern, origin, re.I)), granted, origin)
        # Only what passed reaches the lists.
        self.assertLess(star, loop.index("$granted += $origin"))
        self.assertLess(loop.index("-notmatch"), loop.index("$hosts += $uri.Host"))

    def test_chrome_and_edge_get_both_list_policies_in_the_callers_hive(self):
        self.assertEqual(re.findall(r"'([^']*)'", self.assign("ChromiumPolicies")),
                         ["LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls"])
        self.assertEqual(re.findall(r"'([^']*)'", self.assign("BrowserKeys")),
                         [r"SOFTWARE\Policies\Google\Chrome", r"SOFTWARE\Policies\Microsoft\Edge"])
        self.assertIn(r'Write-List "$hive\$browserKey\$policy" $granted', self.code)
        self.assertIn("$hive = if ($isAdmin) { 'HKLM:' } else { 'HKCU:' }", self.code)
        self.assertIn("[Security.Principal.WindowsBuiltInRole]::Administrator", self.code)
        # A list policy: string values named 1, 2, ... in a key of the policy's name.
        self.assertIn('-Name "$($i + 1)" -Value $Entries[$i] -PropertyType String', self.code)

    def test_firefox_gets_its_policy_machine_wide_only(self):
        self.assertEqual(self.assign("FirefoxKey"),
                         r"'HKLM:\SOFTWARE\Policies\Mozilla\Firefox\LocalNetworkAccess'")
        firefox = self.code[self.code.index("if (-not $isAdmin) {"):]
        told, written = firefox.split("} else {", 1)
        self.assertIn("Write-Warning", told)
        self.assertNotIn("$FirefoxKey", told)
        # The protection stays on (Enabled 1); the pages' hosts are exempted.
        self.assertIn("-Name 'Enabled' -Value 1 -PropertyType DWord", written)
        self.assertIn(r'Write-List "$FirefoxKey\SkipDomains" $hosts', written)
        # The policy's key is not wiped: only created when missing.
        self.assertIn("if (-not (Test-Path $FirefoxKey)) { New-Item -Path $FirefoxKey", written)

    def test_whatif_writes_nothing(self):
        self.assertTrue(self.code.lstrip().startswith("[CmdletBinding(SupportsShouldProcess = $true)]"))
        # Every registry change sits inside a ShouldProcess block.
        changes = [m.start() for m in re.finditer(r"\b(New-Item|New-ItemProperty|Remove-Item|"
                                                  r"Set-ItemProperty|Remove-ItemProperty)\b",
                                                  self.code)]
        self.assertTrue(changes)
        guarded = [(m.start(), self.block_end(m.end())) for m in
                   re.finditer(r"if \(\$PSCmdlet\.ShouldProcess\([^\n]*\{", self.code)]
        for at in changes:
            self.assertTrue(any(start < at < end for start, end in guarded),
                            self.code[at - 80:at + 40])
        # The function that writes the lists is an advanced one of its own, so
        # it has a $PSCmdlet and takes the script's -WhatIf.
        self.assertRegex(self.code, r"function Write-List \{\s*\[CmdletBinding\("
                                    r"SupportsShouldProcess = \$true\)\]")

    def block_end(self, opened):
        depth = 1
        for i in range(opened, len(self.code)):
            depth += {"{": 1, "}": -1}.get(self.code[i], 0)
            if depth == 0:
                return i
        return len(self.code)


if __name__ == "__main__":
    SCRIPT = sys.argv[1]
    sys.exit(0 if unittest.main(argv=[sys.argv[0], "-v"], exit=False).result.wasSuccessful()
             else 1)
