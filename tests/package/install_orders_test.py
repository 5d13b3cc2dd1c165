#!/usr/bin/env python3
"""The Debian package keeps its page to local clients in every order in which a server and the package
come: each case in a fresh chroot of one Debian release (CHILDCGI_DEBIAN_RELEASE) with one server
(CHILDCGI_SERVER: apache2 or lighttpd), installed by apt-get from the release's archive as a new user
would, then served with the release's own configuration.

The server runs in a network namespace of its own; a client in another, across a veth pair, stands for
another machine. After each step a local request must get the page and a far one 403 (200 once the
administrator opened it), over IPv4 and IPv6 alike; after the purge, nothing of the package is left in
/etc.

CHILDCGI_PACKAGES names the folder the packages were built in (package.build), CHILDCGI_CHROOTS the
folder that keeps the chroots' tarballs and apt archives.
"""
import os
import re
import subprocess
import time
import unittest

import web_servers
import debian_chroots
import readme_steps
from artifacts import CHROOTS, DEB, FIRST_BUILD, VERSION

DEBIAN_RELEASE = debian_chroots.release()
SERVER = os.environ.get("CHILDCGI_SERVER", "apache2")
# The package as package.build built it, and as the chroot has it in /build.
PACKAGE_FILE = os.path.join(FIRST_BUILD, DEB)

# What runs in the chroot before each case's steps. No maintainer script starts a server (policy-rc.d),
# as it would in this machine's network; the case starts it in the server's namespace instead. The one
# action let through there is lighttpd's force-reload, which the package's postinst asks for and which,
# with lighttpd's init script, restarts a running lighttpd and starts no stopped one.
PRELUDE = """set -eu
export DEBIAN_FRONTEND=noninteractive
cat >/usr/sbin/policy-rc.d <<'END'
#!/bin/sh
[ "$1 $2" = "lighttpd force-reload" ] || exit 101
[ "$(stat -L -c %i /proc/self/ns/net)" = "$(stat -L -c %i /build/server.net)" ] || exit 101
END
chmod 755 /usr/sbin/policy-rc.d
apt-get update -qq
in_server() { nsenter --net=/build/server.net "$@"; }
# A server asked to stop ends a moment later.
stopped() {
    tries=0
    while kill -0 "$1" 2>/dev/null; do
        [ $tries -lt 100 ] || { echo "the server ($1) did not stop" >&2; exit 1; }
        sleep 0.1
        tries=$((tries + 1))
    done
}
apt_get() {
    "$@" >/build/apt.log 2>&1 || { cat /build/apt.log; exit 1; }
    grep -E '^(Setting up|Removing|Purging( configuration files for)?|Processing triggers for) (childcgi|apache2 |lighttpd )' \\
        /build/apt.log | sed 's/^/  /' || true
}
"""
# The package's steps: apt-get in the server's namespace for what needs no download, so that the
# package's scripts reach the running server; in this machine's network for what does, with the server
# stopped. A new version of the package is the same .deb repacked with a higher Version.
PACKAGE = """package() { echo "apt-get $*"; apt_get in_server apt-get -y -q -o Dpkg::Use-Pty=0 "$@"; }
fetch() { echo "apt-get $*"; apt_get apt-get -y -q -o Dpkg::Use-Pty=0 "$@"; }
upgrade_package() {
    dpkg-deb -R "$deb" /build/next
    sed -i 's/^Version: .*/&+1/' /build/next/DEBIAN/control
    dpkg-deb -b /build/next /build/next.deb >/dev/null
    package install /build/next.deb
}
"""
# Each server: how the administrator turns on CGI, opens the page and closes it again, and how the case
# starts and stops it in the namespace, as its own init script would.
SERVERS = {
    "apache2": """server_package=apache2
enable_cgi() { a2enmod -q cgi; }
open_page() { a2disconf -q childcgi; }
close_page() { a2enconf -q childcgi; }
stop_server() {
    if [ -s /run/apache2/apache2.pid ]; then
        pid=$(cat /run/apache2/apache2.pid)
        apache2ctl stop
        stopped "$pid"
    fi
}
start_server() { in_server apache2ctl start; }
enabled() { a2query -q -c childcgi; }
""",
    "lighttpd": """server_package=lighttpd
enable_cgi() { lighty-enable-mod cgi >/dev/null; }
open_page() { lighty-disable-mod childcgi >/dev/null; }
close_page() { lighty-enable-mod childcgi >/dev/null; }
stop_server() {
    if [ -s /run/lighttpd.pid ]; then
        pid=$(cat /run/lighttpd.pid)
        kill "$pid"
        stopped "$pid"
        rm -f /run/lighttpd.pid
    fi
}
start_server() {
    mkdir -p /run/lighttpd /var/cache/lighttpd/uploads /var/cache/lighttpd/compress
    chown www-data: /run/lighttpd /var/cache/lighttpd/uploads /var/cache/lighttpd/compress
    in_server lighttpd -f /etc/lighttpd/lighttpd.conf
}
enabled() { [ -n "$(find /etc/lighttpd/conf-enabled -name '*-childcgi.conf')" ]; }
""",
}
# The checks, each over IPv4 and IPv6: the server's own addresses, and the one of its end of the pair.
# A request is sent as written (curl would resolve a dot segment itself), and retried while the server
# comes up; one that finds nothing listening ends the case, so it never passes for a refusal. Each
# prints "check LABEL CLIENT ADDRESS STATUS PAGE TARGET", which the test compares.
CHECKS = """request() {
    label=$1 client=$2 address=$3 target=$4
    status=$(nsenter --net="/build/$client.net" curl -sS --globoff --path-as-is --retry 20 --retry-delay 1 \\
        --retry-connrefused --max-time 20 -o /build/page -w '%{http_code}' "http://$address$target")
    page=no
    ! grep -qF '<Title>Console Child Process CGI</Title>' /build/page || page=yes
    echo "check $label $client $address $status $page $target"
}
check() {
    for target in $targets; do
        request "$1" server 127.0.0.1 "$target"
        request "$1" server '[::1]' "$target"
        request "$1" client "$server_address" "$target"
        request "$1" client "[$server_address6]" "$target"
    done
    request "$1" client "$server_address" /cgi-bin/no-such-program
    if enabled; then echo "conf $1 enabled"; else echo "conf $1 disabled"; fi
}
serve() { stop_server; start_server; }
# What of the package is left in the folders named, by default /etc and /var/lib.
left_behind() {
    [ $# -gt 0 ] || set -- /etc /var/lib
    echo "left $(find "$@" -path '*childcgi*' | sort | tr '\\n' ' ')"
}
"""

# Every case starts from a fresh chroot. Each step is a line of shell; "check LABEL" checks as the
# table below expects for LABEL.
SERVER_FIRST = ["fetch install $server_package", "enable_cgi", "serve", "package install $deb"]
# The server first, then the README's lines that install the package from the file and turn on CGI.
README_FROM_THE_FILE = ["fetch install $server_package", "serve", "cd /build",
                        *readme_steps.steps("Debian and Ubuntu, from the file", SERVER, [("VERSION", VERSION)])]
CASES = {
    "server_first": README_FROM_THE_FILE + ["check closed"],
    "package_first": ["package install $deb", "fetch install $server_package", "enable_cgi",
                      "serve", "check closed"],
    "together": ["fetch install $deb $server_package", "enable_cgi", "serve", "check closed"],
    "server_purged_and_installed_again": SERVER_FIRST + ["serve", "check closed", "stop_server",
                                                         "fetch purge $server_package",
                                                         "fetch install $server_package", "enable_cgi", "serve",
                                                         "check closed"],
    "opened_then_upgraded_and_server_reinstalled": SERVER_FIRST + ["open_page", "serve", "check opened", "upgrade_package",
                                                                   "stop_server",
                                                                   "fetch install --reinstall $server_package",
                                                                   "serve", "check opened"],
    "removed": SERVER_FIRST + ["serve", "check closed", "package remove childcgi", "serve", "check removed"],
    "purged": SERVER_FIRST + ["serve", "check closed", "package purge childcgi", "serve", "check removed",
                              "left_behind"],
    # Removed, then installed again: the package's record of what it enabled goes with it, so the
    # install enables the conf again; the administrator's record that they opened the page stays.
    "removed_and_installed_again": SERVER_FIRST + ["serve", "check closed", "package remove childcgi", "serve",
                                                   "check removed", "package install $deb", "serve", "check closed"],
    "opened_then_removed_and_installed_again": SERVER_FIRST + ["open_page", "serve", "check opened",
                                                               "package remove childcgi", "serve", "check removed",
                                                               "package install $deb", "serve", "check opened"],
    # The conf of the removed package enabled again by hand, then the package purged: no link into the
    # deleted conffile is left in /etc, which would keep the server from starting, and an install after
    # that closes the page again. (Apache's a2disconf --purge, finding the link dangling, takes it and
    # leaves its own record that the administrator enabled the conf, which no later install reads.)
    "removed_closed_by_hand_purged_and_installed_again": SERVER_FIRST + [
        "serve", "check closed", "package remove childcgi", "close_page", "package purge childcgi", "serve",
        "check removed", "left_behind /etc", "package install $deb", "serve", "check closed"],
}
# A purge of the server after the administrator opened the page: Apache's takes its helper's record of
# their choice with it, so the package's trigger closes the page again; lighttpd's leaves the link and
# the package's record alone, so it stays open.
CASES["opened_then_server_purged_and_installed_again"] = SERVER_FIRST + [
    "open_page", "serve", "check opened", "stop_server", "fetch purge $server_package", "fetch install $server_package",
    "enable_cgi", "serve", "check " + {"apache2": "closed", "lighttpd": "opened"}[SERVER]]
# lighttpd reloads as the package enables its conf, with no restart by hand; and the rule holds with
# 10-cgi.conf read after it as well as before it, its link named to come first.
if SERVER == "lighttpd":
    CASES["server_first"] = SERVER_FIRST + [
        "check closed", "mv /etc/lighttpd/conf-enabled/20-childcgi.conf /etc/lighttpd/conf-enabled/05-childcgi.conf",
        "serve", "check read_first",
        "mv /etc/lighttpd/conf-enabled/05-childcgi.conf /etc/lighttpd/conf-enabled/20-childcgi.conf", "serve",
        "check closed"]
# The ways to the program each server's rule must meet: the program, a path below it, and for lighttpd,
# which matches a URL, the forms it folds into them.
TARGETS = {"apache2": ["/cgi-bin/childcgi", "/cgi-bin/childcgi/more/path?x=1"],
           "lighttpd": ["/cgi-bin/childcgi", "/cgi-bin/childcgi/more/path?x=1", "/cgi-bin//childcgi",
                        "/cgi-bin/./childcgi", "//cgi-bin/childcgi/x", "/cgi-bin/x/../childcgi"]}
# For each state: (status, page) for the local client and the far one, and whether the conf is enabled.
EXPECTED = {"closed": ((200, "yes"), (403, "no"), "enabled"),
            "read_first": ((200, "yes"), (403, "no"), "enabled"),
            "opened": ((200, "yes"), (200, "yes"), "disabled"),
            "removed": ((404, "no"), (404, "no"), "disabled")}


class network:
    """The server's network namespace, and a far client's joined to it by a veth pair
    (web_servers.outside_network); close() removes both."""

    def __init__(self):
        self.server = f"childcgi-server-{os.getpid()}"
        subprocess.run(["ip", "netns", "add", self.server], check=True, capture_output=True)
        self.client = None
        try:
            subprocess.run(["ip", "-n", self.server, "link", "set", "lo", "up"], check=True, capture_output=True)
            self.client = web_servers.outside_network(server_namespace=self.server)
        except BaseException:
            self.close()
            raise

    def run_in_copy(self, tarball, name, script, files=(), results=None, binds=()):
        """debian_chroots.run_in_copy with the server's namespace at /build/server.net and the far
        client's at /build/client.net, for the script's nsenter --net."""
        return debian_chroots.run_in_copy(tarball, name, script, files, results=results, timeout=900,
                                          binds=[(f"/run/netns/{self.server}", "/build/server.net"),
                                                 (f"/run/netns/{self.client.namespace}", "/build/client.net"),
                                                 *binds])

    def close(self):
        if self.client:
            self.client.close()
            self.client = None
        subprocess.run(["ip", "netns", "delete", self.server], capture_output=True)


def assert_checks(test, output, labels, targets, state=lambda label: label, case=""):
    """Holds the check and conf lines of OUTPUT, a set for each of LABELS, to what EXPECTED says of the
    state STATE gives each label; returns the checks, as (label, client, address, status, page, target)."""
    checks = re.findall(r"^check (\S+) (server|client) (\S+) (\d+) (yes|no) (\S+)$", output, re.M)
    confs = re.findall(r"^conf (\S+) (enabled|disabled)$", output, re.M)
    test.assertEqual(len(checks), len(labels) * (4 * len(targets) + 1), output[-3000:])
    test.assertEqual([label for label, _ in confs], labels)
    for label, client, address, code, page, target in checks:
        local, far, _ = EXPECTED[state(label)]
        expected = (404, "no") if target == "/cgi-bin/no-such-program" else local if client == "server" else far
        test.assertEqual((int(code), page), expected, f"{case}{label}: GET {target} from the {client}, to {address}")
    for label, conf in confs:
        test.assertEqual(conf, EXPECTED[state(label)][2], f"{case}{label}: the package's conf")
    return checks


def namespaces():
    return subprocess.run(["ip", "netns", "list"], check=True, capture_output=True, text=True).stdout


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes chroots and network namespaces")
class install_orders_test(unittest.TestCase):
    def run_case(self, name, steps):
        tarball = debian_chroots.pristine(CHROOTS, DEBIAN_RELEASE, "apt", ["curl"])
        targets = TARGETS[SERVER]
        script = [PRELUDE, PACKAGE, SERVERS[SERVER], CHECKS, f"targets='{' '.join(targets)}'",
                  f"deb=/build/{os.path.basename(PACKAGE_FILE)}"]
        net = network()
        try:
            script.append(f"server_address={net.client.server_address} server_address6={net.client.server_address6}")
            script += [f"echo '$ {step}'\n{step}" if not step.startswith("check ") else step for step in steps]
            status, output = net.run_in_copy(tarball, f"{DEBIAN_RELEASE}-{SERVER}", "\n".join(script), [PACKAGE_FILE])
        finally:
            net.close()
        print(f"== {DEBIAN_RELEASE} {SERVER} {name}\n{output}", end="", flush=True)
        self.assertEqual(status, 0, output[-3000:])
        self.assertNotIn(net.server, namespaces())
        labels = [step.split()[1] for step in steps if step.startswith("check ")]
        assert_checks(self, output, labels, targets, case=f"{name}: ")
        return output

    def test_the_page_stays_closed_to_far_clients_in_every_install_order(self):
        started = time.monotonic()
        for name, steps in CASES.items():
            with self.subTest(name):
                case_started = time.monotonic()
                output = self.run_case(name, steps)
                print(f"{DEBIAN_RELEASE} {SERVER} {name}: {time.monotonic() - case_started:.0f} s", flush=True)
                if any(step.startswith("left_behind") for step in steps):
                    # Nothing of the package where the case looked: its conffiles, its links, its records and
                    # the records Apache's helper kept of its conf.
                    self.assertRegex(output, r"(?m)^left $")
        print(f"{DEBIAN_RELEASE} {SERVER}: {time.monotonic() - started:.0f} s in all")


if __name__ == "__main__":
    unittest.main(verbosity=2)
