#!/usr/bin/env python3
"""The notices and the programs the same in every language.

The Linux program (against musl) and the win64 program are built from the sources in three languages:
the C locale's, French (LANGUAGE=fr, LC_ALL=fr_FR.UTF-8) and Japanese (ja, ja_JP.UTF-8), in which ld,
gcc and the rest speak their translations. Each build's program and notices must be the C build's,
byte for byte, and the notices must name what the link took from the C library and the compiler.

CHILDCGI_SOURCE names the sources, CHILDCGI_WORK the folder the builds go to.
"""
import os
import re
import shutil
import subprocess
import unittest

from artifacts import SOURCE

WORK = os.environ.get("CHILDCGI_WORK", "/tmp/childcgi-languages")
# Each language's environment: the C locale's first, which the others are held against.
LANGUAGES = {"C": {"LC_ALL": "C"},
             "fr": {"LANGUAGE": "fr", "LC_ALL": "fr_FR.UTF-8"},
             "ja": {"LANGUAGE": "ja", "LC_ALL": "ja_JP.UTF-8"}}
# Each build's toolchain file, the files compared, and what its notices must name.
BUILDS = {"linux": ("musl.cmake", ["childcgi", "NOTICES"], ["crti.o", "libc.a"]),
          "win64": ("mingw-x86_64.cmake", ["childcgi.exe", "NOTICES", "NOTICES.txt"],
                    ["libgcc.a", "libkernel32.a", "libmingw32.a", "libmingwex.a", "libmsvcrt.a"])}


def environment(language):
    """The machine's environment with no language of its own, then LANGUAGE's."""
    base = {name: value for name, value in os.environ.items() if name != "LANGUAGE" and not name.startswith("LC_")}
    return base | {"LANG": "C.UTF-8"} | LANGUAGES[language]


class locale_test(unittest.TestCase):
    def test_builds_in_three_languages_give_the_same_programs_and_notices(self):
        # The languages must be the machine's (locales-all), and ld must speak them (binutils-common's
        # translations): otherwise all three builds would be in English and prove nothing.
        english = subprocess.run(["ld", "--help"], env=environment("C"), capture_output=True, text=True).stdout
        for language in LANGUAGES:
            if language != "C":
                help_text = subprocess.run(["ld", "--help"], env=environment(language), capture_output=True,
                                           text=True).stdout
                print(f"ld --help in {language}: {help_text.splitlines()[1]}")
                self.assertNotEqual(help_text.splitlines()[1], english.splitlines()[1],
                                    f"ld speaks no {language}: its locale (locales-all) or binutils' translations are missing")
        shutil.rmtree(WORK, ignore_errors=True)
        for build, (toolchain, files, named) in BUILDS.items():
            outputs = {}
            for language in LANGUAGES:
                folder = os.path.join(WORK, f"{build}-{language}")
                for step in (["cmake", "-S", SOURCE, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                              f"-DCMAKE_TOOLCHAIN_FILE={os.path.abspath(SOURCE)}/cmake/{toolchain}",
                              "-DBUILD_TESTING=OFF"],
                             ["cmake", "--build", folder]):
                    result = subprocess.run(step, env=environment(language), capture_output=True, text=True)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                outputs[language] = {}
                for name in files:
                    with open(os.path.join(folder, name), "rb") as f:
                        outputs[language][name] = f.read()
            notices = outputs["C"]["NOTICES"].decode()
            # What came from which package: the lines before the first copyright file.
            print(f"== {build}, the notices' first lines in every language:\n" + notices.split("\n====")[0])
            for name in named:
                self.assertRegex(notices, rf"\): .*\b{re.escape(name)}\b", name)
            for language in LANGUAGES:
                for name in files:
                    with self.subTest(build=build, language=language, file=name):
                        self.assertEqual(outputs[language][name], outputs["C"][name])


if __name__ == "__main__":
    unittest.main(verbosity=2)
