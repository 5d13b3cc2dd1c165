#!/usr/bin/env python3
"""The Windows zips of ./run package's first build (build_test.py): each holding its program, for its
machine, and its texts with Windows line ends, and the notices of what the program's link took.
"""
import os
import unittest
import zipfile

import artifacts
from artifacts import SOURCE, VERSION, ZIPS, copyright_of, run


def owner(path):
    return run(["dpkg-query", "-S", os.path.realpath(path)]).split(": ")[0]


class zip_test(artifacts.artifact_test):
    def test_each_zip_holds_its_program_and_its_texts_with_windows_line_ends(self):
        for zip_path, windows in ZIPS.items():
            folder = os.path.basename(zip_path).removesuffix(".zip")
            names = [f"{folder}/{name}" for name in ("LICENSE.txt", "README.txt", "childcgi.exe", "childcgi.cdx.json")]
            with self.subTest(zip_path), zipfile.ZipFile(self.path(zip_path)) as archive:
                print("\n".join(f"{entry.file_size:>8}  {entry.filename}" for entry in archive.infolist()))
                self.assertEqual(sorted(archive.namelist()), sorted(names + [f"{folder}/NOTICES.txt"]))
                archive.extract(names[2], self.scratch)
                print(run([os.path.join(SOURCE, "tests/win32/check_executable.sh"), os.path.join(self.scratch, names[2]),
                           windows]), end="")
                for name in names[:2]:
                    text = archive.read(name)
                    self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
                readme = archive.read(names[1])
                self.assertIn(f"childcgi {VERSION} for Windows".encode(), readme)
                # It names its own zip for the check of the download, and its own kind of program.
                self.assertIn(os.path.basename(zip_path).encode(), readme)
                self.assertIn(f"{windows.removeprefix('win')}-bit".encode(), readme)
                self.assertIn(b"MIT License", archive.read(names[0]))

    def test_each_zip_carries_the_notices_of_what_its_program_s_link_took(self):
        # What each link takes and where it comes from, as the toolchain says: mingw-w64's start-up
        # code and gcc's libgcc.
        for zip_path, windows in ZIPS.items():
            # The compiler the Windows build used, as its CMake cache names it.
            with open(self.path(f"build/{windows}/CMakeCache.txt")) as f:
                compiler = [line.split("=", 1)[1] for line in f.read().splitlines()
                            if line.startswith("CMAKE_CXX_COMPILER:")][0]
            runtime = owner(run([compiler, "-print-file-name=crt2.o"]).strip())
            libgcc = owner(run([compiler, "-print-libgcc-file-name"]).strip())
            with self.subTest(zip_path), zipfile.ZipFile(self.path(zip_path)) as archive:
                folder = os.path.basename(zip_path).removesuffix(".zip")
                text = archive.read(f"{folder}/NOTICES.txt")
                print(f"{os.path.basename(zip_path)}: NOTICES.txt:\n" + text.decode().split("\r\n\r\n")[1])
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
                text = text.replace(b"\r\n", b"\n")
                for package in (runtime, libgcc):
                    version = run(["dpkg-query", "-W", "-f=${Version}", package])
                    self.assertIn(f"\n{package} {version} (source ".encode(), text)
                    self.assertIn(copyright_of(package), text)
                self.assertIn(b"GCC RUNTIME LIBRARY EXCEPTION", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
