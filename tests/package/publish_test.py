#!/usr/bin/env python3
"""Two releases cut as a publisher cuts them: CHILDCGI_SIGNING_KEY=FINGERPRINT ./run package, with a key
made for the test in a GNUPGHOME of its own, and the Windows programs signed with a code-signing
certificate made for the test (a PKCS#12 file and its password for the first, PEM files for the
second), in a clean copy of the sources and in a copy whose one change is a new debian/changelog entry,
both served at signed_releases.URL. Their dist/ folders stay for the repository tests, with the
second's spoilt in each way those must refuse (signed_releases.REFUSED); the key and the certificate's
key are deleted once they are made.

Then: every signature verifies with the exported public key alone, and each Windows program's with the
test's CA, its zip and bills of materials holding the signed program; signing changes no file but those
it signs (the first build of package.build, unsigned and of the same date, is the other side); and no
secret key or password is in dist/ or in what ./run package printed.
"""
import glob
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

import code_signing
from artifacts import FIRST_BUILD, SOURCE, VERSION, WORK, ZIPS, cut_release, run, sha256
from signed_releases import (APT_REFUSALS, DNF_REFUSALS, FIRST, PUBLISHED, REFUSED, SECOND, SECOND_VERSION, URL, gpg,
                             new_key, remove_key)

# The signed files of a release and the signature that covers each: the detached ones beside what they
# sign, the others signed inline.
SIGNED = [("SHA256SUMS.asc", "SHA256SUMS"), ("apt/dists/stable/Release.gpg", "apt/dists/stable/Release"),
          ("apt/dists/stable/InRelease", None), ("rpm/repodata/repomd.xml.asc", "rpm/repodata/repomd.xml"),
          (f"childcgi_{VERSION}.dsc", None), (f"childcgi_{VERSION}_source.changes", None)]
# The files of dist/ that a key changes, besides the RPMs and their bills of materials: the .dsc, which
# is signed inline, and what lists it and the RPMs; and the zips of the signed Windows programs.
CHANGED_BY_SIGNING = {f"childcgi_{VERSION}.dsc", f"childcgi_{VERSION}.dsc.cdx.json", "SHA256SUMS",
                      f"childcgi_{VERSION}_source.changes"} | {
                     os.path.basename(zip_path) + suffix for zip_path in ZIPS for suffix in ("", ".cdx.json")}
# The form of the code-signing certificate each release names.
CERTIFICATE_FORMS = {"first": "pkcs12", "second": "pem"}
# The test's CA, which is public, kept to verify the programs with.
CA = os.path.join(PUBLISHED, "authenticode-ca.pem")
ADDED_BY_SIGNING = {"SHA256SUMS.asc", "childcgi-archive-keyring.gpg", "childcgi-archive-keyring.asc"}


def spoil_apt(home, other_home, other, folder, how):
    """The apt repository of FOLDER (a copy of dist/) spoilt as HOW says."""
    suite = os.path.join(folder, "apt/dists/stable")
    if how == "tampered_packages":
        # Another Version in every index of the packages, as a mirror that rewrote them would serve.
        for index in glob.glob(os.path.join(suite, "main/binary-*/Packages")):
            with open(index) as f:
                text = f.read().replace(f"Version: {SECOND_VERSION}\n", f"Version: {SECOND_VERSION}.9\n")
            with open(index, "w") as f:
                f.write(text)
            subprocess.run(["gzip", "-9", "-n", "-k", "-f", index], check=True)
        return
    os.remove(os.path.join(suite, "InRelease"))
    os.remove(os.path.join(suite, "Release.gpg"))
    if how == "no_signature":
        return
    signer = ["--local-user", other] if how == "other_key" else []
    # Made a month ago, and expired a day after.
    expired = ["--faked-system-time", time.strftime("%Y%m%dT%H%M%S", time.gmtime(time.time() - 30 * 86400)),
               "--default-sig-expire", "1d"] if how == "expired_signature" else []
    signing_home = other_home if how == "other_key" else home
    release = os.path.join(suite, "Release")
    gpg(signing_home, *signer, *expired, "--digest-algo", "SHA512", "--clearsign", "--output",
        os.path.join(suite, "InRelease"), release)
    gpg(signing_home, *signer, *expired, "--digest-algo", "SHA512", "--armor", "--detach-sign", "--output",
        release + ".gpg", release)


def spoil_dnf(home, other_home, other, folder, how):
    """The dnf repository of FOLDER (a copy of dist/) spoilt as HOW says: its RPMs signed by another key
    and the metadata made again and signed by the publisher's, or the metadata signed by another key."""
    repository = os.path.join(folder, "rpm")
    if how == "rpm_of_other_key":
        rpms = sorted(glob.glob(os.path.join(repository, "*.rpm")))
        subprocess.run(["rpmsign", "--addsign", "--define", f"__gpg {shutil.which('gpg')}", "--define",
                        f"_gpg_name {other}", *rpms], env=dict(os.environ, GNUPGHOME=other_home), check=True,
                       capture_output=True)
        shutil.rmtree(os.path.join(repository, "repodata"))
        subprocess.run(["createrepo_c", "--quiet", "--no-database", repository], check=True, capture_output=True)
        other_home = home
    gpg(other_home, "--armor", "--detach-sign", "--output", os.path.join(repository, "repodata/repomd.xml.asc"),
        os.path.join(repository, "repodata/repomd.xml"))


class publish_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(PUBLISHED, ignore_errors=True)
        os.makedirs(PUBLISHED)
        # The date of package.build's first build, which the first release shares to be compared with it.
        with open(os.path.join(WORK, "source_date_epoch")) as f:
            epoch = int(f.read())
        # The key is a month old: the expired signature is made before today with it.
        home, cls.key = new_key("childcgi test release key",
                                time.strftime("%Y%m%dT%H%M%S", time.gmtime(time.time() - 60 * 86400)))
        other_home, other = new_key("childcgi another key")
        certificate_folder = tempfile.mkdtemp(prefix="childcgi-authenticode-")
        # Deleted once the releases are made, and whatever fails before.
        cls.addClassCleanup(shutil.rmtree, certificate_folder, ignore_errors=True)
        certificate, password = code_signing.new_certificate(certificate_folder)
        cls.secrets = code_signing.secrets_of(certificate, password)
        shutil.copy(certificate["ca"], CA)
        work = tempfile.mkdtemp(prefix="trees-", dir=PUBLISHED)
        try:
            builds = []
            # The second is cut now, as a later commit would date it; a date to come would leave its files
            # newer than every build of them.
            for name, dist, date in (("first", FIRST, epoch), ("second", SECOND, int(time.time()))):
                tree = os.path.join(work, name)
                run([os.path.join(SOURCE, "tools/copy_sources.sh"), "--now", tree])
                if name == "second":
                    cut_release(tree, SECOND_VERSION, ["A new release."])
                log = open(os.path.join(PUBLISHED, f"{name}.log"), "w+")
                started = time.monotonic()
                builds.append((name, tree, dist, date, log, started, subprocess.Popen(
                    ["./run", "package"], cwd=tree, stdout=log, stderr=subprocess.STDOUT,
                    env=dict(os.environ, GNUPGHOME=home, CHILDCGI_SIGNING_KEY=cls.key, CHILDCGI_REPOSITORY_URL=URL,
                             SOURCE_DATE_EPOCH=str(date), HOME=tree,
                             **code_signing.settings(certificate, CERTIFICATE_FORMS[name])))))
            for name, tree, dist, date, log, started, build in builds:
                status = build.wait()
                log.seek(0)
                output = log.read()
                log.close()
                print(f"./run package of the {name} release: {time.monotonic() - started:.0f} s", flush=True)
                if status != 0:
                    raise RuntimeError(f"./run package of the {name} release failed:\n{output[-5000:]}")
                shutil.move(os.path.join(tree, "dist"), dist)
                # Each release's files dated as it was cut: the site serving the second answers apt's
                # If-Modified-Since, which the first's dates gave, with the new files.
                for folder, _, files in os.walk(dist):
                    for file in files:
                        os.utime(os.path.join(folder, file), (date, date))
            for how in APT_REFUSALS:
                shutil.copytree(SECOND, os.path.join(REFUSED, how), symlinks=True)
                spoil_apt(home, other_home, other, os.path.join(REFUSED, how), how)
            for how in DNF_REFUSALS:
                shutil.copytree(SECOND, os.path.join(REFUSED, how), symlinks=True)
                spoil_dnf(home, other_home, other, os.path.join(REFUSED, how), how)
        finally:
            shutil.rmtree(work, ignore_errors=True)
            shutil.rmtree(certificate_folder, ignore_errors=True)
            remove_key(home)
            remove_key(other_home)

    def test_every_signature_verifies_with_the_exported_key_alone(self):
        for dist in (FIRST, SECOND):
            version = VERSION if dist == FIRST else SECOND_VERSION
            keyring = os.path.join(dist, "childcgi-archive-keyring.gpg")
            self.assertIn(self.key, run(["gpg", "--batch", "--with-colons", "--show-keys", keyring]))
            for signature, signed in SIGNED:
                signature = signature.replace(VERSION, version)
                with self.subTest(signature):
                    result = subprocess.run(["gpgv", "--keyring", keyring, os.path.join(dist, signature),
                                             *([os.path.join(dist, signed)] if signed else [])],
                                            capture_output=True, text=True)
                    print(f"gpgv {os.path.relpath(os.path.join(dist, signature), PUBLISHED)}: "
                          f"{result.stderr.strip().splitlines()[-1]}")
                    self.assertEqual(result.returncode, 0, result.stderr)
            subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=dist, check=True)
            # The .changes holds the signed .dsc's sum, as a Debian upload's does.
            self.assertIn(run(["sha256sum", f"childcgi_{version}.dsc"], cwd=dist).split()[0],
                          run(["cat", f"childcgi_{version}_source.changes"], cwd=dist))

    def test_each_windows_program_is_signed_and_its_zip_and_bills_of_materials_hold_the_signed_one(self):
        for dist in (FIRST, SECOND):
            version = VERSION if dist == FIRST else SECOND_VERSION
            for zip_path in ZIPS:
                name = os.path.basename(zip_path).replace(VERSION, version)
                folder = name.removesuffix(".zip")
                with self.subTest(name), zipfile.ZipFile(os.path.join(dist, name)) as archive:
                    program = os.path.join(PUBLISHED, "programs", os.path.basename(dist), folder, "childcgi.exe")
                    os.makedirs(os.path.dirname(program), exist_ok=True)
                    with open(program, "wb") as f:
                        f.write(archive.read(f"{folder}/childcgi.exe"))
                    result = subprocess.run(["osslsigncode", "verify", "-CAfile", CA, "-in", program],
                                            capture_output=True, text=True)
                    said = [line for line in result.stdout.splitlines() if line.startswith("Signature verification")]
                    print(f"osslsigncode verify {os.path.relpath(program, PUBLISHED)}: {said or result.stderr}")
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    inside = json.loads(archive.read(f"{folder}/childcgi.cdx.json"))
                    self.assertEqual(inside["metadata"]["component"]["hashes"][0]["content"], sha256(program))
                    with open(os.path.join(dist, name + ".cdx.json")) as f:
                        beside = json.load(f)
                    self.assertEqual(beside["metadata"]["component"]["hashes"][0]["content"], sha256(os.path.join(dist, name)))
                    self.assertIn(inside["metadata"]["component"], beside["components"])

    def test_signing_changes_no_file_but_those_it_signs(self):
        unsigned, signed = os.path.join(FIRST_BUILD, "dist"), FIRST
        names = {name for name in os.listdir(signed) if os.path.isfile(os.path.join(signed, name))}
        before = {name for name in os.listdir(unsigned) if os.path.isfile(os.path.join(unsigned, name))}
        self.assertEqual(names - before, ADDED_BY_SIGNING)
        rpms = {name for name in names if ".rpm" in name}
        # The client files name where the release is served, which the unsigned build was not given.
        client_files = {"childcgi.sources", "childcgi.repo"}
        differ = {name for name in before if run(["sha256sum", os.path.join(unsigned, name)]).split()[0] !=
                  run(["sha256sum", os.path.join(signed, name)]).split()[0]}
        self.assertEqual(differ - client_files, CHANGED_BY_SIGNING | rpms)
        print(f"changed by signing: {' '.join(sorted(differ))}")

    def test_no_secret_key_is_in_dist_or_the_output(self):
        for path in [os.path.join(PUBLISHED, f"{name}.log") for name in ("first", "second")] + sorted(
                glob.glob(os.path.join(PUBLISHED, "**", "*"), recursive=True)):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    text = f.read()
                for secret in self.secrets:
                    self.assertNotIn(secret, text, path)
        for dist in (FIRST, SECOND):
            packets = run(["gpg", "--batch", "--list-packets", os.path.join(dist, "childcgi-archive-keyring.gpg")])
            self.assertIn(":public key packet:", packets)
            self.assertNotIn("secret", packets)


if __name__ == "__main__":
    unittest.main(verbosity=2)
