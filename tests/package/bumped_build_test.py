#!/usr/bin/env python3
"""A release cut as a maintainer cuts one: a copy of the sources whose only change is a new entry on top
of debian/changelog, with a version that has each form Debian allows and other formats do not (an
epoch, a ~ and a +), built by ./run package into CHILDCGI_PACKAGES/a. The package tests then run on it
as package.bumped.* (tests/package.cmake): lintian, rpmlint, the bills of materials, and the version
in every name and field (version_test.py).
"""
import os
import shutil
import subprocess
import unittest

from artifacts import FIRST_BUILD, SOURCE, WORK, cut_release, run

VERSION = "1:1.1~rc1+ds1"


class bumped_build_test(unittest.TestCase):
    def test_a_new_changelog_entry_alone_cuts_a_release(self):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        run([os.path.join(SOURCE, "tools/copy_sources.sh"), "--now", FIRST_BUILD])
        epoch = cut_release(FIRST_BUILD, VERSION, [
            "A release candidate of 1.1, with an epoch: a version in every form\nthat Debian allows."])
        print(f"cut {VERSION}, dated {epoch}, in {FIRST_BUILD}", flush=True)
        result = subprocess.run(["./run", "package"], cwd=FIRST_BUILD, capture_output=True, text=True,
                                env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), HOME=FIRST_BUILD))
        print(result.stdout, end="")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The tarball test holds its files' dates against it.
        with open(os.path.join(WORK, "source_date_epoch"), "w") as f:
            f.write(f"{epoch}\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
