#!/usr/bin/env python3
"""The Windows program of one build (CHILDCGI_WINDOWS_BUILD) signed as ./run package signs it, by
cmake/authenticode.sh, with a throwaway CA and certificate made for the test and deleted after: the
signature verifies with that CA, with SHA-256, the signing time, the program's name and the publisher's
site in it; a changed byte is refused; each form of the certificate (PEM files, PKCS#12, a PKCS#11
token) signs to the same bytes; the
signed program passes black-box cases under wine (CHILDCGI_BLACKBOX, the harness, run on a copy of the
build whose program is the signed one); without a certificate nothing changes; and no secret is in
what the signing printed.
"""
import datetime
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

import code_signing
from source_tree import SOURCE

BUILD = os.environ["CHILDCGI_WINDOWS_BUILD"]
# The date the programs are signed with, as ./run package's SOURCE_DATE_EPOCH gives it.
EPOCH = 1767225600
# The black-box cases run on the signed program: the page, the body, and what is Windows' own.
CASES = "page.*:body.*:windows.*"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def verify(program, ca):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", program], capture_output=True, text=True)


class authenticode_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Deleted after the tests, or as soon as a signing fails (a class cleanup runs then too).
        cls.folder = tempfile.mkdtemp(prefix="childcgi-authenticode-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.paths, cls.password = code_signing.new_certificate(cls.folder)
        cls.output = b""
        cls.signed = {form: cls.sign(form) for form in ("pem", "pkcs12", "pkcs11")}

    @classmethod
    def sign(cls, form):
        """A copy of the build's program signed with the certificate in FORM (or none): its path."""
        program = os.path.join(cls.folder, form, "childcgi.exe")
        os.makedirs(os.path.dirname(program))
        shutil.copy2(os.path.join(BUILD, "childcgi.exe"), program)
        named = code_signing.settings(cls.paths, form) if form != "unsigned" else {}
        environment = {name: value for name, value in os.environ.items() if not name.startswith("CHILDCGI_AUTHENTICODE_")}
        result = subprocess.run([os.path.join(SOURCE, "cmake/authenticode.sh"), program], capture_output=True,
                                env=dict(environment, SOURCE_DATE_EPOCH=str(EPOCH), **named))
        cls.output += result.stdout + result.stderr
        if result.returncode != 0:
            raise RuntimeError(f"authenticode.sh with the {form} certificate: {result.stderr.decode()}")
        return program

    def test_the_signature_verifies_with_the_ca_and_says_what_was_signed_when_and_by_whom(self):
        with open(os.path.join(SOURCE, "debian/control")) as f:
            site = next(line.split(": ", 1)[1] for line in f.read().splitlines() if line.startswith("Homepage: "))
        when = datetime.datetime.fromtimestamp(EPOCH, datetime.timezone.utc).strftime("%b %e %H:%M:%S %Y GMT")
        result = verify(self.signed["pem"], self.paths["ca"])
        print(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for line in ("Message digest algorithm  : SHA256", f"Signing time: {when}", "Text description: childcgi",
                     f"URL description: {site}", "Subject: /CN=childcgi test publisher", "Signature verification: ok"):
            self.assertIn(line, result.stdout)
        # Installed as the build left it: a zip records the mode.
        self.assertEqual(os.stat(self.signed["pem"]).st_mode, os.stat(os.path.join(BUILD, "childcgi.exe")).st_mode)

    def test_a_changed_byte_another_ca_or_no_signature_is_refused(self):
        other = os.path.join(self.folder, "other")
        os.makedirs(other)
        other_paths, _ = code_signing.new_certificate(other, "another publisher")
        changed = os.path.join(self.folder, "changed.exe")
        shutil.copy(self.signed["pem"], changed)
        # One byte of the program's code, in the middle of the file.
        with open(changed, "r+b") as f:
            f.seek(os.path.getsize(changed) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 1]))
        for name, program, ca in (("a changed byte", changed, self.paths["ca"]),
                                  ("another CA", self.signed["pem"], other_paths["ca"]),
                                  ("no signature", os.path.join(BUILD, "childcgi.exe"), self.paths["ca"])):
            with self.subTest(name):
                result = verify(program, ca)
                print(f"{name}: {(result.stdout + result.stderr).strip().splitlines()[-1]}")
                self.assertNotEqual(result.returncode, 0)

    def test_each_form_of_the_certificate_signs_to_the_same_bytes_and_none_changes_nothing(self):
        self.assertEqual({form: sha256(program) for form, program in self.signed.items()},
                         dict.fromkeys(self.signed, sha256(self.signed["pem"])))
        self.assertEqual(sha256(self.sign("pem-again")), sha256(self.signed["pem"]))
        self.assertEqual(sha256(self.sign("unsigned")), sha256(os.path.join(BUILD, "childcgi.exe")))
        print(f"signed: {sha256(self.signed['pem'])}, unsigned: {sha256(os.path.join(BUILD, 'childcgi.exe'))}")

    def test_the_signed_program_passes_black_box_cases_under_wine(self):
        # A build of the signed program beside the build's test launcher and wine prefix.
        build = os.path.dirname(self.signed["pem"])
        for name in ("tests", "wineprefix"):
            if not os.path.exists(os.path.join(build, name)):
                os.symlink(os.path.join(BUILD, name), os.path.join(build, name))
        result = subprocess.run([os.environ["CHILDCGI_BLACKBOX"], f"--gtest_filter={CASES}", "--gtest_brief=1"],
                                env=dict(os.environ, CHILDCGI_WINDOWS_BUILD=build), capture_output=True, text=True,
                                timeout=600)
        print(result.stdout[-2000:], result.stderr[-2000:])
        self.assertEqual(result.returncode, 0)
        self.assertIn("[  PASSED  ]", result.stdout)

    def test_no_secret_is_in_what_the_signing_printed(self):
        for secret in code_signing.secrets_of(self.paths, self.password):
            self.assertNotIn(secret, self.output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
