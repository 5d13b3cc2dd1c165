#!/usr/bin/env python3
"""The Debian package and the Windows zips, as ./run package builds them.

build_test builds everything twice, from clean copies of the sources in two folders whose paths differ
in length, and finds the programs and packages byte-identical, lintian content, each package holding
its files and a static program for its architecture, the amd64 package's program passing the
black-box tests (CHILDCGI_BLACKBOX names them) and every other one answering as it does, under
qemu-user. debian_apache_test installs the amd64 package on this machine, reaches it through Debian's
Apache set up as the README says, from 127.0.0.1 and, refused by the package's conf, from a network
namespace of its own, and removes and purges it again; autopkgtest_test runs the package's own test
(debian/tests) with autopkgtest in a virtual machine of one Debian release (CHILDCGI_RELEASE), made
by mmdebstrap and kept in CHILDCGI_CHROOTS. debian_apache_test changes the machine, so it runs as root
only. build_test also finds every file in dist/ the same in both builds, each release tarball's
program answering, the RPMs passing rpmlint, and every package carrying the notices of what its
program's link took; rpm_install_test installs the x86_64 RPM with
rpm --root into a root of its own, runs it there and through httpd set up as Red Hat's, verifies and
erases it (as root, as rpm installs root's files).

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
# What each RPM installs, and what it needs besides rpm itself: httpd's folders, and itself (rpm's
# requirement for a package's %config file, which the package provides).
RPM_FILES = ["/etc/httpd/conf.d/childcgi.conf", "/usr/share/doc/childcgi", "/usr/share/doc/childcgi/README.md",
             "/usr/share/doc/childcgi/childcgi.cdx.json",
             "/usr/share/licenses/childcgi", "/usr/share/licenses/childcgi/LICENSE", "/usr/share/licenses/childcgi/NOTICES",
             "/usr/share/man/man8/childcgi.8.gz", "/var/www/cgi-bin/childcgi"]
RPM_REQUIRES = [f"config(childcgi) = {VERSION}-1", "httpd-filesystem"]
# What each release tarball holds, in its one folder.
TARBALL_FILES = ["LICENSE", "NOTICES", "README.md", "childcgi", "childcgi.8", "childcgi.cdx.json"]
DEB_FILES = ["./etc/apache2/conf-available/childcgi.conf", "./etc/lighttpd/conf-available/20-childcgi.conf",
             "./usr/lib/cgi-bin/childcgi", "./usr/share/doc/childcgi/README.md.gz",
             "./usr/share/doc/childcgi/changelog.gz", "./usr/share/doc/childcgi/childcgi.cdx.json",
             "./usr/share/doc/childcgi/copyright",
             "./usr/share/lintian/overrides/childcgi", "./usr/share/man/man8/childcgi.8.gz"]


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def file_system(path):
    return run(["stat", "-f", "-c", "%T", path]).strip()


def other_file_system(path):
    """A folder for temporary files on another file system than PATH's: a tmpfs (Debian mounts one on
    /dev/shm, and from 13 on /tmp) for a build on the disk, the disk (/var/tmp) for one on a tmpfs."""
    for folder in ("/dev/shm", "/tmp", "/var/tmp"):
        if os.path.isdir(folder) and (file_system(folder) == "tmpfs") != (file_system(path) == "tmpfs"):
            return folder
    raise RuntimeError(f"no folder for the second build on another file system than {path}'s")


def copyright_of(package):
    """The copyright file a Debian package of this machine installs, as bytes."""
    docs = [line for line in run(["dpkg-query", "-L", package]).splitlines()
            if line.startswith("/usr/share/doc/") and line.endswith("/copyright") and line.count("/") == 5]
    with open(docs[0] if docs else f"/usr/share/doc/{package.split(':')[0]}/copyright", "rb") as f:
        return f.read()


def owner(path):
    return run(["dpkg-query", "-S", os.path.realpath(path)]).split(": ")[0]



def rpm_contents(rpm, folder):
    """Unpacks an RPM's files into FOLDER (once), as rpm would install them there."""
    if os.path.isdir(folder):
        return folder
    os.makedirs(folder)
    subprocess.run(f"rpm2cpio '{rpm}' | cpio -idm --quiet --no-absolute-filenames", shell=True, check=True, cwd=folder)
    return folder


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
        # clone, the second's keep the working tree's dates. The second build runs in another time zone
        # and, when we are root, as another user.
        builders = [["env", "TZ=UTC"], ["env", "TZ=Pacific/Chatham"]]
        if os.geteuid() == 0:
            builders[1] = ["runuser", "-u", "nobody", "--"] + builders[1]
        for folder, builder, dates in zip(cls.builds, builders, [["--now"], []]):
            run([os.path.join(SOURCE, "tools/copy_sources.sh"), *dates, folder])
            if builder[0] == "runuser":
                subprocess.run(["chown", "-R", "nobody:", folder], check=True)
            result = subprocess.run(builder + ["./run", "package"], cwd=folder, capture_output=True, text=True,
                                    env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, HOME=folder))
            if result.returncode != 0:
                raise RuntimeError(f"./run package in {folder} failed:\n{result.stdout}{result.stderr}")
        cls.first = FIRST_BUILD
        cls.epoch = epoch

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
                    if architecture == "amd64":
                        print(f"{name}:\n{scripts[name]}", end="")
                    self.assertIn(". /usr/share/apache2/apache2-maintscript-helper", scripts[name])
                    self.assertIn("apache2_invoke " + ("enconf" if name == "postinst" else "disconf") + " $conf",
                                  scripts[name])
                    for command in ("systemctl", "service ", "apache2ctl", "a2enconf", "a2disconf"):
                        self.assertNotIn(command, scripts[name])
                    reloads = [line.split("||")[0].strip() for line in scripts[name].splitlines() if "invoke-rc.d" in line]
                    self.assertEqual(reloads, ["invoke-rc.d lighttpd force-reload"] if name == "postinst" else [])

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
            names = [f"{folder}/{name}" for name in ("LICENSE.txt", "README.txt", "childcgi.exe", "childcgi.cdx.json")]
            with self.subTest(zip_path), zipfile.ZipFile(self.path(zip_path)) as archive:
                print("\n".join(f"{entry.file_size:>8}  {entry.filename}" for entry in archive.infolist()))
                self.assertEqual(sorted(archive.namelist()), sorted(names + [f"{folder}/NOTICES.txt"]))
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

    def unpacked_deb(self, architecture):
        folder = os.path.join(WORK, "debs", architecture)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            run(["dpkg-deb", "-x", self.path(DEBS[architecture]), folder])
        return folder

    def deb_architecture(self, program):
        """The Debian architecture whose package holds these program bytes."""
        return {sha256(os.path.join(self.unpacked_deb(architecture), "usr/lib/cgi-bin/childcgi")): architecture
                for architecture in DEBS}[sha256(program)]

    def answer(self, architecture, program, cwd):
        # One request with a body and arguments that need escaping, as each architecture's test runs it.
        request = {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": "5", "QUERY_STRING": "a=b&c", "SCRIPT_NAME": "/cgi-bin/x"}
        answer = subprocess.run(QEMU[architecture] + [program, "--one", "<two>"], cwd=cwd, env=request,
                                input=b"hello", capture_output=True, timeout=60)
        self.assertEqual((answer.returncode, answer.stderr), (0, b""))
        return answer.stdout

    def test_every_file_in_dist_is_the_same_in_both_builds(self):
        names = [sorted(os.listdir(os.path.join(folder, "dist"))) for folder in self.builds]
        self.assertEqual(names[0], names[1])
        for name in names[0]:
            sums = [sha256(os.path.join(folder, "dist", name)) for folder in self.builds]
            print(f"{sums[0]}  {sums[1]}  dist/{name}")
            self.assertEqual(sums[0], sums[1], name)
        # SHA256SUMS lists every other file in dist/, with its sum.
        with open(self.path("dist/SHA256SUMS")) as f:
            listed = dict(reversed(line.split("  ", 1)) for line in f.read().splitlines())
        self.assertEqual(listed, {name: sha256(self.path(f"dist/{name}")) for name in names[0] if name != "SHA256SUMS"})

    def test_each_tarball_holds_one_folder_whose_program_answers_as_its_deb_s(self):
        for dist_path in sorted(glob.glob(self.path("dist/*.tar.gz"))):
            tarball = os.path.basename(dist_path)
            folder = tarball.removesuffix(".tar.gz")
            with self.subTest(tarball):
                self.assertRegex(folder, rf"^childcgi-{VERSION}-linux-[a-z0-9_]+$")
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
                    unpacked = os.path.join(WORK, "tarballs")
                    archive.extractall(unpacked)
                program = os.path.join(unpacked, folder, "childcgi")
                # The program is the .deb's, byte for byte, which names its architecture.
                architecture = self.deb_architecture(program)
                page = self.answer(architecture, "./childcgi", os.path.dirname(program))
                amd64 = os.path.join(self.unpacked_deb("amd64"), "usr/lib/cgi-bin")
                self.assertIn(b"<Title>Console Child Process CGI</Title>", page)
                self.assertEqual(page, self.answer("amd64", "./childcgi", amd64))
                print(f"{tarball}: the {architecture} .deb's program, answers")
        tarballs = sorted(os.path.basename(name) for name in glob.glob(self.path("dist/*.tar.gz")))
        self.assertEqual(len(tarballs), len(DEBS))
        self.assertIn(f"childcgi-{VERSION}-linux-x86_64.tar.gz", tarballs)
        self.assertIn(f"childcgi-{VERSION}-linux-aarch64.tar.gz", tarballs)

    def test_each_rpm_holds_the_deb_s_program_in_httpd_s_cgi_folder_and_needs_only_httpd_s_folders(self):
        rpms = sorted(glob.glob(self.path("dist/*.rpm")))
        self.assertEqual([os.path.basename(rpm) for rpm in rpms if rpm.endswith((".x86_64.rpm", ".aarch64.rpm"))],
                         [f"childcgi-{VERSION}-1.aarch64.rpm", f"childcgi-{VERSION}-1.x86_64.rpm"])
        for rpm in rpms:
            with self.subTest(os.path.basename(rpm)):
                listing = run(["rpm", "-qplv", rpm])
                files = run(["rpm", "-qpl", rpm]).split()
                requires = run(["rpm", "-qpR", rpm]).splitlines()
                if rpm.endswith(".x86_64.rpm"):
                    print(run(["rpm", "-qpil", rpm]) + "rpm -qpR:\n" + "\n".join(requires))
                self.assertEqual(files, RPM_FILES)
                self.assertEqual([line for line in requires if not line.startswith("rpmlib(")], RPM_REQUIRES)
                self.assertRegex(listing, r"-rwxr-xr-x +1 root +root .* /var/www/cgi-bin/childcgi\n")
                self.assertEqual(run(["rpm", "-qpc", rpm]).split(), ["/etc/httpd/conf.d/childcgi.conf"])
                unpacked = rpm_contents(rpm, os.path.join(WORK, "rpms", os.path.basename(rpm)))
                architecture = self.deb_architecture(os.path.join(unpacked, "var/www/cgi-bin/childcgi"))
                self.assertEqual(run(["rpm", "-qp", "--qf", "%{ARCH}", rpm]), os.path.basename(rpm).split(".")[-2])
                print(f"{os.path.basename(rpm)}: the {architecture} .deb's program")

    def test_rpmlint_finds_no_error_and_no_warning(self):
        rpms = sorted(glob.glob(self.path("dist/*.rpm")))
        # With the project's settings: Fedora's where Debian's rpmlint differs, and each override's reason.
        result = subprocess.run(["rpmlint", "-c", os.path.join(SOURCE, "rpm/rpmlint.toml"), *rpms], capture_output=True,
                                text=True)
        print(f"rpmlint {' '.join(os.path.basename(rpm) for rpm in rpms)}:\n{result.stdout}{result.stderr}", end="")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"\b0 errors, 0 warnings")

    def test_every_package_carries_the_notices_of_what_its_program_s_link_took(self):
        # What each link takes and where it comes from, as the toolchains say: musl's C library for
        # the Linux programs, and for the Windows ones mingw-w64's start-up code and gcc's libgcc.
        notices = {}
        for architecture in DEBS:
            musl = f"musl-dev:{architecture}"
            version = run(["dpkg-query", "-W", "-f=${Version}", musl])
            with self.subTest(architecture):
                folder = self.unpacked_deb(architecture)
                with open(os.path.join(folder, "usr/share/doc/childcgi/copyright"), "rb") as f:
                    copyright = f.read()
                self.assertIn(b"\nFiles: usr/lib/cgi-bin/childcgi\n", copyright)
                # The paragraph's Comment holds the notices, each line indented, an empty one as " .".
                comment = copyright.split(b"\nComment:\n", 1)[1]
                notice = b"".join(b"\n" if line == b" .\n" else line[1:] for line in comment.splitlines(True))
                self.assertIn(f"{musl} {version} (source musl {version}): ".encode(), notice)
                self.assertIn(copyright_of(musl), notice)
                self.assertIn(b"Permission is hereby granted", notice)
                field = run(["dpkg-deb", "-f", self.path(DEBS[architecture]), "Static-Built-Using"])
                print(f"{os.path.basename(DEBS[architecture])}: Static-Built-Using: {field.strip()}")
                self.assertIn(f"musl (= {version})", field)
                notices[architecture] = notice
        # The tarball's and the RPM's NOTICES are the same file; the copyright file says it all the same,
        # but for lines of blanks alone, which its format turns into empty ones.
        def folded(text):
            return b"".join(b"\n" if not line.strip() else line for line in text.splitlines(True))
        files = {}
        for tarball in glob.glob(self.path("dist/*.tar.gz")):
            with self.subTest(os.path.basename(tarball)), tarfile.open(tarball) as archive:
                folder = os.path.basename(tarball).removesuffix(".tar.gz")
                architecture = self.deb_architecture(os.path.join(WORK, "tarballs", folder, "childcgi"))
                files[architecture] = archive.extractfile(f"{folder}/NOTICES").read()
                self.assertEqual(folded(files[architecture]), notices[architecture])
        for rpm in glob.glob(self.path("dist/*.rpm")):
            with self.subTest(os.path.basename(rpm)):
                unpacked = rpm_contents(rpm, os.path.join(WORK, "rpms", os.path.basename(rpm)))
                architecture = self.deb_architecture(os.path.join(unpacked, "var/www/cgi-bin/childcgi"))
                with open(os.path.join(unpacked, "usr/share/licenses/childcgi/NOTICES"), "rb") as f:
                    self.assertEqual(f.read(), files[architecture])
        for zip_path in ZIPS:
            # The compiler the Windows build used, as its CMake cache names it.
            windows = os.path.basename(zip_path).removesuffix(".zip").split("-")[-1]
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


def apache_running():
    try:
        with open("/var/run/apache2/apache2.pid") as f:
            os.kill(int(f.read()), 0)
        return True
    except (OSError, ValueError):
        return False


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


    def test_the_package_keeps_childcgi_to_this_machine_until_removed_and_purge_takes_its_conf(self):
        self.assertFalse(package_installed(), "childcgi is installed already: the test would purge it")
        before = apache_state()
        was_running = apache_running()
        available, enabled = "/etc/apache2/conf-available/childcgi.conf", "/etc/apache2/conf-enabled/childcgi.conf"
        site = None
        try:
            apt_get("install", "./" + os.path.basename(DEB), cwd=os.path.join(FIRST_BUILD, "dist"))
            with open(available) as f:
                print(f"{available}:\n{f.read()}", end="")
            # Enabled as it is installed; Apache, which was not running, still is not.
            self.assertEqual(os.readlink(enabled), "../conf-available/childcgi.conf")
            print("a2query -c childcgi:", run(["a2query", "-c", "childcgi"]), end="")
            self.assertEqual(apache_running(), was_running)
            run(["a2enmod", "cgi"])
            site = web_servers.site({}, outside=True)
            web_servers.apache(site, "/usr/lib/cgi-bin")
            outside = site.outside
            status, _, page = self.request(site.port, "GET", "/cgi-bin/childcgi")
            print(f"GET /cgi-bin/childcgi from 127.0.0.1: {status}")
            self.assertEqual(status, 200)
            self.assertIn(b"REMOTE_ADDR = 127.0.0.1<BR>", page)
            # From another network: refused, on every way to the file; a program that is not there is
            # still looked for, so it is the rule that refuses.
            for target, expected in (("/cgi-bin/childcgi", 403), ("/cgi-bin/childcgi?name=value", 403),
                                     ("/cgi-bin/childcgi/more/path", 403), ("/cgi-bin/no-such-program", 404)):
                status, page = outside.get(site.port, target)
                print(f"GET {target} from {outside.client_address}: {status}")
                self.assertEqual(status, expected, page[:300])
                self.assertNotIn(b"Console Child Process CGI", page)
            site.stop()
            site = None
            restore_apache_state(before)
            # Removed: disabled, the conffile kept for a reinstall; purged: gone, with the helper's records.
            apt_get("remove", "childcgi")
            self.assertFalse(os.path.lexists(enabled), "the conf is still enabled after apt-get remove")
            self.assertTrue(os.path.isfile(available))
            query = subprocess.run(["a2query", "-c", "childcgi"], capture_output=True, text=True)
            print("after apt-get remove childcgi, a2query -c childcgi:", query.stdout + query.stderr, end="")
            self.assertNotEqual(query.returncode, 0)
            apt_get("purge", "childcgi")
            left = [path for path in (available, enabled) if os.path.lexists(path)]
            left += glob.glob("/var/lib/apache2/conf/*/childcgi")
            print("after apt-get purge childcgi, still there:", left or "nothing")
            self.assertEqual(left, [])
        finally:
            if site:
                site.stop()
            restore_apache_state(before)
            if package_installed() or os.path.exists(available):
                apt_get("purge", "childcgi")
        self.assertEqual(apache_state(), before)
        self.assertEqual(apache_running(), was_running)


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes a testbed with mmdebstrap")
class testbed_test(unittest.TestCase):
    def test_the_release_s_testbed_image_is_made_once_and_boots_from_its_own_kernel(self):
        # Made while the packages build, so that autopkgtest_test does not wait for it after them.
        started = time.monotonic()
        image, boot = release_chroot.testbed(CHROOTS, release_chroot.release())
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
        release = release_chroot.release()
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
        musl = f"musl-dev:{run(['dpkg', '--print-architecture']).strip()}"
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


# The two packages of Red Hat's family that own the folders the RPM puts files in, for the install
# test: filesystem (the system's folders) and httpd-filesystem (httpd's), those folders and nothing else.
FOLDERS_SPEC = """Name: filesystem
Version: 3.18
Release: 0
Summary: The system's folders that childcgi puts its files in
License: Public Domain
BuildArch: noarch
%description
The system's folders, and nothing else.
%package -n httpd-filesystem
Summary: The folders of httpd that childcgi puts its files in
%description -n httpd-filesystem
The folders of httpd, and nothing else.
%install
mkdir -p %{buildroot}/etc %{buildroot}/usr/share/doc %{buildroot}/usr/share/licenses \\
    %{buildroot}/usr/share/man/man8 %{buildroot}/var/www/cgi-bin %{buildroot}/var/www/html
mkdir -p %{buildroot}/etc/httpd/conf.d
%files
%dir /etc
%dir /usr
%dir /usr/share
%dir /usr/share/doc
%dir /usr/share/licenses
%dir /usr/share/man
%dir /usr/share/man/man8
%dir /var
%files -n httpd-filesystem
%dir /etc/httpd
%dir /etc/httpd/conf.d
%dir /var/www
%dir /var/www/cgi-bin
%dir /var/www/html
"""


def tree(root):
    """Every path under ROOT but rpm's database, with its mode and size."""
    found = {}
    for folder, folders, names in os.walk(root):
        for name in folders + names:
            path = os.path.join(folder, name)
            if not os.path.relpath(path, root).startswith("var/lib/rpm"):
                status = os.lstat(path)
                found[os.path.relpath(path, root)] = (status.st_mode, status.st_size if not os.path.isdir(path) else 0)
    return found


# The lines of Red Hat's httpd.conf that serve /var/www/cgi-bin, then its conf.d, in a server of the
# test's own on a free port of 127.0.0.1. mod_remoteip takes the client's address from X-Forwarded-For,
# so that a request from here can stand for one from another machine.
HTTPD_CONF = """ServerRoot "{site}"
Listen 127.0.0.1:{port}
ServerName localhost
PidFile "{site}/httpd.pid"
ErrorLog "{site}/error_log"
ScriptSock "{site}/cgisock"
User {user}
Group {user}
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule authz_host_module /usr/lib/apache2/modules/mod_authz_host.so
LoadModule alias_module /usr/lib/apache2/modules/mod_alias.so
LoadModule cgid_module /usr/lib/apache2/modules/mod_cgid.so
LoadModule remoteip_module /usr/lib/apache2/modules/mod_remoteip.so
RemoteIPHeader X-Forwarded-For
RemoteIPInternalProxy 127.0.0.1
<Directory />
    AllowOverride none
    Require all denied
</Directory>
ScriptAlias /cgi-bin/ "/var/www/cgi-bin/"
<Directory "/var/www/cgi-bin">
    AllowOverride None
    Options None
    Require all granted
</Directory>
IncludeOptional "{conf_d}/*.conf"
"""


def httpd_of_red_hat(site, root, conf_d):
    """Apache with Red Hat's mount of /var/www/cgi-bin, ROOT's (where the RPM is installed), and the
    configuration files in CONF_D. It runs in a mount namespace of its own, where ROOT's cgi-bin is
    /var/www/cgi-bin: the machine's /var/www stays as it is, and the namespace ends with the server."""
    user = web_servers.SERVER_USER
    conf = site.write("httpd.conf", HTTPD_CONF.format(site=site.root, port=site.port, user=user, conf_d=conf_d))
    script = ('mount -t tmpfs -o mode=0755 childcgi-www /var/www && mkdir /var/www/cgi-bin && '
              'mount --bind "$1/var/www/cgi-bin" /var/www/cgi-bin && exec /usr/sbin/apache2 -f "$2" -DFOREGROUND')
    process = site.start(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", root, conf],
                         env=dict(os.environ, LANG="C"))
    web_servers.wait_for_port(site.port, process)


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, rpm installs its files as root's")
class rpm_install_test(unittest.TestCase):
    def request(self, port, target, client=None):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            connection.request("GET", target, headers={"X-Forwarded-For": client} if client else {})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_the_x86_64_rpm_installs_into_a_fresh_root_answers_local_clients_through_httpd_and_erases_clean(self):
        rpm = os.path.join(FIRST_BUILD, f"dist/childcgi-{VERSION}-1.x86_64.rpm")
        work = tempfile.mkdtemp(prefix="childcgi-rpm-", dir=WORK)
        root = os.path.join(work, "root")
        os.makedirs(root)
        with open(os.path.join(work, "filesystem.spec"), "w") as f:
            f.write(FOLDERS_SPEC)
        run(["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {work}", "--define", f"_tmppath {work}",
             os.path.join(work, "filesystem.spec")])
        folders = sorted(glob.glob(os.path.join(work, "RPMS/noarch/*.rpm")))
        rpm_root = ["rpm", "--root", root, "--dbpath", "/var/lib/rpm"]
        run(rpm_root + ["--initdb"])
        # Without httpd's folders, rpm refuses it; with them, it installs with no --nodeps.
        refused = subprocess.run(rpm_root + ["-i", "--test", rpm], capture_output=True, text=True)
        print(f"rpm -i into an empty root: status {refused.returncode}\n{refused.stderr}", end="")
        self.assertIn("httpd-filesystem is needed by childcgi", refused.stderr)
        run(rpm_root + ["-i", *folders])
        before = tree(root)
        print(f"rpm --root {root} -ivh {os.path.basename(rpm)}:\n" + run(rpm_root + ["-ivh", rpm]), end="")
        print("rpm -qa: " + " ".join(sorted(run(rpm_root + ["-qa"]).split())))
        installed = sorted(set(tree(root)) - set(before))
        print("installed:\n" + "\n".join(f"  /{path}" for path in installed))
        self.assertEqual([f"/{path}" for path in installed], RPM_FILES)
        program = os.path.join(root, "var/www/cgi-bin/childcgi")
        answer = subprocess.run([program], env={"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/cgi-bin/childcgi"},
                                capture_output=True, timeout=30)
        print(f"{program}: status {answer.returncode}, {len(answer.stdout)} bytes:\n" +
              answer.stdout.decode().replace("\r", "")[:200])
        self.assertEqual((answer.returncode, answer.stderr), (0, b""))
        self.assertIn(b"<Title>Console Child Process CGI</Title>", answer.stdout)
        self.assertIn(b"SCRIPT_NAME = /cgi-bin/childcgi<BR>", answer.stdout)
        # httpd as Red Hat sets it up: this machine's clients get the page; another machine's are
        # refused, by whatever URL reaches the program's file. Without the RPM's childcgi.conf they
        # would get it too.
        remote = "192.0.2.10"
        cases = {os.path.join(root, "etc/httpd/conf.d"): [("/cgi-bin/childcgi", None, 200), ("/cgi-bin/childcgi", remote, 403),
                                                         ("/cgi-bin//childcgi/more?x", remote, 403),
                                                         ("/cgi-bin/./childcgi", None, 200)],
                 os.path.join(work, "no-conf.d"): [("/cgi-bin/childcgi", remote, 200)]}
        os.makedirs(os.path.join(work, "no-conf.d"))
        for conf_d, requests in cases.items():
            site = web_servers.site({})
            try:
                httpd_of_red_hat(site, root, conf_d)
                for target, client, status in requests:
                    answer, page = self.request(site.port, target, client)
                    print(f"GET {target} from {client or '127.0.0.1'}, with {os.listdir(conf_d)}: {answer}")
                    self.assertEqual(answer, status, (target, client, conf_d))
                    if status == 200:
                        self.assertIn(b"<Title>Console Child Process CGI</Title>", page)
            finally:
                site.stop()
        verify = subprocess.run(rpm_root + ["-V", "childcgi"], capture_output=True, text=True)
        print(f"rpm -V childcgi: status {verify.returncode}, output {verify.stdout + verify.stderr!r}")
        self.assertEqual((verify.returncode, verify.stdout, verify.stderr), (0, "", ""))
        run(rpm_root + ["-e", "childcgi"])
        left = sorted(set(tree(root)) - set(before))
        print(f"rpm -e childcgi; left: {left or 'nothing'}; rpm -qa: {run(rpm_root + ['-qa']).split()}")
        self.assertEqual(left, [])
        self.assertEqual(tree(root), before)
        shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main(verbosity=2)
