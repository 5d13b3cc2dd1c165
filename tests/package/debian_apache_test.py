#!/usr/bin/env python3
"""The build machine's .deb of ./run package's first build (build_test.py) installed on this machine,
reached through Debian's Apache set up as the README says, from 127.0.0.1 and, refused by the
package's conf, from a network namespace of its own, and removed and purged again. It changes the
machine, so it runs as root only.
"""
import glob
import os
import subprocess
import unittest

from artifacts import DEB, FIRST_BUILD, run

import web_servers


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
            status, kind, page = web_servers.request(site.port, "GET", "/cgi-bin/childcgi?--help+me")
            print(f"GET /cgi-bin/childcgi?--help+me: {status} {kind}\n" + page.decode("latin-1"))
            self.assertEqual((status, kind.lower()), (200, "text/html"))
            for line in [b"<Title>Console Child Process CGI</Title>", b"SCRIPT_NAME = /cgi-bin/childcgi<BR>",
                         f"SERVER_PORT = {site.port}<BR>".encode(), b"xCommandLine[1] = --help<BR>",
                         b"xCommandLine[2] = me<BR>"]:
                self.assertIn(line, page)
            # mod_cgid writes the whole body before it reads the page.
            status, _, page = web_servers.request(site.port, "POST", "/cgi-bin/childcgi", b"x" * (1 << 20))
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
            status, _, page = web_servers.request(site.port, "GET", "/cgi-bin/childcgi")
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
