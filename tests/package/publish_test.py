#!/usr/bin/env python3
"""Three releases cut as a publisher cuts them, CHILDCGI_SIGNING_KEY='FINGERPRINT...' ./run package, with
keys made for the test in a GNUPGHOME of their own, each served at signed_releases.URL: the tree as it is,
signed by key A; a copy whose one change is a new debian/changelog entry, signed by A and the next key,
B; and one with another entry more, signed by B alone; and the first once more, in another folder.
Their dist/ folders stay for the repository tests, with the second's spoilt in each way those must
refuse (signed_releases.REFUSED); the keys are deleted once they are made.

Then: every signature verifies with the exported public keys alone, and each key's alone, by gpgv and
by sqv; each release's keyring packages carry its keys, no other, and lintian and rpmlint are content
with them; signing changes no file but those it signs (the first build of package.build, unsigned and
of the same date, is the other side), and two signed builds give the same bytes; and no secret key is in
dist/ or in what ./run package printed, nor left on the machine. signing_keys_test: a key without its
secret, or expired today, stops ./run package before it builds.

The Windows programs are signed with a code-signing certificate made for the test, a PKCS#12 file and
its password for the first release, PEM files for the others, and deleted once the releases are made:
each zip's program verifies with the test's CA, and its zip and bills of materials hold the signed
program; no secret key or password is in dist/ or in what ./run package printed.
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
from artifacts import FIRST_BUILD, SOURCE, VERSION, WORK, ZIPS, cut_release, rpm_contents, run, sha256
from signed_releases import (APT_REFUSALS, DNF_REFUSALS, FIRST, FIRST_AGAIN, KEYRING, PUBLISHED, REFUSED,
                             RELEASE_KEYS, SECOND, SECOND_VERSION, THIRD, THIRD_VERSION, URL, VERSIONS, fingerprint,
                             fingerprints, gpg, new_key, remove_key)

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
ADDED_BY_SIGNING = {"SHA256SUMS.asc", "childcgi-archive-keyring.gpg", "childcgi-archive-keyring.asc",
                    "childcgi-archive-keyring.deb", "childcgi-release.noarch.rpm"}
# The form of the code-signing certificate each release names; the first again the first's, for the
# same bytes.
CERTIFICATE_FORMS = {FIRST: "pkcs12", SECOND: "pem", THIRD: "pem", FIRST_AGAIN: "pkcs12"}
# The test's CA, which is public, kept to verify the programs with.
CA = os.path.join(PUBLISHED, "authenticode-ca.pem")


def spoil_apt(home, other_home, other, folder, how):
    """The apt repository of FOLDER (a copy of dist/) spoilt as HOW says."""
    suite = os.path.join(folder, "apt/dists/stable")
    if how == "tampered_packages":
        # Another Version in every index of the packages, as a mirror that rewrote them would serve: by
        # their names and by the sums Release gives them.
        for index in glob.glob(os.path.join(suite, "main/binary-*/Packages")):
            by_hash = [os.path.join(os.path.dirname(index), "by-hash/SHA256", sha256(path))
                       for path in (index, index + ".gz")]
            with open(index) as f:
                text = f.read().replace(f"Version: {SECOND_VERSION}\n", f"Version: {SECOND_VERSION}.9\n")
            with open(index, "w") as f:
                f.write(text)
            subprocess.run(["gzip", "-9", "-n", "-k", "-f", index], check=True)
            for path, copy in zip((index, index + ".gz"), by_hash):
                shutil.copyfile(path, copy)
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


def split_clearsigned(path, folder):
    """The signature and the text of a clearsigned file, as files of FOLDER, as apt splits InRelease for
    sqv (Debian 12's takes detached signatures alone): the text without its dash-escapes and last newline."""
    with open(path) as f:
        _, rest = f.read().split("\n\n", 1)
    text, signature = rest.split("\n-----BEGIN PGP SIGNATURE-----\n", 1)
    paths = [os.path.join(folder, os.path.basename(path) + suffix) for suffix in (".sig", ".text")]
    with open(paths[0], "w") as f:
        f.write("-----BEGIN PGP SIGNATURE-----\n" + signature)
    with open(paths[1], "w") as f:
        f.write("\n".join(line[2:] if line.startswith("- ") else line for line in text.split("\n")))
    return paths


class publish_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(PUBLISHED, ignore_errors=True)
        os.makedirs(PUBLISHED)
        # The date of package.build's first build, which the first release shares to be compared with it.
        with open(os.path.join(WORK, "source_date_epoch")) as f:
            epoch = int(f.read())
        # The keys are two months old: the expired signature is made before today with A.
        made = time.strftime("%Y%m%dT%H%M%S", time.gmtime(time.time() - 60 * 86400))
        home, key_a = new_key("childcgi test release key", made)
        _, key_b = new_key("childcgi next release key", made, home)
        other_home, other = new_key("childcgi another key")
        cls.homes = [home, other_home]
        cls.keys = {FIRST: [key_a], SECOND: [key_a, key_b], THIRD: [key_b], FIRST_AGAIN: [key_a]}
        certificate_folder = tempfile.mkdtemp(prefix="childcgi-authenticode-")
        # Deleted once the releases are made, and whatever fails before.
        cls.addClassCleanup(shutil.rmtree, certificate_folder, ignore_errors=True)
        certificate, password = code_signing.new_certificate(certificate_folder)
        cls.secrets = code_signing.secrets_of(certificate, password)
        shutil.copy(certificate["ca"], CA)
        work = tempfile.mkdtemp(prefix="trees-", dir=PUBLISHED)
        try:
            builds = []
            # The later ones are cut now, as later commits would date them, the third after the second; a
            # date to come would leave their files newer than every build of them. The first again is
            # built in a folder whose path has another length.
            now = int(time.time())
            for name, dist, date, versions in (("first", FIRST, epoch, []), ("second", SECOND, now - 60, [SECOND_VERSION]),
                                               ("third", THIRD, now, [SECOND_VERSION, THIRD_VERSION]),
                                               ("first-again-in-a-longer-folder", FIRST_AGAIN, epoch, [])):
                tree = os.path.join(work, name)
                run([os.path.join(SOURCE, "tools/copy_sources.sh"), "--now", tree])
                for version in versions:
                    cut_release(tree, version, ["A new release."])
                log = open(os.path.join(PUBLISHED, f"{name}.log"), "w+")
                started = time.monotonic()
                builds.append((name, tree, dist, date, log, started, subprocess.Popen(
                    ["./run", "package"], cwd=tree, stdout=log, stderr=subprocess.STDOUT,
                    env=dict(os.environ, GNUPGHOME=home, CHILDCGI_SIGNING_KEY=" ".join(cls.keys[dist]),
                             CHILDCGI_REPOSITORY_URL=URL, SOURCE_DATE_EPOCH=str(date), HOME=tree,
                             **code_signing.settings(certificate, CERTIFICATE_FORMS[dist])))))
            for name, tree, dist, date, log, started, build in builds:
                status = build.wait()
                log.seek(0)
                output = log.read()
                log.close()
                print(f"./run package of the {name} release: {time.monotonic() - started:.0f} s", flush=True)
                if status != 0:
                    raise RuntimeError(f"./run package of the {name} release failed:\n{output[-5000:]}")
                shutil.move(os.path.join(tree, "dist"), dist)
                # Each release's files dated as it was cut: the site serving the next answers apt's
                # If-Modified-Since, which the last one's dates gave, with the new files.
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

    def test_every_signature_verifies_with_the_exported_keys_alone(self):
        for dist in (FIRST, SECOND, THIRD):
            version = VERSIONS[dist]
            keyring = os.path.join(dist, KEYRING)
            self.assertEqual(fingerprints(keyring), self.keys[dist])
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

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="checks-", dir=PUBLISHED)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_each_key_alone_verifies_the_indexes_it_signs_by_gpgv_and_sqv(self):
        # What apt reads (gpgv's status on Debian 12, sqv on 13), dnf and a user checking the sums: a
        # machine that trusts any one of the release's keys takes it.
        detached = [(signature, signed) for signature, signed in SIGNED if signed] + [("apt/dists/stable/InRelease", None)]
        for dist in (FIRST, SECOND, THIRD):
            for keyring, key in zip(RELEASE_KEYS[dist], self.keys[dist]):
                for signature, signed in detached:
                    with self.subTest(dist=os.path.basename(dist), key=key, signature=signature):
                        files = [os.path.join(dist, signature), *([os.path.join(dist, signed)] if signed else [])]
                        gpgv = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", keyring, *files],
                                              capture_output=True, text=True)
                        self.assertRegex(gpgv.stdout, rf"(?m)^\[GNUPG:\] VALIDSIG {key} ")
                        if not signed:
                            files = split_clearsigned(files[0], self.scratch)
                        self.assertEqual(len(run(["gpg", "--batch", "--list-packets", files[0]]).split(
                            ":signature packet:")) - 1, len(self.keys[dist]))
                        sqv = subprocess.run(["sqv", "--keyring", keyring, *files], capture_output=True, text=True)
                        if signature.endswith("InRelease"):
                            print(f"sqv {os.path.relpath(files[0], PUBLISHED)}, key {key[-16:]}: status "
                                  f"{sqv.returncode}, {sqv.stderr.strip()}")
                        self.assertEqual(sqv.returncode, 0, sqv.stderr)

    def test_each_release_s_keyring_packages_carry_its_keys_and_no_other(self):
        for dist in (FIRST, SECOND, THIRD):
            version = VERSIONS[dist]
            scratch = tempfile.mkdtemp(prefix="keyring-", dir=PUBLISHED)
            try:
                deb, rpm = os.path.join(dist, "childcgi-archive-keyring.deb"), os.path.join(dist, "childcgi-release.noarch.rpm")
                # The same packages as the repositories' own, at a name without a version.
                self.assertEqual(run(["sha256sum", deb]).split()[0], run(["sha256sum", glob.glob(os.path.join(
                    dist, f"apt/pool/main/c/childcgi/childcgi-archive-keyring_{version}_all.deb"))[0]]).split()[0])
                self.assertEqual(run(["sha256sum", rpm]).split()[0], run(["sha256sum", os.path.join(
                    dist, f"rpm/childcgi-release-{version}-1.noarch.rpm")]).split()[0])
                self.assertEqual(run(["dpkg-deb", "-f", deb, "Version", "Architecture"]),
                                 f"Version: {version}\nArchitecture: all\n")
                unpacked = os.path.join(scratch, "deb")
                run(["dpkg-deb", "-x", deb, unpacked])
                self.assertEqual(fingerprints(os.path.join(unpacked, "usr/share/keyrings", KEYRING)), self.keys[dist])
                with open(os.path.join(unpacked, "etc/apt/sources.list.d/childcgi.sources")) as f:
                    self.assertEqual(f.read(), f"Types: deb deb-src\nURIs: {URL}/apt\nSuites: stable\n"
                                     "Components: main\nSigned-By: /usr/share/keyrings/childcgi-archive-keyring.gpg\n")
                self.assertEqual(run(["dpkg-deb", "-I", deb, "conffiles"]), "/etc/apt/sources.list.d/childcgi.sources\n")
                contents = rpm_contents(rpm, os.path.join(scratch, "rpm"))
                self.assertEqual(fingerprints(os.path.join(contents, "etc/pki/rpm-gpg/RPM-GPG-KEY-childcgi")),
                                 self.keys[dist])
                with open(os.path.join(contents, "etc/yum.repos.d/childcgi.repo")) as f:
                    self.assertIn("\ngpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-childcgi\n", f.read())
                self.assertEqual(run(["rpm", "-qp", "--qf", "%{VERSION} %{ARCH}", rpm]), f"{version} noarch")
                lintian = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True, text=True)
                self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)
                # rpmlint checks the signature too, with the key a machine of the last release imported.
                database = os.path.join(scratch, "rpmdb")
                os.makedirs(database)
                run(["rpm", "--dbpath", database, "--import", os.path.join(dist, "childcgi-archive-keyring.asc")])
                with open(os.path.join(scratch, ".rpmmacros"), "w") as f:
                    f.write(f"%_dbpath {database}\n")
                rpmlint = subprocess.run(["rpmlint", "-c", os.path.join(SOURCE, "rpm/rpmlint.toml"),
                                          os.path.join(dist, f"rpm/childcgi-release-{version}-1.noarch.rpm")],
                                         capture_output=True, text=True, env=dict(os.environ, HOME=scratch))
                print(f"rpmlint {os.path.basename(dist)}'s childcgi-release: {rpmlint.stdout.strip().splitlines()[-1]}")
                self.assertEqual(rpmlint.returncode, 0, rpmlint.stdout + rpmlint.stderr)
                self.assertIn(" 0 errors, 0 warnings,", rpmlint.stdout)
            finally:
                shutil.rmtree(scratch, ignore_errors=True)

    def test_every_rpm_is_signed_by_the_first_key_alone(self):
        for dist in (FIRST, SECOND, THIRD):
            for rpm in sorted(glob.glob(os.path.join(dist, "rpm", "*.rpm"))):
                with self.subTest(rpm):
                    signature = run(["rpm", "-qp", "--qf", "%{RSAHEADER:pgpsig}", rpm])
                    self.assertTrue(signature.endswith("Key ID " + self.keys[dist][0][-16:].lower()), signature)

    def test_a_signed_release_built_twice_is_the_same_bytes(self):
        def files(dist):
            return sorted(os.path.relpath(os.path.join(folder, name), dist) for folder, _, names in os.walk(dist)
                          for name in names)
        self.assertEqual(files(FIRST), files(FIRST_AGAIN))
        differ = [name for name in files(FIRST) if run(["sha256sum", os.path.join(FIRST, name)]).split()[0] !=
                  run(["sha256sum", os.path.join(FIRST_AGAIN, name)]).split()[0]]
        self.assertEqual(differ, [])
        print(f"{len(files(FIRST))} files of the signed dist/ the same in two builds")

    def test_each_windows_program_is_signed_and_its_zip_and_bills_of_materials_hold_the_signed_one(self):
        for dist in (FIRST, SECOND, THIRD):
            version = VERSIONS[dist]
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
        self.assertEqual(before - names, set())
        rpms = {name for name in names if ".rpm" in name}
        differ = {name for name in before if run(["sha256sum", os.path.join(unsigned, name)]).split()[0] !=
                  run(["sha256sum", os.path.join(signed, name)]).split()[0]}
        self.assertEqual(differ, CHANGED_BY_SIGNING | (rpms & before))
        print(f"changed by signing: {' '.join(sorted(differ))}")

    def test_no_secret_key_is_in_dist_or_the_output_or_left_behind(self):
        for path in [os.path.join(PUBLISHED, f"{name}.log") for name in
                     ("first", "second", "third", "first-again-in-a-longer-folder")] + sorted(
                glob.glob(os.path.join(PUBLISHED, "**", "*"), recursive=True)):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    text = f.read()
                self.assertNotIn(b"PRIVATE KEY", text, path)
                for secret in self.secrets:
                    self.assertNotIn(secret, text, path)
        for dist in (FIRST, SECOND, THIRD):
            packets = run(["gpg", "--batch", "--list-packets", os.path.join(dist, KEYRING)])
            self.assertIn(":public key packet:", packets)
            self.assertNotIn("secret", packets)
        # The keys' GNUPGHOMEs are gone, and no gpg-agent of theirs runs.
        for home in self.homes:
            self.assertFalse(os.path.exists(home), home)
        agents = run(["ps", "-eo", "args"])
        for home in self.homes:
            self.assertNotIn(home, agents)


class signing_keys_test(unittest.TestCase):
    def test_a_key_that_cannot_sign_today_stops_the_build_before_it_starts(self):
        home, good = new_key("childcgi good key")
        public_home = tempfile.mkdtemp(prefix="childcgi-gnupg-")
        try:
            # Made a month ago, for a day: valid at a release's date of then, expired today.
            gpg(home, "--quiet", "--faked-system-time", time.strftime("%Y%m%dT%H%M%S", time.gmtime(time.time() - 30 * 86400)),
                "--passphrase", "", "--quick-gen-key", "childcgi expired key <expired@childcgi.test>", "rsa3072", "sign", "1d")
            expired = fingerprint(home, "childcgi expired key")
            gpg(public_home, "--import", input=gpg(home, "--export", good).stdout)
            for keys, gnupghome, said in (([good], home, None), ([good, expired], home, f"key {expired} has expired"),
                                          ([good], public_home, f"no secret key {good}")):
                with self.subTest(said=said):
                    result = subprocess.run(["bash", "-c", "source tools/publish.sh && check_signing_keys"], cwd=SOURCE,
                                            env=dict(os.environ, GNUPGHOME=gnupghome, CHILDCGI_SIGNING_KEY=" ".join(keys)),
                                            capture_output=True, text=True)
                    self.assertEqual(result.returncode != 0, bool(said), result.stderr)
                    if said:
                        self.assertIn(said, result.stderr)
        finally:
            remove_key(home)
            remove_key(public_home)


if __name__ == "__main__":
    unittest.main(verbosity=2)
