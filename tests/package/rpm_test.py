#!/usr/bin/env python3
"""The RPMs of ./run package's first build (build_test.py): each holding a .deb's program in httpd's
CGI folder and needing only httpd's folders, rpmlint content, its NOTICES its tarball's; and, as root
(rpm installs root's files), the build machine's RPM installed with rpm --root into a root of its
own, run there and through httpd set up as Red Hat's, verified and erased.
"""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import artifacts
from artifacts import EPOCH, FIRST_BUILD, NATIVE, RPMS, SOURCE, VERSION, WORK, rpm_contents, run

import web_servers

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
# What each RPM installs, and what it needs besides rpm itself: httpd's folders, and itself (rpm's
# requirement for a package's %config file, which the package provides).
RPM_FILES = ["/etc/httpd/conf.d/childcgi.conf", "/usr/share/doc/childcgi", "/usr/share/doc/childcgi/README.md",
             "/usr/share/doc/childcgi/childcgi.cdx.json",
             "/usr/share/licenses/childcgi", "/usr/share/licenses/childcgi/LICENSE", "/usr/share/licenses/childcgi/NOTICES",
             "/usr/share/man/man8/childcgi.8.gz", "/var/www/cgi-bin/childcgi"]
RPM_REQUIRES = [f"config(childcgi) = {EPOCH + ':' if EPOCH else ''}{VERSION}-1", "httpd-filesystem"]


class rpm_test(artifacts.artifact_test):
    def test_each_rpm_holds_the_deb_s_program_in_httpd_s_cgi_folder_and_needs_only_httpd_s_folders(self):
        rpms = sorted(glob.glob(self.path("dist/*.rpm")))
        # One for each architecture built that the table gives an RPM, and no other.
        self.assertEqual([os.path.basename(rpm) for rpm in rpms], sorted(os.path.basename(rpm) for rpm in RPMS.values()))
        for rpm in rpms:
            with self.subTest(os.path.basename(rpm)):
                listing = run(["rpm", "-qplv", rpm])
                files = run(["rpm", "-qpl", rpm]).split()
                requires = run(["rpm", "-qpR", rpm]).splitlines()
                if rpm == self.path(RPMS[NATIVE]):
                    print(run(["rpm", "-qpil", rpm]) + "rpm -qpR:\n" + "\n".join(requires))
                self.assertEqual(files, RPM_FILES)
                self.assertEqual([line for line in requires if not line.startswith("rpmlib(")], RPM_REQUIRES)
                self.assertRegex(listing, r"-rwxr-xr-x +1 root +root .* /var/www/cgi-bin/childcgi\n")
                self.assertEqual(run(["rpm", "-qpc", rpm]).split(), ["/etc/httpd/conf.d/childcgi.conf"])
                unpacked = rpm_contents(rpm, os.path.join(self.scratch, "rpms", os.path.basename(rpm)))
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

    def test_each_rpm_s_notices_are_its_tarball_s(self):
        tarballs = self.tarball_notices()
        for rpm in glob.glob(self.path("dist/*.rpm")):
            with self.subTest(os.path.basename(rpm)):
                unpacked = rpm_contents(rpm, os.path.join(self.scratch, "rpms", os.path.basename(rpm)))
                architecture = self.deb_architecture(os.path.join(unpacked, "var/www/cgi-bin/childcgi"))
                with open(os.path.join(unpacked, "usr/share/licenses/childcgi/NOTICES"), "rb") as f:
                    self.assertEqual(f.read(), tarballs[architecture])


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


def httpd_of_red_hat(site, root, conf_d):
    """Apache with Red Hat's mount of /var/www/cgi-bin, ROOT's (where the RPM is installed), and the
    configuration files in CONF_D. It runs in a mount namespace of its own, where ROOT's cgi-bin is
    /var/www/cgi-bin: the machine's /var/www stays as it is, and the namespace ends with the server."""
    user = web_servers.SERVER_USER
    with open(os.path.join(FIXTURES, "httpd.conf")) as f:
        conf = site.write("httpd.conf", f.read().format(site=site.root, port=site.port, user=user, conf_d=conf_d))
    script = ('mount -t tmpfs -o mode=0755 childcgi-www /var/www && mkdir /var/www/cgi-bin && '
              'mount --bind "$1/var/www/cgi-bin" /var/www/cgi-bin && exec /usr/sbin/apache2 -f "$2" -DFOREGROUND')
    process = site.start(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", root, conf],
                         env=dict(os.environ, LANG="C"))
    web_servers.wait_for_port(site.port, process)


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, rpm installs its files as root's")
class rpm_install_test(unittest.TestCase):
    def test_the_build_machine_s_rpm_installs_into_a_fresh_root_answers_local_clients_through_httpd_and_erases_clean(self):
        rpm = os.path.join(FIRST_BUILD, RPMS[NATIVE])
        work = tempfile.mkdtemp(prefix="childcgi-rpm-", dir=WORK)
        root = os.path.join(work, "root")
        os.makedirs(root)
        run(["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {work}", "--define", f"_tmppath {work}",
             os.path.join(FIXTURES, "filesystem.spec")])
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
                    answer, _, page = web_servers.request(site.port, "GET", target,
                                                          headers={"X-Forwarded-For": client} if client else None)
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
