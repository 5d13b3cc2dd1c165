#!/usr/bin/env python3
"""The package's own test (debian/tests), run by autopkgtest on the build machine's .deb of ./run
package's first build (build_test.py), in a virtual machine of one Debian release (CHILDCGI_DEBIAN_RELEASE,
else the newest under test), made by mmdebstrap and kept in CHILDCGI_CHROOTS. testbed_test makes the
machine's image, autopkgtest_test runs the test in it; both as root, as mmdebstrap needs.
"""
import os
import shutil
import subprocess
import time
import unittest

import debian_chroots
from artifacts import CHROOTS, DEB, FIRST_BUILD, WORK


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes a testbed with mmdebstrap")
class testbed_test(unittest.TestCase):
    def test_the_release_s_testbed_image_is_made_once_and_boots_from_its_own_kernel(self):
        # Made while the packages build, so that autopkgtest_test does not wait for it after them.
        started = time.monotonic()
        image, boot = debian_chroots.testbed(CHROOTS, debian_chroots.release())
        print(f"{image} ready after {time.monotonic() - started:.0f} s; qemu {boot}")
        for path in [image, *boot.split()[1:4:2]]:
            self.assertGreater(os.path.getsize(path), 0, path)


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes a testbed with mmdebstrap")
class autopkgtest_test(unittest.TestCase):
    def test_the_package_passes_its_own_test_in_a_testbed_of_the_release(self):
        # A virtual machine of CHILDCGI_DEBIAN_RELEASE under autopkgtest's qemu server, the one testbed that both
        # Debian 12's and 13's autopkgtest offer with isolation-container (a machine is more than a
        # container) that can be had here: the null, chroot, schroot and unshare servers offer none,
        # podman's cannot set the container's limits on this machine, and lxc's needs a bridge.
        started = time.monotonic()
        release = debian_chroots.release()
        image, boot = debian_chroots.testbed(CHROOTS, release)
        print(f"{release}: testbed {image} ready after {time.monotonic() - started:.0f} s", flush=True)
        tree = os.path.join(FIRST_BUILD, "build/package/childcgi")
        output = os.path.join(WORK, f"autopkgtest-{release}")
        shutil.rmtree(output, ignore_errors=True)
        qemu = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qemu_tcg.sh")
        # Its package lists are those of the day it was made: apt-get update before the test's installs.
        result = subprocess.run(["autopkgtest", "--output-dir", output, "--setup-commands", "apt-get update -qq",
                                 os.path.join(FIRST_BUILD, DEB), tree + "/", "--", "qemu", "--cpus", "2",
                                 "--timeout-reboot", "600", "--qemu-command", qemu, "--qemu-options", boot, image],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1500)
        log = result.stdout + result.stderr
        # What the test itself wrote, between autopkgtest's brackets, and how the run went.
        with open(os.path.join(output, "log"), errors="replace") as f:
            lines = f.read().splitlines()
        start = next((n for n, line in enumerate(lines) if "test apache-cgi: [---" in line), len(lines))
        print("\n".join(line for line in lines[:4] + lines[start:] if "@@@@" not in line))
        print(f"{release}: {time.monotonic() - started:.0f} s in all")
        with open(os.path.join(output, "summary")) as f:
            summary = f.read()
        self.assertEqual(result.returncode, 0, log[-3000:])
        self.assertRegex(summary, r"^apache-cgi +PASS")


if __name__ == "__main__":
    unittest.main(verbosity=2)
