#!/usr/bin/python3
"""Authenticode signing with a throw-away certificate made here: mervane.exe,
the setup program with the uninstaller it writes (under Wine) and the MSI
pass osslsigncode's verification against the throw-away root, and one byte
changed after signing fails it. The password reaches osslsigncode only
through the environment and a pipe.

Usage: signing_test.py <mervane.exe as linked> -- <makensis options> -- <build-msi and its options>
Needs DISPLAY and WINEPREFIX (the windows lane's scripts/with-display).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e_windows"))
from e2e_windows import wait_for, wine  # noqa: E402

SIGN = os.path.normpath(os.path.join(HERE, "..", "..", "packaging", "windows", "sign"))
NSIS_SCRIPT = os.path.normpath(os.path.join(HERE, "..", "..", "packaging", "windows", "mervane.nsi"))
PASSWORD = "throw-away pass"
EXE = NSIS_ARGS = MSI_ARGS = None


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificate(folder):
    """A root and a code-signing certificate it issued, as a password-protected PFX."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
            "-out", "root.pem", "-days", "2", "-subj", "/CN=Mervane test root",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=VESTRA test signer/O=VESTRA", cwd=folder)
    with open(os.path.join(folder, "signer.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "root.pem", "-CAkey", "root.key",
            "-CAcreateserial", "-days", "2", "-out", "signer.pem", "-extfile", "signer.ext",
            cwd=folder)
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile",
            "root.pem", "-out", "signer.pfx", "-passout", "pass:" + PASSWORD, cwd=folder)
    return os.path.join(folder, "signer.pfx"), os.path.join(folder, "root.pem")


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.dir = cls.work.name
        pfx, cls.root = make_certificate(cls.dir)
        cls.env = dict(os.environ, MERVANE_SIGN_PFX=pfx, MERVANE_SIGN_PASSWORD=PASSWORD)
        cls.env.pop("MERVANE_SIGN_PKCS11_MODULE", None)
        cls.env.pop("MERVANE_SIGN_TIMESTAMP", None)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def verify(self, path):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", self.root, "-in", path],
                              capture_output=True, text=True)

    def assert_signed_and_tamper_evident(self, path):
        result = self.verify(path)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("VESTRA test signer", result.stdout)
        # One byte in the middle of what the signature covers.
        tampered = path + ".tampered"
        shutil.copyfile(path, tampered)
        with open(tampered, "r+b") as f:
            f.seek(os.path.getsize(tampered) // 3)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        self.assertNotEqual(self.verify(tampered).returncode, 0, f"{path}: a changed byte passed")

    def test_without_a_certificate_nothing_is_signed_and_that_is_said(self):
        exe = os.path.join(self.dir, "unsigned.exe")
        shutil.copyfile(EXE, exe)
        env = {k: v for k, v in os.environ.items() if not k.startswith("MERVANE_SIGN")}
        result = subprocess.run([SIGN, exe], env=env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("no certificate", result.stderr)
        with open(exe, "rb") as copy, open(EXE, "rb") as built:
            self.assertEqual(copy.read(), built.read())

    def test_exe_setup_with_its_uninstaller_and_msi(self):
        exe = os.path.join(self.dir, "mervane.exe")
        shutil.copyfile(EXE, exe)
        result = subprocess.run([SIGN, exe], env=self.env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(PASSWORD, result.stdout + result.stderr)
        self.assert_signed_and_tamper_evident(exe)

        # The setup program carries the signed exe; makensis signs the
        # uninstaller before packing it in, and then the setup program.
        setup = os.path.join(self.dir, "mervane-setup.exe")
        nsis = [a for a in NSIS_ARGS if not a.startswith("-DEXE=")]
        made = subprocess.run(["makensis", *nsis, "-DEXE=" + exe, "-DSIGN=" + SIGN,
                               "-DOUTFILE=" + setup, NSIS_SCRIPT], env=self.env,
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        self.assert_signed_and_tamper_evident(setup)
        # The uninstaller exists only once the setup program has written it.
        folder = os.path.join(self.dir, "installed")
        windows_folder = wine("winepath", "-w", folder).stdout.decode().strip()
        self.assertEqual(wine(setup, "/S", "/AUTORUN=0", "/D=" + windows_folder,
                              timeout=120).returncode, 0)
        uninstaller = os.path.join(folder, "uninstall.exe")
        self.addCleanup(lambda: os.path.exists(uninstaller) and wine(
            windows_folder + r"\uninstall.exe", "/S", timeout=60, check=False))
        self.assertTrue(wait_for(lambda: os.path.isfile(uninstaller), 30))
        self.assertEqual(self.verify(uninstaller).returncode, 0, self.verify(uninstaller).stdout)
        self.assertEqual(self.verify(os.path.join(folder, "mervane.exe")).returncode, 0)

        msi = os.path.join(self.dir, "mervane.msi")
        subprocess.run(["/usr/bin/python3", *MSI_ARGS, "--exe", exe, "--out", msi], check=True)
        result = subprocess.run([SIGN, msi], env=self.env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_signed_and_tamper_evident(msi)


def main():
    global EXE, NSIS_ARGS, MSI_ARGS
    EXE = sys.argv[1]
    first = sys.argv.index("--")
    second = sys.argv.index("--", first + 1)
    NSIS_ARGS, MSI_ARGS = sys.argv[first + 1:second], sys.argv[second + 1:]
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
