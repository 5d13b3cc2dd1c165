#!/usr/bin/env python3
"""The Debian package and the Windows zips, as ./run package builds them.

build_test builds everything twice, from clean copies of the sources in two folders whose paths differ
in length, and finds the programs and packages byte-identical, lintian content, each package holding
its files and a static program for its architecture, the amd64 package's program passing the
black-box tests (CHILDCGI_BLACKBOX names them) and every other one answering as it does, under
qemu-user. debian_apache_test installs the amd64 package on this machine, reaches it through Debian's
Apache set up as the README says, and purges it again; it changes the machine, so it runs as root only.
autopkgtest_test runs the package's own test (debian/tests) with autopkgtest in a virtual machine of
one Debian release (CHILDCGI_RELEASE), made by mmdebstrap and kept in CHILDCGI_CHROOTS.

CHILDCGI_SOURCE names the sources, CHILDCGI_PACKAGES the folder the builds go to, CHILDCGI_QEMU the
other architectures and their qemu-user.
"""
import glob
import hashlib
import http.client
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import web_servers  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
import release_chroot  # noqa: E402

SOURCE = os.environ.get("CHILDCGI_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
WORK = os.environ.get("CHILDCGI_PACKAGES", "/tmp/childcgi-packages")
CHROOTS = os.environ.get("CHILDCGI_CHROOTS", os.path.join(SOURCE, "build", "chroots"))
FIRST_BUILD = os.path.join(WORK, "a")
VERSION = "1.0"
# The build machine's package first, then the cross-built ones, with the qemu-user that runs each:
# CHILDCGI_QEMU is "ARCH:QEMU,..." for the architectures ./run builds.
QEMU = {"amd64": []} | {architecture: [qemu] for architecture, qemu in
                        (entry.split(":", 1) for entry in os.environ.get("CHILDCGI_QEMU", "").split(",") if entry)}
DEBS = {architecture: f"dist/childcgi_{VERSION}_{architecture}.deb" for architecture in QEMU}
DBGSYMS = [f"build/package/childcgi-dbgsym_{VERSION}_{architecture}.deb" for architecture in QEMU]
DEB = DEBS["amd64"]
# The source package: its .dsc and the tarball of the sources it names.
SOURCES = [f"dist/childcgi_{VERSION}.dsc", f"dist/childcgi_{VERSION}.tar.xz"]
# Each Windows zip, and the machine check_executable.sh expects of its program.
ZIPS = {f"dist/childcgi-{VERSION}-win32.zip": "i386", f"dist/childcgi-{VERSION}-win64.zip": "x86-64"}
# What two builds must agree on, byte for byte: the programs users run, and the packages.
OUTPUTS = ["build/native/childcgi", "build/win32/childcgi.exe", "build/win64/childcgi.exe", *DEBS.values(), *ZIPS,
           *DBGSYMS, *SOURCES]
DEB_FILES = ["./usr/lib/cgi-bin/childcgi", "./usr/share/doc/childcgi/README.md.gz",
             "./usr/share/doc/childcgi/changelog.gz", "./usr/share/doc/childcgi/copyright",
             "./usr/share/lintian/overrides/childcgi", "./usr/share/man/man8/childcgi.8.gz"]


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class build_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        # The second build may run as another user, who must reach its folder wherever this tree is.
        cls.second_root = tempfile.mkdtemp(prefix="childcgi-second-build-")
        os.chmod(cls.second_root, 0o755)
        cls.builds = [FIRST_BUILD, os.path.join(cls.second_root, "in-a-folder-with-a-much-longer-path")]
        # The files of the working tree, committed, changed or new: what a clone of them would hold.
        files = run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
        epoch = run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"]).strip()
        print(f"building the working tree of {os.path.abspath(SOURCE)} twice, dated {epoch}", flush=True)
        # The first copy's files are dated now, as in a fresh clone, the second's keep the working tree's
        # dates. The second build runs in another time zone and, when we are root, as another user.
        builders = [["env", "TZ=UTC"], ["env", "TZ=Pacific/Chatham"]]
        if os.geteuid() == 0:
            builders[1] = ["runuser", "-u", "nobody", "--"] + builders[1]
        for folder, builder, dates in zip(cls.builds, builders, ["--touch", ""]):
            os.makedirs(folder)
            subprocess.run(f"tar -c --null -T - | tar -x {dates} -C '{folder}'", shell=True, check=True,
                           cwd=SOURCE, input=files.encode())
            if builder[0] == "runuser":
                subprocess.run(["chown", "-R", "nobody:", folder], check=True)
            result = subprocess.run(builder + ["./run", "package"], cwd=folder, capture_output=True, text=True,
                                    env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, HOME=folder))
            if result.returncode != 0:
                raise RuntimeError(f"./run package in {folder} failed:\n{result.stdout}{result.stderr}")
        cls.first = FIRST_BUILD

    @classmethod
    def tearDownClass(cls):
        # The first build stays for the install test; the second was only to compare with.
        shutil.rmtree(cls.second_root, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.first, name)

    def test_two_builds_in_two_folders_give_the_same_bytes(self):
        sums = [[sha256(os.path.join(folder, name)) for folder in self.builds] for name in OUTPUTS]
        print("\n".join(f"{a}  {b}  {name}" for name, (a, b) in zip(OUTPUTS, sums)))
        for name, (a, b) in zip(OUTPUTS, sums):
            self.assertEqual(a, b, name)

    def test_lintian_finds_no_error_and_no_warning(self):
        packages = [self.path(name) for name in [*DEBS.values(), *DBGSYMS, SOURCES[0]]]
        result = subprocess.run(["lintian", "--fail-on", "error,warning", *packages], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Each override, with the reason written beside it.
        overrides = subprocess.run(["lintian", "--show-overrides", *packages], capture_output=True, text=True)
        print(overrides.stdout, end="")

    def test_a_rebuild_from_the_source_package_gives_the_same_debs(self):
        # What anyone given the .dsc does, with no git and no ./run: dpkg-source -x, dpkg-buildpackage -b.
        rebuild = os.path.join(WORK, "rebuild")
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

    def test_each_deb_holds_the_program_its_manual_and_its_documents(self):
        for architecture, deb in DEBS.items():
            with self.subTest(architecture):
                listing = run(["dpkg-deb", "-c", self.path(deb)]).splitlines()
                program = [line for line in listing if "/cgi-bin/childcgi" in line][0]
                print("\n".join(listing) if architecture == "amd64" else f"{os.path.basename(deb)}: {program}")
                files = sorted(line.split()[-1] for line in listing if not line.startswith("d"))
                self.assertEqual(files, DEB_FILES)
                self.assertIn("-rwxr-xr-x root/root", program)
                self.assertEqual(run(["dpkg-deb", "-f", self.path(deb), "Architecture"]).strip(), architecture)
                # Installing it runs nothing of its own, so it starts and restarts no service.
                control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", self.path(deb)], check=True,
                                         capture_output=True)
                with tarfile.open(fileobj=io.BytesIO(control.stdout)) as members:
                    self.assertEqual(sorted(members.getnames()), [".", "./control", "./md5sums"])

    def test_each_deb_holds_a_static_program_for_its_architecture_that_answers_as_amd64_does(self):
        # One request with a body and arguments that need escaping, run the same way for each.
        request = {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": "5", "QUERY_STRING": "a=b&c", "SCRIPT_NAME": "/cgi-bin/x"}
        pages = {}
        for architecture, deb in DEBS.items():
            with self.subTest(architecture):
                unpacked = os.path.join(WORK, "programs", architecture)
                os.makedirs(unpacked)
                run(["dpkg-deb", "-x", self.path(deb), unpacked])
                program = "usr/lib/cgi-bin/childcgi"
                print(run([os.path.join(SOURCE, "tests/check_static.sh"), os.path.join(unpacked, program),
                           architecture]).splitlines()[0])
                answer = subprocess.run(QEMU[architecture] + [program, "--one", "<two>"], cwd=unpacked, env=request,
                                        input=b"hello", capture_output=True, timeout=60)
                self.assertEqual((answer.returncode, answer.stderr), (0, b""))
                pages[architecture] = answer.stdout
                self.assertIn(b"CONTENT_LENGTH = 5<BR>", answer.stdout)
                self.assertEqual(answer.stdout, pages["amd64"])

    def test_each_zip_holds_its_program_and_its_texts_with_windows_line_ends(self):
        for zip_path, machine in ZIPS.items():
            folder = os.path.basename(zip_path).removesuffix(".zip")
            names = [f"{folder}/{name}" for name in ("LICENSE.txt", "README.txt", "childcgi.exe")]
            with self.subTest(zip_path), zipfile.ZipFile(self.path(zip_path)) as archive:
                print("\n".join(f"{entry.file_size:>8}  {entry.filename}" for entry in archive.infolist()))
                self.assertEqual(sorted(archive.namelist()), names)
                archive.extract(names[2], WORK)
                print(run([os.path.join(SOURCE, "tests/win32/check_executable.sh"), os.path.join(WORK, names[2]),
                           machine]), end="")
                for name in names[:2]:
                    text = archive.read(name)
                    self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
                readme = archive.read(names[1])
                self.assertIn(f"childcgi {VERSION} for Windows".encode(), readme)
                # It names its own zip for the check of the download, and its own kind of program.
                self.assertIn(os.path.basename(zip_path).encode(), readme)
                self.assertIn(b"32-bit" if machine == "i386" else b"64-bit", readme)
                self.assertIn(b"MIT License", archive.read(names[0]))

    def test_the_packaged_program_passes_the_black_box_tests(self):
        # Debian's build flags make another program than the native preset's: it must behave the same.
        unpacked = os.path.join(WORK, "unpacked")
        run(["dpkg-deb", "-x", self.path(DEB), unpacked])
        program = os.path.join(unpacked, "usr/lib/cgi-bin/childcgi")
        result = subprocess.run([os.environ["CHILDCGI_BLACKBOX"], "--gtest_filter=page.*:output.*:faults.*:body.*:parents.*"],
                                capture_output=True, text=True, env=dict(os.environ, CHILDCGI_PROGRAM=program))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        print(result.stdout.splitlines()[-1])

    def test_cmake_install_gives_a_stripped_program_in_a_cgi_folder(self):
        prefix = os.path.join(WORK, "installed")
        run(["cmake", "--install", self.path("build/native"), "--prefix", prefix])
        program = os.path.join(prefix, "lib/cgi-bin/childcgi")
        self.assertNotIn(".symtab", run(["readelf", "-S", program]))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share/man/man8/childcgi.8")))


def apache_state():
    """The modules enabled in the machine's Apache, and a2enmod's records of who enabled which."""
    return {os.path.join(folder, name) for top in ("/etc/apache2/mods-enabled", "/var/lib/apache2/module")
            for folder, _, names in os.walk(top) for name in names}


def restore_apache_state(before):
    """Undoes a2enmod cgi: disables the module it enabled, and puts its records back as they were."""
    module = "/etc/apache2/mods-enabled/cgid.load"
    if module not in before and os.path.exists(module):
        run(["a2dismod", "-q", "cgid"])
    after = apache_state()
    for path in after - before:
        if path.startswith("/var/lib/apache2/"):
            os.remove(path)
    for path in before - after:
        if path.startswith("/var/lib/apache2/"):
            open(path, "a").close()


def package_installed():
    query = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "childcgi"], capture_output=True, text=True)
    return query.stdout.endswith(" installed")


def apt_get(*arguments, cwd=None):
    # Another apt-get may hold the lock for a while; no question is asked.
    return run(["apt-get", "-y", "-o", "DPkg::Lock::Timeout=300", *arguments], cwd=cwd,
               env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it installs a package on this machine")
class debian_apache_test(unittest.TestCase):
    def request(self, port, method, target, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            connection.request(method, target, body=body)
            response = connection.getresponse()
            return response.status, response.getheader("Content-Type", ""), response.read()
        finally:
            connection.close()

    def test_the_installed_package_answers_through_debian_apache_and_purges_clean(self):
        self.assertFalse(package_installed(), "childcgi is installed already: the test would purge it")
        before = apache_state()
        existed = {path: os.path.exists(path) for path in ("/usr/lib/cgi-bin", "/usr/share/doc/childcgi")}
        site = web_servers.site({})
        try:
            # The README's steps for Debian; the server is Debian's own configuration on a free port.
            apt_get("install", "./" + os.path.basename(DEB), cwd=os.path.join(FIRST_BUILD, "dist"))
            installed = run(["dpkg", "-L", "childcgi"]).split()
            print("dpkg -L childcgi:\n" + "\n".join(installed))
            run(["a2enmod", "cgi"])
            web_servers.apache(site, "/usr/lib/cgi-bin")
            status, kind, page = self.request(site.port, "GET", "/cgi-bin/childcgi?--help+me")
            print(f"GET /cgi-bin/childcgi?--help+me: {status} {kind}\n" + page.decode("latin-1"))
            self.assertEqual((status, kind.lower()), (200, "text/html"))
            for line in [b"<Title>Console Child Process CGI</Title>", b"SCRIPT_NAME = /cgi-bin/childcgi<BR>",
                         f"SERVER_PORT = {site.port}<BR>".encode(), b"xCommandLine[1] = --help<BR>",
                         b"xCommandLine[2] = me<BR>"]:
                self.assertIn(line, page)
            # mod_cgid writes the whole body before it reads the page.
            status, _, page = self.request(site.port, "POST", "/cgi-bin/childcgi", b"x" * (1 << 20))
            self.assertEqual(status, 200)
            self.assertIn(b"CONTENT_LENGTH = 1048576<BR>", page)
        finally:
            site.stop()
            restore_apache_state(before)
            apt_get("purge", "childcgi")
        left = [path for path in installed if os.path.lexists(path) and not os.path.isdir(path)]
        left += [path for path, was in existed.items() if not was and os.path.exists(path)]
        left += glob.glob("/var/lib/dpkg/info/childcgi.*")
        print("after apt-get purge childcgi, still there:", left or "nothing")
        self.assertEqual(left, [])
        self.assertFalse(package_installed())
        self.assertEqual(apache_state(), before)


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes a testbed with mmdebstrap")
class testbed_test(unittest.TestCase):
    def test_the_release_s_testbed_image_is_made_once_and_boots_from_its_own_kernel(self):
        # Made while the packages build, so that autopkgtest_test does not wait for it after them.
        started = time.monotonic()
        image, boot = release_chroot.testbed(CHROOTS, os.environ.get("CHILDCGI_RELEASE", "trixie"))
        print(f"{image} ready after {time.monotonic() - started:.0f} s; qemu {boot}")
        for path in [image, *boot.split()[1:4:2]]:
            self.assertGreater(os.path.getsize(path), 0, path)


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes a testbed with mmdebstrap")
class autopkgtest_test(unittest.TestCase):
    def test_the_package_passes_its_own_test_in_a_testbed_of_the_release(self):
        # A virtual machine of CHILDCGI_RELEASE under autopkgtest's qemu server, the one testbed that both
        # Debian 12's and 13's autopkgtest offer with isolation-container (a machine is more than a
        # container) that can be had here: the null, chroot, schroot and unshare servers offer none,
        # podman's cannot set the container's limits on this machine, and lxc's needs a bridge.
        started = time.monotonic()
        release = os.environ.get("CHILDCGI_RELEASE", "trixie")
        image, boot = release_chroot.testbed(CHROOTS, release)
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
