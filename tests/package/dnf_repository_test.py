#!/usr/bin/env python3
"""The dnf repository and the RPMs of the releases publish_test.py cut, as Red Hat's family takes them:
Debian's dnf, with the release's childcgi.repo (gpgcheck and repo_gpgcheck on), installs the build
machine's RPM into a root of its own and upgrades it to the second release; it refuses a repository
whose metadata or whose RPM another key signed, and installs nothing. rpm -K verifies every RPM with the
exported key, and rpm -U from the first release to the second keeps the administrator's edit of the
%config(noreplace) conf. Nothing of the machine's own is changed: each root is a folder of the test's.

The repository is read from its folder (file://) where childcgi.repo names the publisher's site; the
rest of the file is the release's.
"""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from artifacts import NAMES, NATIVE, VERSION, WORK, run
from signed_releases import DNF_REFUSALS, FIRST, REFUSED, SECOND, SECOND_VERSION, URL

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
CONF = "etc/httpd/conf.d/childcgi.conf"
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
        """dnf on ROOT with DIST's childcgi.repo, and the folders' repository; its status and output."""
        repos = os.path.join(self.work, "repos")
        os.makedirs(repos, exist_ok=True)
        with open(os.path.join(dist, "childcgi.repo")) as f:
            repo = f.read().replace(URL, f"file://{dist}")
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

    def installed(self, root, database=DNF_DATABASE):
        """The version of childcgi installed in ROOT, as its rpm DATABASE has it, or ""."""
        query = subprocess.run(["rpm", "--root", root, "--dbpath", database, "-q", "--qf", "%{VERSION}", "childcgi"],
                               capture_output=True, text=True)
        return query.stdout if query.returncode == 0 else ""

    def test_dnf_installs_and_upgrades_from_the_signed_repository_and_keeps_the_edited_conf(self):
        root = os.path.join(self.work, "root")
        status, _ = self.dnf(root, FIRST, "install", "childcgi")
        self.assertEqual((status, self.installed(root)), (0, VERSION))
        with open(os.path.join(root, CONF), "a") as f:
            f.write(EDIT)
        status, _ = self.dnf(root, SECOND, "upgrade")
        self.assertEqual((status, self.installed(root)), (0, SECOND_VERSION))
        with open(os.path.join(root, CONF)) as f:
            self.assertTrue(f.read().endswith(EDIT))

    def test_dnf_refuses_metadata_or_a_package_another_key_signed(self):
        for how in DNF_REFUSALS:
            with self.subTest(how):
                root = os.path.join(self.work, how)
                status, output = self.dnf(root, os.path.join(REFUSED, how), "install", "childcgi")
                self.assertNotEqual(status, 0)
                self.assertEqual(self.installed(root), "")
                self.assertRegex(output, {"rpm_of_other_key": r"GPG check FAILED|not installed",
                                          "metadata_of_other_key": r"repomd\.xml GPG signature verification error"}[how])

    def test_rpm_verifies_every_rpm_with_the_exported_key_and_without_it_does_not(self):
        for dist in (FIRST, SECOND):
            database = os.path.join(self.work, "rpmdb-" + os.path.basename(dist))
            os.makedirs(database)
            rpms = sorted(glob.glob(os.path.join(dist, "*.rpm")))
            self.assertTrue(rpms)
            unknown = subprocess.run(["rpm", "--dbpath", database, "-K", *rpms], capture_output=True, text=True)
            print(f"rpm -K without the key: status {unknown.returncode}\n{unknown.stdout}", end="")
            self.assertNotEqual(unknown.returncode, 0)
            run(["rpm", "--dbpath", database, "--import", os.path.join(dist, "childcgi-archive-keyring.asc")])
            checked = run(["rpm", "--dbpath", database, "-K", *rpms])
            print(f"rpm -K with dist/childcgi-archive-keyring.asc:\n{checked}", end="")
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
