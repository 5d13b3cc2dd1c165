#!/usr/bin/env python3
"""Debian's reprotest on what the release is built from, with every variation it has.

reprotest builds twice and varies, in the second build, what a build must not depend on: the
environment, the build path, the kernel's name (setarch), ASLR, the CPUs (taskset), the time
(faketime), the user and group (a build user the test makes, and removes after), the order folders
list their files in (disorderfs), the host and domain name (a UTS namespace), HOME, the locale and
LANGUAGE, PATH, the time zone and the umask. Whatever differs, diffoscope's report of it is printed.

debs_test builds the source package of the working tree (as ./run package builds it) into the .debs
of CHILDCGI_HOST_ARCH, natively or cross. dist_test runs ./run package itself on the working tree's
files and compares every file in dist/: the source package, the .debs, the tarballs, the RPMs and the
Windows zips. Both need root: reprotest runs the second build as another user through sudo.

CHILDCGI_SOURCE names the sources, CHILDCGI_WORK the folder the builds go to, CHILDCGI_HOST_ARCH the
architecture debs_test cross-builds for (none: the machine's).
"""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import buildd_test
from artifacts import NATIVE, SOURCE

WORK = os.environ.get("CHILDCGI_WORK", "/tmp/childcgi-reprotest")
HOST = os.environ.get("CHILDCGI_HOST_ARCH", "")

# reprotest, as Debian's python3 runs it, with sudo called without "-h localhost": Debian 12's reprotest
# (0.7.23) asks sudo for the local host by name, which its sudo (1.9.13) takes for a remote one and
# refuses, and the variations that need sudo (user_group, domain_host) would all fail.
REPROTEST = ["/usr/bin/python3", "-c", "import sys, reprotest, reprotest.build; reprotest.build.SUDO = ['sudo']; "
                                       "sys.argv[0] = 'reprotest'; sys.exit(reprotest.main())"]


def reprotest(source_root, build_command, artifacts, source_pattern=None):
    """reprotest's output and status for BUILD_COMMAND run in a copy of SOURCE_ROOT, ARTIFACTS compared,
    with every variation: the second build as a user of its own, a fixed far-off time (reprotest picks
    one at random, or none), the host and domain names set through sudo, as the other user needs."""
    user = f"childcgi-rt{os.getpid()}"
    subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", user],
                   check=True)
    try:
        variations = f"+all,user_group.available+={user}:{user},domain_host.use_sudo=1,time.faketimes+=+600days+7hours"
        command = REPROTEST + ["--verbosity", "1", "--vary", variations, "-c", build_command]
        if source_pattern:
            command += ["--source-pattern", source_pattern]
        command += [source_root, artifacts, "--", "null"]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
    finally:
        subprocess.run(["userdel", user], check=True)
    return result.returncode, result.stdout


def report(output):
    """What reprotest varied, and how it came out: its own lines, without the builds'."""
    kept = [line for line in output.splitlines()
            if re.match(r"(INFO|WARNING|ERROR):reprotest[.:]", line) and "copying" not in line
            or re.match(r"[0-9a-f]{64}  ", line) or line.startswith(("Reproduction", "No differences"))]
    return "\n".join(kept)


class reprotest_case(unittest.TestCase):
    def check(self, name, source_root, build_command, artifacts, source_pattern=None):
        started = time.monotonic()
        status, output = reprotest(source_root, build_command, artifacts, source_pattern)
        print(f"== reprotest, {name}: {time.monotonic() - started:.0f} s\n{report(output)}")
        # On a difference, diffoscope's report follows the builds' logs, from its line "--- control".
        self.assertEqual(status, 0, output[output.rfind("\n--- ") + 1:][:30000])
        self.assertIn("Reproduction successful", output)
        self.assertRegex(output, r"\n[0-9a-f]{64}  ")


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, reprotest builds as another user through sudo")
class debs_test(reprotest_case):
    def test_the_debs_built_from_the_source_package_are_the_same_under_every_variation(self):
        os.makedirs(WORK, exist_ok=True)
        work = tempfile.mkdtemp(prefix=f"debs-{HOST or 'native'}-", dir=WORK)
        try:
            files = [os.path.basename(path) for path in buildd_test.source_package(work)]
            shutil.rmtree(os.path.join(work, "childcgi"))
            dsc = next(name for name in files if name.endswith(".dsc"))
            # As reprotest builds a .dsc it is given, but for the architecture: the unpacked tree is
            # named as the build's folder, so that it moves with the build path.
            build = (f'dpkg-source -x {dsc} "$(basename "$PWD")" && cd "$(basename "$PWD")" && '
                     f'dpkg-buildpackage --no-sign -b{" -a " + HOST if HOST else ""}')
            self.check(f"the .debs of {HOST or NATIVE}", work, build, "*.deb", " ".join(files))
        finally:
            shutil.rmtree(work, ignore_errors=True)


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, reprotest builds as another user through sudo")
class dist_test(reprotest_case):
    def test_every_file_in_dist_is_the_same_under_every_variation(self):
        os.makedirs(WORK, exist_ok=True)
        work = tempfile.mkdtemp(prefix="dist-", dir=WORK)
        try:
            # The working tree's files, committed, changed or new, as a clone would hold them, without git:
            # ./run package dates the packages as the changelog's last entry.
            tree = os.path.join(work, "childcgi")
            subprocess.run([os.path.join(SOURCE, "tools/copy_sources.sh"), tree], check=True)
            self.check("./run package, dist/*", tree, "./run package", "dist/*")
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
