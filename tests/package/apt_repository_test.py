#!/usr/bin/env python3
"""The apt repository of the releases publish_test.py cut, as a Debian user takes it: on a fresh chroot
of one release (CHILDCGI_DEBIAN_RELEASE), the repository added as the README's Install section says (the
keyring and childcgi.sources from the publisher's site, apt-get update, apt-get install childcgi), then
the second release published and taken by apt-get update and apt-get upgrade.

The publisher's site (python3 -m http.server, serving the folder of one release or another) is in a
network namespace of its own, reached as signed_releases.SITE; the chroot's apt-get runs in the server's
namespace, which reaches that site and nothing else, and a client in a third stands for another
machine, as in install_orders_test.py, whose steps and checks these are.

upgrade_test: for Apache and lighttpd, with the page left closed or opened by the administrator, the
page is closed once installed and the choice holds after the upgrade. refusal_test: apt-get update
refuses each spoilt repository with its own error, and nothing is installed or upgraded from it.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import web_servers
import debian_chroots
import readme_steps
from install_orders_test import CHECKS, PACKAGE, PRELUDE, SERVERS, TARGETS, assert_checks, namespaces, network
from artifacts import CHROOTS, SOURCE, VERSION
from signed_releases import (APT_REFUSALS, FIRST, PUBLISHED, README_URL, REFUSED, SECOND, SECOND_VERSION, SITE,
                       URL)

DEBIAN_RELEASE = debian_chroots.release()


def readme_lines(server):
    """The README's lines that add the repository on Debian, install the package and turn on SERVER's
    CGI module, from the site the test's releases name (readme_steps)."""
    return readme_steps.steps("Debian 12 and 13", server, [(README_URL, URL)])


# The publisher's site as the chroot sees it, and what the chroot runs to publish a release there: the
# site serves /build/web/current, a link to one of the folders of /build/web.
SITE_STEPS = f"""publish() {{ ln -sfn "$1" /build/web/current; echo "published $1"; }}
version() {{ echo "version $1 $(dpkg-query -W -f='${{Version}}' childcgi 2>/dev/null || echo none)"; }}
# The server's namespace, where the package's steps run so that its scripts reach the running server,
# reaches the publisher's site and no other: the chroot's Debian sources go once its server is in.
leave_debian() {{
    rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
    echo "$site_address {SITE}" >>/etc/hosts
}}
# apt-get update of a spoilt repository: its status, what it said, and what apt would install then.
refused() {{
    status=0
    in_server apt-get update >/build/update.log 2>&1 || status=$?
    echo "update $1 status $status"
    sed 's/^/  /' /build/update.log
    echo "candidate $1 $(apt-cache policy childcgi | sed -n 's/^  Candidate: //p')"
}}
"""


class site:
    """The publisher's site in a namespace of its own, joined to the server's: python3 -m http.server on
    its address, serving FOLDER/current, with a folder for each release and each spoilt one beside;
    close() ends it and removes the namespace."""

    def __init__(self, server_namespace, folder):
        self.folder = folder
        for name, path in [("first", FIRST), ("second", SECOND)] + [(how, os.path.join(REFUSED, how))
                                                                   for how in APT_REFUSALS]:
            os.symlink(path, os.path.join(folder, name))
        os.symlink("first", os.path.join(folder, "current"))
        self.network = web_servers.outside_network(server_namespace=server_namespace)
        self.address = self.network.client_address
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", self.network.namespace, "python3", "-m", "http.server", "--bind", self.address,
             "--directory", os.path.join(folder, "current"), "80"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=30)
        self.network.close()


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes chroots and network namespaces")
class repository_case(unittest.TestCase):
    def run_case(self, name, server, steps):
        """STEPS, shell lines, in a fresh chroot of DEBIAN_RELEASE with the site up; its output, once it passed."""
        tarball = debian_chroots.pristine(CHROOTS, DEBIAN_RELEASE, "apt", ["curl"])
        work = tempfile.mkdtemp(prefix=f"apt-{DEBIAN_RELEASE}-", dir=PUBLISHED)
        web = os.path.join(work, "web")
        os.makedirs(web)
        net = network()
        publisher = None
        try:
            publisher = site(net.server, web)
            script = [PRELUDE, PACKAGE, SERVERS[server], CHECKS, SITE_STEPS,
                      f"targets='{' '.join(TARGETS[server])}'", f"server_address={net.client.server_address}",
                      f"server_address6={net.client.server_address6}",
                      f"site_address={publisher.address}"]
            script += [f"echo '$ {step}'\n{step}" if not step.startswith(("check ", "version ")) else step
                       for step in steps]
            # The chroot changes which release the site serves; the site alone reads the releases.
            # Apt archives of its own: install_orders_test's chroots, which may run meanwhile, lock theirs.
            status, output = net.run_in_copy(tarball, f"{DEBIAN_RELEASE}-repository-{name}-{server}", "\n".join(script),
                                             binds=[(web, "/build/web")])
        finally:
            if publisher:
                publisher.close()
            net.close()
            shutil.rmtree(work, ignore_errors=True)
        print(f"== {DEBIAN_RELEASE} {server} {name}\n{output}", end="", flush=True)
        self.assertEqual(status, 0, output[-3000:])
        self.assertNotIn(net.server, namespaces())
        return output

    def check_states(self, output, server, labels):
        """The checks of OUTPUT, each as EXPECTED has its label's state (the part after the dot)."""
        checks = assert_checks(self, output, labels, TARGETS[server], state=lambda label: label.split(".")[1])
        return {label: "far " + next(code for name, client, _, code, _, _ in checks
                                     if name == label and client == "client") for label in labels}


class upgrade_test(repository_case):
    def test_the_administrator_s_choice_survives_the_upgrade_from_the_repository(self):
        table = []
        for server in ("apache2", "lighttpd"):
            for choice in ("closed", "opened"):
                with self.subTest(server=server, choice=choice):
                    started = time.monotonic()
                    steps = ["fetch install $server_package", "serve", "leave_debian", *readme_lines(server),
                             "version installed", "check installed.closed"]
                    if choice == "opened":
                        steps.append("open_page")
                    steps += ["serve", f"check before.{choice}", "publish second", "package update", "package upgrade",
                              "version upgraded", "serve", f"check after.{choice}"]
                    output = self.run_case(choice, server, steps)
                    far = self.check_states(output, server, ["installed.closed", f"before.{choice}", f"after.{choice}"])
                    versions = dict(re.findall(r"^version (\S+) (\S+)$", output, re.M))
                    self.assertEqual(versions, {"installed": VERSION, "upgraded": SECOND_VERSION})
                    table.append(f"| {DEBIAN_RELEASE} | {server} | {choice} | {versions['installed']}: "
                                 f"{far[f'before.{choice}']} | {versions['upgraded']}: {far[f'after.{choice}']} |")
                    print(f"{DEBIAN_RELEASE} {server} {choice}: {time.monotonic() - started:.0f} s", flush=True)
        print("| release | server | choice | before | after |\n|---|---|---|---|---|\n" + "\n".join(table))


class refusal_test(repository_case):
    def test_apt_refuses_each_spoilt_repository_and_installs_nothing_from_it(self):
        attempts = []
        for how in APT_REFUSALS:
            attempts += [f"publish {how}", f"refused {how}"]
        # First on a machine that never had the package: nothing to install; then on one with the first
        # release: nothing to upgrade to; then the second, unspoilt, which it takes.
        steps = ["leave_debian", *[line for line in readme_lines("apache2") if " curl " in line],
                 *attempts, "(package install childcgi) || true", "version fresh",
                 "publish first", "package update", "package install childcgi", "version first",
                 *attempts, "package upgrade", "version kept",
                 "publish second", "package update", "package upgrade", "version second"]
        output = self.run_case("refusals", "apache2", steps)
        # On a machine that never had the repository apt-get update fails. On one that had it, a bad
        # signature only warns, and apt keeps the index files it had; a bad index fails. Either way
        # nothing of the spoilt repository is taken.
        statuses = re.findall(r"^update (\S+) status (\d+)$", output, re.M)
        self.assertEqual(len(statuses), 2 * len(APT_REFUSALS))
        for how, status in statuses[:len(APT_REFUSALS)]:
            self.assertNotEqual(status, "0", how)
        versions = dict(re.findall(r"^version (\S+) (\S+)$", output, re.M))
        self.assertEqual(versions, {"fresh": "none", "first": VERSION, "kept": VERSION, "second": SECOND_VERSION})
        candidates = re.findall(r"^candidate (\S+) ?(.*)$", output, re.M)
        self.assertEqual([version for _, version in candidates],
                         [""] * len(APT_REFUSALS) + [VERSION] * len(APT_REFUSALS))
        for how in APT_REFUSALS:
            errors = re.findall(rf"^published {how}\n(?:.*\n)*?(?=^candidate {how} )", output, re.M)
            self.assertEqual(len(errors), 2, how)
            for error, machine in zip(errors, ("a new machine", "a machine with the first release")):
                self.assertRegex(error, r"(?m)^  [EW]: ", how)
                print(f"{DEBIAN_RELEASE} {how}, on {machine}:\n" + "\n".join(
                    line for line in error.splitlines() if re.match(r"update |  (E|W):", line)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
