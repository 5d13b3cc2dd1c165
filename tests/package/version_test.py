#!/usr/bin/env python3
"""The release's version, written once in debian/changelog: tools/version.sh, its one reader, on the
forms Debian allows (reader_test, with no build); and every file of ./run package's first build named
by it and carrying it, in each format's own field (artifacts_test). package.bumped.* runs the second on
a tree cut as a new release by one changelog entry (bumped_build_test.py).
"""
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

import artifacts
from artifacts import DEBS, EPOCH, NAMES, SOURCE, SOURCES, VERSION, ZIPS, cut_release, rpm_contents, run

TOOLS = os.path.join(SOURCE, "tools")


def reader(tree, field):
    return run([os.path.join(tree, "tools/version.sh"), field]).rstrip("\n")


class reader_test(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="childcgi-version-")
        self.addCleanup(shutil.rmtree, self.tree)

    def test_each_form_debian_allows_gives_the_names_and_the_rpm_s_fields(self):
        # A version as the new entry has it: the release's (file names, RPM Version), the epoch (RPM's
        # Epoch), and the RPM %changelog's header for it.
        cases = [("1.1", "1.1", "", "1.1-1"), ("1.1~rc1", "1.1~rc1", "", "1.1~rc1-1"),
                 ("1.1+ds1", "1.1+ds1", "", "1.1+ds1-1"), ("1:1.1", "1.1", "1", "1:1.1-1"),
                 ("2:1.1~rc1+ds1", "1.1~rc1+ds1", "2", "2:1.1~rc1+ds1-1")]
        os.makedirs(os.path.join(self.tree, "tools"))
        shutil.copy(os.path.join(TOOLS, "version.sh"), os.path.join(self.tree, "tools"))
        for version, release, epoch, rpm in cases:
            with self.subTest(version):
                os.makedirs(os.path.join(self.tree, "debian"), exist_ok=True)
                shutil.copy(os.path.join(SOURCE, "debian/changelog"), os.path.join(self.tree, "debian"))
                self.assertEqual(reader(self.tree, "rpm-changelog"), "",
                                 "the first package's is rpm/childcgi.spec's own")
                cut_release(self.tree, version, ["A release at 100% of its tests, with\na second line.", "Another."])
                day = run(["date", "-u", "-d", reader(self.tree, "date"), "+%a %b %d %Y"]).strip()
                self.assertEqual((reader(self.tree, "release"), reader(self.tree, "epoch")), (release, epoch))
                self.assertEqual(reader(self.tree, "rpm-changelog"),
                                 f"* {day} childcgi developers <childcgi@example.org> - {rpm}\n"
                                 "- A release at 100%% of its tests, with\n  a second line.\n- Another.")

    def test_cmake_configures_a_tilde_version_into_the_manual_page(self):
        run([os.path.join(TOOLS, "copy_sources.sh"), self.tree])
        cut_release(self.tree, "1.1~rc1", ["A release candidate."])
        result = subprocess.run(["cmake", "-S", self.tree, "-B", os.path.join(self.tree, "build"), "-G", "Ninja",
                                 "-DBUILD_TESTING=OFF"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(os.path.join(self.tree, "build/childcgi.8")) as f:
            title = f.read().splitlines()[1]
        self.assertEqual(title, f'.TH CHILDCGI 8 {reader(self.tree, "date")} "childcgi 1.1~rc1" "System Manager\'s Manual"')


class artifacts_test(artifacts.artifact_test):
    # Debian's version, which its own file names give without the epoch; RPM's epoch, version and release.
    DEBIAN = f"{EPOCH}:{VERSION}" if EPOCH else VERSION
    RPM = f"{EPOCH}:{VERSION}-1" if EPOCH else f"{VERSION}-1"

    def test_every_file_in_dist_is_named_by_the_release_s_version(self):
        names = sorted(os.listdir(self.path("dist")))
        print("\n".join(names))
        # Those named by a version: the others (SHA256SUMS) are named by what they are.
        versioned = [name for name in names if re.match(r"childcgi[_-][0-9]", name) and not name.endswith(".cdx.json")]
        expected = {os.path.basename(name) for name in [*SOURCES, *DEBS.values(), *ZIPS]}
        expected |= {f"childcgi-{VERSION}-linux-{NAMES[architecture]}.tar.gz" for architecture in DEBS}
        expected |= {f"childcgi-{VERSION}-1.{NAMES[architecture]}.rpm" for architecture in DEBS
                     if artifacts.architectures.table()[architecture]["rpm"]}
        self.assertLessEqual(expected, set(versioned))
        for name in versioned:
            self.assertTrue(name.startswith((f"childcgi_{VERSION}_", f"childcgi_{VERSION}.", f"childcgi-{VERSION}-")),
                            name)

    def test_each_format_s_own_field_carries_the_version(self):
        fields = {}
        for deb in DEBS.values():
            fields[deb] = run(["dpkg-deb", "-f", self.path(deb), "Version"]).strip()
        with open(self.path(SOURCES[0])) as f:
            fields[SOURCES[0]] = [line.split(": ", 1)[1] for line in f.read().splitlines()
                                  if line.startswith("Version: ")][0]
        newest = {}
        for rpm in sorted(glob.glob(self.path("dist/*.rpm"))):
            fields[rpm] = run(["rpm", "-qp", "--qf", "%|EPOCH?{%{EPOCH}:}|%{VERSION}-%{RELEASE}", rpm])
            # The newest %changelog entry is this release's, as rpmlint holds it against the package's.
            newest[rpm] = run(["rpm", "-qp", "--changelog", rpm]).split("\n\n")[0]
        print("\n".join(f"{os.path.basename(name)}: {value}" for name, value in fields.items()))
        print("\n".join(sorted(set(newest.values()))))
        self.assertEqual({value for name, value in fields.items() if not name.endswith(".rpm")}, {self.DEBIAN}, fields)
        self.assertEqual({value for name, value in fields.items() if name.endswith(".rpm")}, {self.RPM}, fields)
        self.assertEqual(len(set(newest.values())), 1)
        for entry in newest.values():
            self.assertTrue(entry.splitlines()[0].endswith(f" - {self.RPM}"), entry)
        for artifact in sorted(glob.glob(self.path("dist/*.cdx.json"))):
            with self.subTest(os.path.basename(artifact)), open(artifact) as f:
                bom = json.load(f)
            programs = [component for component in bom["components"] if component["name"] == "childcgi"]
            self.assertEqual({component["version"] for component in [bom["metadata"]["component"], *programs]},
                             {VERSION})

    def test_the_manual_page_of_every_package_names_the_version_and_the_changelog_s_date(self):
        title = f'.TH CHILDCGI 8 {reader(SOURCE, "date")} "childcgi {VERSION}" "System Manager\'s Manual"'
        pages = {}
        for architecture, deb in DEBS.items():
            with gzip.open(os.path.join(self.unpacked_deb(architecture), "usr/share/man/man8/childcgi.8.gz")) as f:
                pages[deb] = f.read()
        for rpm in sorted(glob.glob(self.path("dist/*.rpm"))):
            unpacked = rpm_contents(rpm, os.path.join(self.scratch, "rpms", os.path.basename(rpm)))
            with gzip.open(os.path.join(unpacked, "usr/share/man/man8/childcgi.8.gz")) as f:
                pages[rpm] = f.read()
        for tarball in sorted(glob.glob(self.path("dist/*.tar.gz"))):
            folder = os.path.basename(tarball).removesuffix(".tar.gz")
            with tarfile.open(tarball) as archive:
                pages[tarball] = archive.extractfile(f"{folder}/childcgi.8").read()
        print(title)
        self.assertEqual({page.decode().splitlines()[1] for page in pages.values()}, {title})
        # The .debs' and the tarballs' page is Debian's layout of the manual, the RPMs' is the RPM's.
        with open(os.path.join(SOURCE, "docs/childcgi.8.md"), "rb") as f:
            manual = f.read()
        layouts = {layout: subprocess.run([os.path.join(SOURCE, "cmake/manual.sh"), layout, VERSION, reader(SOURCE, "date")],
                                          input=manual, capture_output=True, check=True).stdout
                   for layout in ("debian", "rpm")}
        for artifact, page in pages.items():
            self.assertEqual(page, layouts["rpm" if artifact.endswith(".rpm") else "debian"], artifact)

    def test_each_zip_s_readme_names_the_version_and_the_zip(self):
        for zip_path in ZIPS:
            folder = os.path.basename(zip_path).removesuffix(".zip")
            with zipfile.ZipFile(self.path(zip_path)) as archive:
                readme = archive.read(f"{folder}/README.txt").decode()
            self.assertEqual(readme.splitlines()[0], f"childcgi {VERSION} for Windows")
            self.assertIn(f"{folder}.zip", readme)


if __name__ == "__main__":
    unittest.main(verbosity=2)
