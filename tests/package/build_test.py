#!/usr/bin/env python3
"""./run package's builds, which the other package tests check: everything built twice, from clean
copies of the sources in two folders whose paths differ in length and whose files carry other dates
(half the second's older than the changelog's last entry), on two kinds of file system, in two time
zones and, as root, as two users; then the programs, the packages and every file in dist/ found
byte-identical, and cmake --install's program stripped. The first build stays in CHILDCGI_PACKAGES
for the others (artifacts.py names its files); the second is removed.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from artifacts import DBGSYMS, DEBS, FIRST_BUILD, SOURCE, SOURCES, WORK, ZIPS, run, sha256

# What two builds must agree on, byte for byte: the programs users run, and the packages.
OUTPUTS = ["build/native/childcgi", "build/win32/childcgi.exe", "build/win64/childcgi.exe", *DEBS.values(), *ZIPS,
           *DBGSYMS, *SOURCES]


def file_system(path):
    return run(["stat", "-f", "-c", "%T", path]).strip()


def other_file_system(path):
    """A folder for temporary files on another file system than PATH's: a tmpfs (Debian mounts one on
    /dev/shm, and from 13 on /tmp) for a build on the disk, the disk (/var/tmp) for one on a tmpfs."""
    for folder in ("/dev/shm", "/tmp", "/var/tmp"):
        if os.path.isdir(folder) and (file_system(folder) == "tmpfs") != (file_system(path) == "tmpfs"):
            return folder
    raise RuntimeError(f"no folder for the second build on another file system than {path}'s")


def date_as_an_older_checkout(folder):
    """Dates every other file of FOLDER a day before the changelog's last entry, as in a checkout made
    before it was written: dpkg-source clamps a date newer than the entry's to it, and leaves an older
    one in the source package, so only ./run package's own dating of its copy keeps these out."""
    entry = int(run(["dpkg-parsechangelog", "-l", os.path.join(folder, "debian/changelog"), "-STimestamp"]))
    paths = sorted(os.path.join(top, name) for top, _, names in os.walk(folder) for name in names)
    for path in paths[::2]:
        os.utime(path, (entry - 86400, entry - 86400), follow_symlinks=False)
    print(f"{len(paths[::2])} of the second copy's {len(paths)} files dated {entry - 86400}", flush=True)


class build_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        # The second build may run as another user, who must reach its folder wherever this tree is. It
        # runs on another kind of file system than the first, so that a folder lists its files in
        # another order: tmpfs lists the newest first, ext4 in the order of its names' hashes.
        cls.second_root = tempfile.mkdtemp(prefix="childcgi-second-build-", dir=other_file_system(WORK))
        os.chmod(cls.second_root, 0o755)
        print(f"first build on {file_system(WORK)}, second on {file_system(cls.second_root)}", flush=True)
        cls.builds = [FIRST_BUILD, os.path.join(cls.second_root, "in-a-folder-with-a-much-longer-path")]
        epoch = run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"]).strip()
        print(f"building the working tree of {os.path.abspath(SOURCE)} twice, dated {epoch}", flush=True)
        # What a clone of the working tree would hold. The first copy's files are dated now, as in a fresh
        # clone, the second's keep the working tree's dates, every other one older than the changelog's
        # last entry. The second build runs in another time zone and, when we are root, as another user.
        builders = [["env", "TZ=UTC"], ["env", "TZ=Pacific/Chatham"]]
        if os.geteuid() == 0:
            builders[1] = ["runuser", "-u", "nobody", "--"] + builders[1]
        for folder, builder, dates in zip(cls.builds, builders, [["--now"], []]):
            run([os.path.join(SOURCE, "tools/copy_sources.sh"), *dates, folder])
            if not dates:
                date_as_an_older_checkout(folder)
            if builder[0] == "runuser":
                subprocess.run(["chown", "-R", "nobody:", folder], check=True)
            result = subprocess.run(builder + ["./run", "package"], cwd=folder, capture_output=True, text=True,
                                    env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, HOME=folder))
            if result.returncode != 0:
                raise RuntimeError(f"./run package in {folder} failed:\n{result.stdout}{result.stderr}")
        # The tarball test holds its files' dates against it.
        with open(os.path.join(WORK, "source_date_epoch"), "w") as f:
            f.write(epoch + "\n")

    @classmethod
    def tearDownClass(cls):
        # The first build stays for the other tests; the second was only to compare with.
        shutil.rmtree(cls.second_root, ignore_errors=True)

    def test_two_builds_in_two_folders_give_the_same_bytes(self):
        sums = [[sha256(os.path.join(folder, name)) for folder in self.builds] for name in OUTPUTS]
        print("\n".join(f"{a}  {b}  {name}" for name, (a, b) in zip(OUTPUTS, sums)))
        self.assertEqual([name for name, (a, b) in zip(OUTPUTS, sums) if a != b], [])

    def test_every_file_in_dist_is_the_same_in_both_builds(self):
        names = [sorted(os.path.relpath(os.path.join(folder, name), os.path.join(build, "dist"))
                        for folder, _, files in os.walk(os.path.join(build, "dist")) for name in files)
                 for build in self.builds]
        self.assertEqual(names[0], names[1])
        for name in names[0]:
            sums = [sha256(os.path.join(folder, "dist", name)) for folder in self.builds]
            print(f"{sums[0]}  {sums[1]}  dist/{name}")
            self.assertEqual(sums[0], sums[1], name)
        # SHA256SUMS lists every other file of the release, with its sum: all in dist/ but the repositories
        # (which carry sums of their own), the files that add them and the .changes (which does too).
        with open(os.path.join(FIRST_BUILD, "dist/SHA256SUMS")) as f:
            listed = dict(reversed(line.split("  ", 1)) for line in f.read().splitlines())
        published = {"SHA256SUMS", "childcgi.sources", "childcgi.repo", SOURCES[0].removeprefix("dist/").replace(
            ".dsc", "_source.changes")}
        self.assertEqual(listed, {name: sha256(os.path.join(FIRST_BUILD, f"dist/{name}"))
                                  for name in names[0] if "/" not in name and name not in published})

    def test_cmake_install_gives_a_stripped_program_in_a_cgi_folder(self):
        prefix = os.path.join(WORK, "installed")
        run(["cmake", "--install", os.path.join(FIRST_BUILD, "build/native"), "--prefix", prefix])
        program = os.path.join(prefix, "lib/cgi-bin/childcgi")
        self.assertNotIn(".symtab", run(["readelf", "-S", program]))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share/man/man8/childcgi.8")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
