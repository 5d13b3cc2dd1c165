#!/usr/bin/env python3
"""cmake/link_notices.sh, which writes the notices of what the program's link took from other
packages, on small linker maps: each package named, its copyright file quoted, and a link of code
whose terms are unknown refused.
"""
import os
import subprocess
import tempfile
import unittest

from artifacts import NATIVE, SOURCE, copyright_of, run


class link_notices_test(unittest.TestCase):
    """cmake/link_notices.sh on small linker maps, laid out as GNU ld writes them."""

    def notices(self, mode, archive_members, objects):
        lines = ["Archive member included to satisfy reference by file (symbol)", ""]
        for member in archive_members:
            lines += [member, "                              CMakeFiles/childcgi.dir/src/main.cpp.o (printf)"]
        lines += ["", "Memory Configuration", "", "Linker script and memory map", ""]
        lines += [f"LOAD {path}" for path in objects] + ["LOAD CMakeFiles/childcgi.dir/src/main.cpp.o"]
        with tempfile.NamedTemporaryFile("w", suffix=".map") as link_map:
            link_map.write("\n".join(lines) + "\n")
            link_map.flush()
            return subprocess.run([os.path.join(SOURCE, "cmake/link_notices.sh"), mode, link_map.name],
                                  capture_output=True, text=True)

    def test_what_the_link_took_from_a_package_is_named_and_its_copyright_file_quoted(self):
        musl = f"musl-dev:{NATIVE}"
        files = run(["dpkg-query", "-L", musl]).split()
        libc, crt1 = [next(path for path in files if path.endswith(name)) for name in ("/libc.a", "/crt1.o")]
        version = run(["dpkg-query", "-W", "-f=${Version}", musl])
        # The linker names crt1.o by a path with .. in it, which dpkg does not know.
        crt1 = crt1.replace("/lib/", "/lib/../lib/", 1)
        result = self.notices("notices", [f"{libc}(printf.lo)", f"{libc}(fwrite.lo)"], [crt1])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"\n{musl} {version} (source musl {version}): crt1.o libc.a\n", result.stdout)
        self.assertIn(copyright_of(musl).decode(), result.stdout)
        result = self.notices("sources", [f"{libc}(printf.lo)"], [crt1])
        self.assertEqual((result.returncode, result.stdout), (0, f"musl (= {version})\n"))

    def test_a_link_of_code_whose_terms_are_unknown_stops_the_build(self):
        with tempfile.TemporaryDirectory() as folder:
            unowned = os.path.join(folder, "libvendor.a")
            open(unowned, "w").close()
            for members, objects, message in [([f"{unowned}(vendor.o)"], [], f"{unowned}, linked into the program, "
                                                                             "belongs to no Debian package"),
                                              ([], [os.path.join(folder, "crt0.o")], "belongs to no Debian package"),
                                              ([], [], "names no file from outside the build")]:
                for mode in ("notices", "sources"):
                    with self.subTest(members=members, objects=objects, mode=mode):
                        result = self.notices(mode, members, objects)
                        self.assertNotEqual(result.returncode, 0)
                        self.assertIn(message, result.stderr)
                        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
