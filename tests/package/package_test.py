#!/usr/bin/env python3
"""The Debian package and the Windows zips, as ./run package builds them.

build_test builds everything twice, from clean copies of the sources in two folders whose paths differ
in length, and finds the programs and packages byte-identical, lintian content, each package holding
its files and a static program for its architecture, the amd64 package's program passing the
black-box tests (CHILDCGI_BLACKBOX names them) and every other one answering as it does, under
qemu-user. debian_apache_test installs the amd64 package on this machine, reaches it through Debian's
Apache set up as the README says, from 127.0.0.1 and, refused by the package's conf, from a network
namespace of its own, and removes and purges it again; autopkgtest_test runs the package's own test
(debian/tests) on this machine through autopkgtest's null server, with the machine's Apache running as
on Debian's testbeds, and purges the package after it.
Both change the machine, so they run as root only.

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
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import web_servers  # noqa: E402

SOURCE = os.environ.get("CHILDCGI_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
WORK = os.environ.get("CHILDCGI_PACKAGES", "/tmp/childcgi-packages")
FIRST_BUILD = os.path.join(WORK, "a")
VERSION = "1.0"
# The build machine's package first, then the cross-built ones, with the qemu-user that runs each:
# CHILDCGI_QEMU is "ARCH:QEMU,..." for the architectures ./run builds.
QEMU = {"amd64": []} | {architecture: [qemu] for architecture, qemu in
                        (entry.split(":", 1) for entry in os.environ.get("CHILDCGI_QEMU", "").split(",") if entry)}
DEBS = {architecture: f"dist/childcgi_{VERSION}-1_{architecture}.deb" for architecture in QEMU}
DBGSYMS = [f"build/package/childcgi-dbgsym_{VERSION}-1_{architecture}.deb" for architecture in QEMU]
DEB = DEBS["amd64"]
# Each Windows zip, and the machine check_executable.sh expects of its program.
ZIPS = {f"dist/childcgi-{VERSION}-win32.zip": "i386", f"dist/childcgi-{VERSION}-win64.zip": "x86-64"}
# What two builds must agree on, byte for byte: the programs users run, and the packages.
OUTPUTS = ["build/native/childcgi", "build/win32/childcgi.exe", "build/win64/childcgi.exe", *DEBS.values(), *ZIPS,
           *DBGSYMS]
DEB_FILES = ["./etc/apache2/conf-available/childcgi.conf",
             "./usr/lib/cgi-bin/childcgi", "./usr/share/doc/childcgi/README.md.gz",
             "./usr/share/doc/childcgi/changelog.Debian.gz", "./usr/share/doc/childcgi/copyright",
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
        packages = [self.path(name) for name in [*DEBS.values(), *DBGSYMS]]
        result = subprocess.run(["lintian", "--fail-on", "error,warning", *packages], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Each override, with the reason written beside it.
        overrides = subprocess.run(["lintian", "--show-overrides", *packages], capture_output=True, text=True)
        print(overrides.stdout, end="")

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
                # enables and disables it, and reloads Apache only when it runs: they start, restart and
                # reload nothing themselves.
                control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", self.path(deb)], check=True,
                                         capture_output=True)
                with tarfile.open(fileobj=io.BytesIO(control.stdout)) as members:
                    self.assertEqual(sorted(members.getnames()), [".", "./conffiles", "./control", "./md5sums",
                                                                  "./postinst", "./postrm", "./prerm"])
                    scripts = {name: members.extractfile("./" + name).read().decode()
                               for name in ("conffiles", "postinst", "prerm", "postrm")}
                self.assertEqual(scripts["conffiles"], "/etc/apache2/conf-available/childcgi.conf\n")
                for name in ("postinst", "prerm", "postrm"):
                    if architecture == "amd64":
                        print(f"{name}:\n{scripts[name]}", end="")
                    self.assertIn(". /usr/share/apache2/apache2-maintscript-helper", scripts[name])
                    self.assertIn("apache2_invoke " + ("enconf" if name == "postinst" else "disconf") + " $conf",
                                  scripts[name])
                    for command in ("invoke-rc.d", "systemctl", "service ", "apache2ctl", "a2enconf", "a2disconf"):
                        self.assertNotIn(command, scripts[name])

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


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it installs a package on this machine")
class autopkgtest_test(unittest.TestCase):
    def test_the_package_passes_its_own_test_on_this_machine(self):
        self.assertFalse(package_installed(), "childcgi is installed already: the test would purge it")
        self.assertFalse(apache_running(), "Apache is running on this machine already")
        before = apache_state()
        with open("/etc/apache2/ports.conf", "rb") as f:
            ports = f.read()
        tree = os.path.join(FIRST_BUILD, "build/package/childcgi")
        output = os.path.join(WORK, "autopkgtest")
        # autopkgtest refuses an output folder that is not empty: an earlier run's, when this test runs again.
        shutil.rmtree(output, ignore_errors=True)
        # autopkgtest's apt-gets wait, as ours do, for those of others on the machine.
        apt_config = os.path.join(WORK, "apt.conf")
        with open(apt_config, "w") as f:
            f.write('DPkg::Lock::Timeout "900";\n')
        # Debian's testbeds start Apache when they install it; here it listens on a free port of
        # 127.0.0.1, and with no ServerName, so that it complains on standard error when it starts.
        testbed_port = web_servers.free_port()
        with open("/etc/apache2/ports.conf", "w") as f:
            f.write(f"Listen 127.0.0.1:{testbed_port}\n")
        try:
            run(["service", "apache2", "start"])
            # The null server is this machine: it installs the package and what the test depends on here.
            result = subprocess.run(["autopkgtest", "--output-dir", output, os.path.join(FIRST_BUILD, DEB), tree + "/",
                                     "--", "null"],
                                    capture_output=True, text=True, env=dict(os.environ, APT_CONFIG=apt_config))
            testbed_apache_back = apache_running()
            with open("/etc/apache2/ports.conf") as f:
                testbed_ports = f.read()
        finally:
            if apache_running():
                run(["service", "apache2", "stop"])
            with open("/etc/apache2/ports.conf", "wb") as f:
                f.write(ports)
            if package_installed():
                apt_get("purge", "childcgi")
        with open(os.path.join(output, "summary")) as f:
            summary = f.read()
        print(summary, end="")
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        self.assertRegex(summary, r"^apache-cgi +PASS")
        # The test stopped the testbed's Apache, started it on a port of its own, and put it back as it was.
        self.assertTrue(testbed_apache_back, "the testbed's Apache is not running again")
        self.assertEqual(testbed_ports, f"Listen 127.0.0.1:{testbed_port}\n")
        self.assertEqual(apache_state(), before)
        self.assertFalse(apache_running(), "Apache is left running")

if __name__ == "__main__":
    unittest.main(verbosity=2)
