#!/usr/bin/env python3
"""The release tarballs of ./run package's first build (build_test.py): each one folder of root's
files dated SOURCE_DATE_EPOCH, gzip with no name or date of its own, whose program is a .deb's and
answers as it does, and whose NOTICES are that .deb's copyright file's.
"""
import glob
import os
import re
import tarfile
import unittest

import artifacts
from artifacts import DEBS, NAMES, NATIVE, VERSION, WORK

# What each release tarball holds, in its one folder.
TARBALL_FILES = ["LICENSE", "NOTICES", "README.md", "childcgi", "childcgi.8", "childcgi.cdx.json"]


def folded(text):
    """TEXT with each line of blanks alone made an empty one, as a copyright file's format has them."""
    return b"".join(b"\n" if not line.strip() else line for line in text.splitlines(True))


class tarball_test(artifacts.artifact_test):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The date the builds were given.
        with open(os.path.join(WORK, "source_date_epoch")) as f:
            cls.epoch = f.read().strip()

    def test_each_tarball_holds_one_folder_whose_program_answers_as_its_deb_s(self):
        for dist_path in sorted(glob.glob(self.path("dist/*.tar.gz"))):
            tarball = os.path.basename(dist_path)
            folder = tarball.removesuffix(".tar.gz")
            with self.subTest(tarball):
                self.assertRegex(folder, rf"^childcgi-{re.escape(VERSION)}-linux-[a-z0-9_]+$")
                with open(dist_path, "rb") as f:
                    header = f.read(10)
                # gzip -n: no file name (flag 0x08) and no date of its own.
                self.assertEqual((header[:3], header[3] & 0x08, header[4:8]), (b"\x1f\x8b\x08", 0, bytes(4)))
                with tarfile.open(dist_path) as archive:
                    members = archive.getmembers()
                    print(f"{tarball}:\n" + "\n".join(f"  {m.mode:04o} {m.uid}/{m.gid} {m.mtime} {m.size:>8} {m.name}"
                                                       for m in members))
                    names = [member.name for member in members]
                    self.assertEqual(names, [folder] + [f"{folder}/{name}" for name in TARBALL_FILES])
                    for member in members:
                        self.assertEqual((member.uid, member.gid, member.uname, member.gname, member.mtime),
                                         (0, 0, "", "", int(self.epoch)), member.name)
                        executable = member.isdir() or member.name.endswith("/childcgi")
                        self.assertEqual(member.mode, 0o755 if executable else 0o644, member.name)
                    unpacked = os.path.join(self.scratch, "tarballs")
                    archive.extractall(unpacked)
                program = os.path.join(unpacked, folder, "childcgi")
                # The program is the .deb's, byte for byte, which names its architecture.
                architecture = self.deb_architecture(program)
                page = self.answer(architecture, "./childcgi", os.path.dirname(program))
                native = os.path.join(self.unpacked_deb(NATIVE), "usr/lib/cgi-bin")
                self.assertIn(b"<Title>Console Child Process CGI</Title>", page)
                self.assertEqual(page, self.answer(NATIVE, "./childcgi", native))
                print(f"{tarball}: the {architecture} .deb's program, answers")
        # One for each architecture built, by its users' name, and no other.
        tarballs = sorted(os.path.basename(name) for name in glob.glob(self.path("dist/*.tar.gz")))
        self.assertEqual(tarballs, sorted(f"childcgi-{VERSION}-linux-{NAMES[architecture]}.tar.gz" for architecture in DEBS))

    def test_each_tarball_s_notices_are_its_deb_s(self):
        # The copyright file says it all the same, but for lines of blanks alone, which its format turns
        # into empty ones.
        for architecture, notices in self.tarball_notices().items():
            with self.subTest(architecture):
                self.assertEqual(folded(notices), self.deb_notices(architecture))


if __name__ == "__main__":
    unittest.main(verbosity=2)
