#!/usr/bin/env python3
"""The .debs of ./run package's first build (build_test.py): lintian content with them and the source
package, each holding its files, its maintainer scripts and a static program for its architecture
that answers as the build machine's does (the others under qemu-user), the notices of what the
program's link took in its copyright file, and the build machine's program passing the black-box
tests (CHILDCGI_BLACKBOX names them).
"""
import io
import os
import subprocess
import tarfile
import unittest

import artifacts
from artifacts import DBGSYMS, DEB, DEBS, NATIVE, SOURCE, SOURCES, copyright_of, run

DEB_FILES = ["./etc/apache2/conf-available/childcgi.conf", "./etc/lighttpd/conf-available/20-childcgi.conf",
             "./usr/lib/cgi-bin/childcgi", "./usr/share/doc/childcgi/README.md.gz",
             "./usr/share/doc/childcgi/changelog.gz", "./usr/share/doc/childcgi/childcgi.cdx.json",
             "./usr/share/doc/childcgi/copyright",
             "./usr/share/lintian/overrides/childcgi", "./usr/share/man/man8/childcgi.8.gz"]


class deb_test(artifacts.artifact_test):
    def test_lintian_finds_no_error_and_no_warning(self):
        checked = [self.path(name) for name in [*DEBS.values(), *DBGSYMS, SOURCES[0]]]
        result = subprocess.run(["lintian", "--fail-on", "error,warning", *checked], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Each override, with the reason written beside it.
        overrides = subprocess.run(["lintian", "--show-overrides", *checked], capture_output=True, text=True)
        print(overrides.stdout, end="")

    def test_each_deb_holds_the_program_its_manual_and_its_documents(self):
        for architecture, deb in DEBS.items():
            with self.subTest(architecture):
                listing = run(["dpkg-deb", "-c", self.path(deb)]).splitlines()
                program = [line for line in listing if "/cgi-bin/childcgi" in line][0]
                print("\n".join(listing) if architecture == NATIVE else f"{os.path.basename(deb)}: {program}")
                files = sorted(line.split()[-1] for line in listing if not line.startswith("d"))
                self.assertEqual(files, DEB_FILES)
                self.assertIn("-rwxr-xr-x root/root", program)
                self.assertEqual(run(["dpkg-deb", "-f", self.path(deb), "Architecture"]).strip(), architecture)
                # Its maintainer scripts only hand its Apache configuration to Apache's own helper, which
                # enables and disables it, and reloads Apache only when it runs; for lighttpd, which has no
                # such helper, the postinst asks lighttpd's init script for the force-reload that a newly
                # enabled conf needs, through invoke-rc.d. Beyond that they start, restart and reload
                # nothing. Its triggers run the postinst again when Apache's helper or lighttpd's
                # lighty-enable-mod comes.
                control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", self.path(deb)], check=True,
                                         capture_output=True)
                with tarfile.open(fileobj=io.BytesIO(control.stdout)) as members:
                    self.assertEqual(sorted(members.getnames()), [".", "./conffiles", "./control", "./md5sums",
                                                                  "./postinst", "./postrm", "./prerm", "./triggers"])
                    scripts = {name: members.extractfile("./" + name).read().decode()
                               for name in ("conffiles", "triggers", "postinst", "prerm", "postrm")}
                self.assertEqual(scripts["conffiles"], "/etc/apache2/conf-available/childcgi.conf\n"
                                                       "/etc/lighttpd/conf-available/20-childcgi.conf\n")
                self.assertEqual(scripts["triggers"], "interest-noawait /usr/share/apache2/apache2-maintscript-helper\n"
                                                      "interest-noawait /usr/sbin/lighty-enable-mod\n")
                for name in ("postinst", "prerm", "postrm"):
                    if architecture == NATIVE:
                        print(f"{name}:\n{scripts[name]}", end="")
                    self.assertIn(". /usr/share/apache2/apache2-maintscript-helper", scripts[name])
                    self.assertIn("apache2_invoke " + ("enconf" if name == "postinst" else "disconf") + " $conf",
                                  scripts[name])
                    for command in ("systemctl", "service ", "apache2ctl", "a2enconf", "a2disconf"):
                        self.assertNotIn(command, scripts[name])
                    reloads = [line.split("||")[0].strip() for line in scripts[name].splitlines() if "invoke-rc.d" in line]
                    self.assertEqual(reloads, ["invoke-rc.d lighttpd force-reload"] if name == "postinst" else [])

    def test_each_deb_holds_a_static_program_for_its_architecture_that_answers_as_the_build_machine_s_does(self):
        pages = {}
        for architecture, deb in DEBS.items():
            with self.subTest(architecture):
                unpacked = os.path.join(self.scratch, "programs", architecture)
                os.makedirs(unpacked)
                run(["dpkg-deb", "-x", self.path(deb), unpacked])
                program = "usr/lib/cgi-bin/childcgi"
                print(run([os.path.join(SOURCE, "tests/check_static.sh"), os.path.join(unpacked, program),
                           architecture]).splitlines()[0])
                pages[architecture] = self.answer(architecture, program, unpacked)
                self.assertIn(b"CONTENT_LENGTH = 5<BR>", pages[architecture])
                self.assertEqual(pages[architecture], pages[NATIVE])

    def test_each_deb_carries_the_notices_of_what_its_program_s_link_took(self):
        # What each link takes and where it comes from, as the toolchain says: musl's C library.
        for architecture in DEBS:
            musl = f"musl-dev:{architecture}"
            version = run(["dpkg-query", "-W", "-f=${Version}", musl])
            with self.subTest(architecture):
                notice = self.deb_notices(architecture)
                self.assertIn(f"{musl} {version} (source musl {version}): ".encode(), notice)
                self.assertIn(copyright_of(musl), notice)
                self.assertIn(b"Permission is hereby granted", notice)
                field = run(["dpkg-deb", "-f", self.path(DEBS[architecture]), "Static-Built-Using"])
                print(f"{os.path.basename(DEBS[architecture])}: Static-Built-Using: {field.strip()}")
                self.assertIn(f"musl (= {version})", field)

    def test_the_packaged_program_passes_the_black_box_tests(self):
        # Debian's build flags make another program than the native preset's: it must behave the same.
        unpacked = os.path.join(self.scratch, "unpacked")
        run(["dpkg-deb", "-x", self.path(DEB), unpacked])
        program = os.path.join(unpacked, "usr/lib/cgi-bin/childcgi")
        result = subprocess.run([os.environ["CHILDCGI_BLACKBOX"], "--gtest_filter=page.*:output.*:faults.*:body.*:parents.*"],
                                capture_output=True, text=True, env=dict(os.environ, CHILDCGI_PROGRAM=program))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        print(result.stdout.splitlines()[-1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
