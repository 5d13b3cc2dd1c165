#!/usr/bin/env python3
"""The source package of ./run package's first build (build_test.py): rebuilt from its .dsc alone, as
anyone given it would, into the same .debs, and listed in dist/SHA256SUMS with the rest. lintian
checks it with the .debs (deb_test.py).
"""
import os
import unittest

import artifacts
from artifacts import DBGSYMS, DEB, SOURCES, run, sha256


class source_package_test(artifacts.artifact_test):
    def test_a_rebuild_from_the_source_package_gives_the_same_debs(self):
        # What anyone given the .dsc does, with no git and no ./run: dpkg-source -x, dpkg-buildpackage -b.
        rebuild = os.path.join(self.scratch, "rebuild")
        os.makedirs(rebuild)
        print(run(["dpkg-source", "-x", self.path(SOURCES[0]), os.path.join(rebuild, "childcgi")]), end="")
        environment = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
        run(["dpkg-buildpackage", "-b", "-us", "-uc"], cwd=os.path.join(rebuild, "childcgi"), env=environment)
        for name in [DEB, DBGSYMS[0]]:
            with self.subTest(name):
                sums = sha256(self.path(name)), sha256(os.path.join(rebuild, os.path.basename(name)))
                print(f"{sums[0]}  {name}\n{sums[1]}  rebuilt from {os.path.basename(SOURCES[0])}")
                self.assertEqual(*sums)
        # ./run package lists the source package with the rest.
        with open(self.path("dist/SHA256SUMS")) as f:
            listed = [line.split()[-1] for line in f]
        self.assertLessEqual({os.path.basename(name) for name in SOURCES}, set(listed))


if __name__ == "__main__":
    unittest.main(verbosity=2)
