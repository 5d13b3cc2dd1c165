#!/usr/bin/env python3
"""The dnf repository and the RPMs of the releases publish_test.py cut, as Red Hat's family takes them:
Debian's dnf installs the release's childcgi-release RPM into a root of its own, and with the repository
and the keys it put there (gpgcheck and repo_gpgcheck on) the build machine's childcgi; then it upgrades
both to the second release and to the third, whose metadata and packages the next key alone signs. It
refuses a repository whose metadata or whose RPM another key signed, and installs nothing. rpm -K
verifies every RPM with the keys the last release's machines have, and rpm -U from the first release to
the second keeps the administrator's edit of the %config(noreplace) conf. Nothing of the machine's own
is changed: each root is a folder of the test's.

The repository is read from its folder (file://) where childcgi.repo names the publisher's site, and the
keys from the root where it names /etc/pki/rpm-gpg; the rest of the file is the release's.
"""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from artifacts import NAMES, NATIVE, SOURCE, VERSION, WORK, run
from signed_releases import (DNF_REFUSALS, FIRST, REFUSED, SECOND, SECOND_VERSION, THIRD, THIRD_VERSION, URL,
                             VERSIONS)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
CONF = "etc/httpd/conf.d/childcgi.conf"
REPO = "etc/yum.repos.d/childcgi.repo"
EDIT = "# the administrator's own line\n"
# Where dnf keeps a root's rpm database: Debian's rpm's own place for it (%_dbpath).
DNF_DATABASE = run(["rpm", "--eval", "%_dbpath"]).strip()


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, rpm installs its files as root's")
class dnf_repository_test(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="childcgi-dnf-", dir=WORK)
        # httpd's folders, which the RPM needs, from a repository of their own without signatures.
        run(["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {self.work}", "--define", f"_tmppath {self.work}",
             os.path.join(FIXTURES, "filesystem.spec")])
        run(["createrepo_c", "--quiet", os.path.join(self.work, "RPMS/noarch")])

    def tearDown(self):
        # dnf checks the metadata's signature with gpg, in a GNUPGHOME of its cache, whose agent outlives it.
        for home in glob.glob(os.path.join(self.work, "cache", "*", "pubring")):
            subprocess.run(["gpgconf", "--kill", "all"], env=dict(os.environ, GNUPGHOME=home), capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def dnf(self, root, dist, *arguments):
        """dnf on ROOT with the childcgi.repo its childcgi-release put there, reading DIST, and the folders'
        repository; its status and output."""
        repos = os.path.join(self.work, "repos")
        os.makedirs(repos, exist_ok=True)
        repo = ""
        if os.path.exists(os.path.join(root, REPO)):
            with open(os.path.join(root, REPO)) as f:
                repo = f.read().replace(URL, f"file://{dist}").replace("file:///etc/", f"file://{root}/etc/")
        with open(os.path.join(repos, "childcgi.repo"), "w") as f:
            f.write(repo + f"\n[folders]\nname=httpd's folders\nbaseurl=file://{self.work}/RPMS/noarch\ngpgcheck=0\n")
        with open(os.path.join(self.work, "dnf.conf"), "w") as f:
            f.write(f"[main]\nreposdir={repos}\ncachedir={self.work}/cache\n")
        result = subprocess.run(["dnf", "-y", "-c", os.path.join(self.work, "dnf.conf"), f"--installroot={root}",
                                 "--releasever=1", f"--setopt=reposdir={repos}", "--refresh",
                                 *arguments],
                                capture_output=True, text=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
        print(f"dnf {' '.join(arguments)} ({os.path.relpath(dist, WORK)}): status {result.returncode}\n"
              f"{result.stdout}{result.stderr}", end="", flush=True)
        return result.returncode, result.stdout + result.stderr

    def installed(self, root, database=DNF_DATABASE, package="childcgi"):
        """The version of PACKAGE installed in ROOT, as its rpm DATABASE has it, or ""."""
        query = subprocess.run(["rpm", "--root", root, "--dbpath", database, "-q", "--qf", "%{VERSION}", package],
                               capture_output=True, text=True)
        return query.stdout if query.returncode == 0 else ""

    def test_dnf_takes_each_release_through_the_release_rpm_and_keeps_the_edited_conf(self):
        root = os.path.join(self.work, "root")
        status, _ = self.dnf(root, FIRST, "install", os.path.join(FIRST, "childcgi-release.noarch.rpm"))
        self.assertEqual((status, self.installed(root, package="childcgi-release")), (0, VERSION))
        status, _ = self.dnf(root, FIRST, "install", "childcgi")
        self.assertEqual((status, self.installed(root)), (0, VERSION))
        with open(os.path.join(root, CONF), "a") as f:
            f.write(EDIT)
        for dist in (SECOND, THIRD):
            status, _ = self.dnf(root, dist, "upgrade")
            self.assertEqual((status, self.installed(root), self.installed(root, package="childcgi-release")),
                             (0, VERSIONS[dist], VERSIONS[dist]))
        with open(os.path.join(root, CONF)) as f:
            self.assertTrue(f.read().endswith(EDIT))
        # rpm's keys: A, which signed the first two, and B, imported from the keys the second brought.
        keys = run(["rpm", "--root", root, "--dbpath", DNF_DATABASE, "-q", "gpg-pubkey", "--qf", "%{SUMMARY}\n"])
        print(f"rpm's keys in the root:\n{keys}", end="")
        self.assertEqual(len(keys.splitlines()), 2)

    def test_a_root_that_skipped_the_key_s_arrival_is_refused_and_the_readme_s_remedy_works(self):
        root = os.path.join(self.work, "skipped")
        self.assertEqual(self.dnf(root, FIRST, "install", os.path.join(FIRST, "childcgi-release.noarch.rpm"))[0], 0)
        self.assertEqual(self.dnf(root, FIRST, "install", "childcgi")[0], 0)
        status, output = self.dnf(root, THIRD, "upgrade")
        self.assertNotEqual(status, 0)
        self.assertRegex(output, r"repomd\.xml GPG signature verification error")
        self.assertEqual(self.installed(root), VERSION)
        with open(os.path.join(SOURCE, "README.md")) as f:
            remedy = re.search(r"`sudo dnf ([^`]*?) https://example\.org/childcgi/childcgi-release\.noarch\.rpm`",
                               f.read().replace("\n", " ")).group(1)
        status, _ = self.dnf(root, THIRD, *remedy.split(), os.path.join(THIRD, "childcgi-release.noarch.rpm"))
        self.assertEqual((status, self.installed(root, package="childcgi-release")), (0, THIRD_VERSION))
        status, _ = self.dnf(root, THIRD, "upgrade")
        self.assertEqual((status, self.installed(root)), (0, THIRD_VERSION))

    def test_dnf_refuses_metadata_or_a_package_another_key_signed(self):
        for how in DNF_REFUSALS:
            with self.subTest(how):
                root, dist = os.path.join(self.work, how), os.path.join(REFUSED, how)
                status, _ = self.dnf(root, dist, "install", os.path.join(dist, "childcgi-release.noarch.rpm"))
                self.assertEqual(status, 0)
                status, output = self.dnf(root, dist, "install", "childcgi")
                self.assertNotEqual(status, 0)
                self.assertEqual(self.installed(root), "")
                self.assertRegex(output, {"rpm_of_other_key": r"GPG check FAILED|not installed",
                                          "metadata_of_other_key": r"repomd\.xml GPG signature verification error"}[how])

    def test_rpm_verifies_every_rpm_with_the_keys_the_last_release_brought_and_without_them_does_not(self):
        # The first release's with its own keys; each later one's with the keys of the one before it.
        for dist, keys in ((FIRST, FIRST), (SECOND, FIRST), (THIRD, SECOND)):
            database = os.path.join(self.work, "rpmdb-" + os.path.basename(dist))
            os.makedirs(database)
            rpms = sorted(glob.glob(os.path.join(dist, "*.rpm")) + glob.glob(os.path.join(dist, "rpm", "*.rpm")))
            self.assertTrue(rpms)
            unknown = subprocess.run(["rpm", "--dbpath", database, "-K", *rpms], capture_output=True, text=True)
            print(f"rpm -K without the keys: status {unknown.returncode}\n{unknown.stdout}", end="")
            self.assertNotEqual(unknown.returncode, 0)
            run(["rpm", "--dbpath", database, "--import", os.path.join(keys, "childcgi-archive-keyring.asc")])
            checked = run(["rpm", "--dbpath", database, "-K", *rpms])
            print(f"rpm -K with {os.path.basename(keys)}/childcgi-archive-keyring.asc:\n{checked}", end="")
            self.assertEqual(checked.splitlines(), [f"{rpm}: digests signatures OK" for rpm in rpms])

    def test_rpm_upgrade_from_the_first_release_keeps_the_edited_conf(self):
        root = os.path.join(self.work, "rpm-root")
        os.makedirs(root)
        rpm_root = ["rpm", "--root", root, "--dbpath", "/var/lib/rpm"]
        run(rpm_root + ["--initdb"])
        run(rpm_root + ["-i", *glob.glob(os.path.join(self.work, "RPMS/noarch/*.rpm"))])
        run(rpm_root + ["--import", os.path.join(FIRST, "childcgi-archive-keyring.asc")])
        name = NAMES[NATIVE]
        run(rpm_root + ["-i", os.path.join(FIRST, f"childcgi-{VERSION}-1.{name}.rpm")])
        with open(os.path.join(root, CONF), "a") as f:
            f.write(EDIT)
        upgrade = subprocess.run(rpm_root + ["-Uvh", os.path.join(SECOND, f"childcgi-{SECOND_VERSION}-1.{name}.rpm")],
                                 capture_output=True, text=True)
        print(f"rpm -U: status {upgrade.returncode}\n{upgrade.stdout}{upgrade.stderr}", end="")
        self.assertEqual(upgrade.returncode, 0)
        self.assertEqual(self.installed(root, "/var/lib/rpm"), SECOND_VERSION)
        with open(os.path.join(root, CONF)) as f:
            self.assertTrue(f.read().endswith(EDIT))
        self.assertEqual(glob.glob(os.path.join(root, CONF + ".rpm*")), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
