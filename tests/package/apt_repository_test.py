#!/usr/bin/env python3
"""The apt repository of the releases publish_test.py cut, as a Debian user takes it: on a fresh chroot
of one release (CHILDCGI_DEBIAN_RELEASE), the repository added as the README's Install section says (the
keyring package from the publisher's site, then apt-get update and apt-get install childcgi), then the
second release, signed by the first one's key and the next, and the third, signed by the next alone,
each published and taken as the machine's administrator or its unattended-upgrades takes them.

The publisher's site (python3 -m http.server, serving the folder of one release or another) is in a
network namespace of its own, reached as signed_releases.SITE; the chroot's apt-get runs in the server's
namespace, which reaches that site and nothing else, and a client in a third stands for another
machine, as in install_orders_test.py, whose steps and checks these are.

upgrade_test: for Apache and lighttpd, with the page left closed or opened by the administrator, the
page is closed once installed, apt-get update && apt-get upgrade take each release without a warning,
the new key with the second, and the choice holds. unattended_test: the same through unattended-upgrade
alone, with the README's line that lets it take childcgi's origin. skipped_test: a machine that skips
the second meets apt's error naming the new key, and the README's remedy brings it the third.
refusal_test: apt-get update refuses each spoilt repository with its own error, and nothing is
installed or upgraded from it.
"""
import os
import re
import shlex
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
from artifacts import CHROOTS, VERSION
from signed_releases import (APT_REFUSALS, FIRST, KEY_B, PUBLISHED, README_URL, REFUSED, SECOND, SECOND_VERSION, SITE,
                             THIRD, THIRD_VERSION, URL, fingerprints)

DEBIAN_RELEASE = debian_chroots.release()


def readme_lines(server):
    """The README's lines that add the repository on Debian, install the package and turn on SERVER's
    CGI module, from the site the test's releases name (readme_steps)."""
    return readme_steps.steps("Debian 12 and 13", server, [(README_URL, URL)])


def keyring_lines():
    """Those of them that install the keyring package: the README's remedy for a machine that missed a key."""
    return [line for line in readme_lines("apache2") if "childcgi-archive-keyring" in line]


# The publisher's site as the chroot sees it, and what the chroot runs to publish a release there: the
# site serves /build/web/current, a link to one of the folders of /build/web.
SITE_STEPS = f"""publish() {{ ln -sfn "$1" /build/web/current; echo "published $1"; }}
version() {{
    echo "version $1 $(dpkg-query -W -f='${{Version}}' childcgi 2>/dev/null || echo none)" \
        "$(dpkg-query -W -f='${{Version}}' childcgi-archive-keyring 2>/dev/null || echo none)"
}}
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
# A command of the administrator's or of a timer's, which must succeed; each warning or notice it gave
# is printed as "said LABEL ...".
said() {{
    label=$1
    shift
    echo "$ $*"
    status=0
    in_server "$@" >/build/said.log 2>&1 || status=$?
    grep -E '^(W|E|N): |[Ww]arning' /build/said.log | sed "s/^/said $label /" || true
    [ $status -eq 0 ] || {{ cat /build/said.log; exit 1; }}
    grep -E '^(Setting up|Unpacking) ' /build/said.log | sed 's/^/  /' || true
}}
"""
# What an administrator runs at each release, and what apt's timers run on a machine with
# unattended-upgrades: apt-daily's update of the lists, then apt-daily-upgrade's unattended-upgrade.
ADMINISTRATOR = ["said {label} apt-get update", "said {label} apt-get -y upgrade"]
UNATTENDED = ["said {label} apt-get update", "said {label} unattended-upgrade"]


# What the site can serve, by name: each release, and each spoilt one.
RELEASES = {"first": FIRST, "second": SECOND, "third": THIRD} | {how: os.path.join(REFUSED, how) for how in APT_REFUSALS}


class site:
    """The publisher's site in a namespace of its own, joined to the server's: python3 -m http.server on
    its address, serving FOLDER/current, with a link beside to each folder RELEASES names, current to the
    first; close() ends it and removes the namespace."""

    def __init__(self, server_namespace, folder, releases=RELEASES):
        self.folder = folder
        for name, path in releases.items():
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
    def run_case(self, name, server, steps, releases=RELEASES):
        """STEPS, shell lines, in a fresh chroot of DEBIAN_RELEASE with the site up, serving RELEASES; its
        output, once it passed."""
        tarball = debian_chroots.pristine(CHROOTS, DEBIAN_RELEASE, "apt", ["curl"])
        work = tempfile.mkdtemp(prefix=f"apt-{DEBIAN_RELEASE}-", dir=PUBLISHED)
        web = os.path.join(work, "web")
        os.makedirs(web)
        net = network()
        publisher = None
        try:
            publisher = site(net.server, web, releases)
            script = [PRELUDE, PACKAGE, SERVERS[server], CHECKS, SITE_STEPS,
                      f"targets='{' '.join(TARGETS[server])}'", f"server_address={net.client.server_address}",
                      f"server_address6={net.client.server_address6}",
                      f"site_address={publisher.address}"]
            script += [f"echo {shlex.quote('$ ' + step)}\n{step}" if not step.startswith(("check ", "version ")) else step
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

    def releases(self, output, labels):
        """The childcgi and keyring versions OUTPUT's version steps printed, by label, once nothing was said."""
        self.assertEqual(re.findall(r"^said .*", output, re.M), [])
        versions = {label: tuple(versions.split()) for label, versions in re.findall(r"^version (\S+) (.+)$", output, re.M)}
        self.assertEqual(list(versions), labels)
        return versions


def taken(commands, choice):
    """The steps that publish the second and then the third release and take each with COMMANDS, then check
    the page is still as the administrator chose."""
    steps = []
    for release in ("second", "third"):
        steps += [f"publish {release}", *(command.format(label=release) for command in commands),
                  f"version {release}"]
    return steps + ["serve", f"check after.{choice}"]


# Each release's versions of childcgi and of its keyring package, once taken.
TAKEN = {"installed": (VERSION, VERSION), "second": (SECOND_VERSION, SECOND_VERSION),
         "third": (THIRD_VERSION, THIRD_VERSION)}


class upgrade_test(repository_case):
    def test_the_administrator_s_choice_survives_each_upgrade_and_key_change_from_the_repository(self):
        table = []
        for server in ("apache2", "lighttpd"):
            for choice in ("closed", "opened"):
                with self.subTest(server=server, choice=choice):
                    started = time.monotonic()
                    steps = ["fetch install $server_package", "serve", "leave_debian", *readme_lines(server),
                             "version installed", "check installed.closed"]
                    if choice == "opened":
                        steps.append("open_page")
                    steps += ["serve", f"check before.{choice}", *taken(ADMINISTRATOR, choice)]
                    output = self.run_case(choice, server, steps)
                    far = self.check_states(output, server, ["installed.closed", f"before.{choice}", f"after.{choice}"])
                    versions = self.releases(output, ["installed", "second", "third"])
                    self.assertEqual(versions, TAKEN)
                    table.append(f"| {DEBIAN_RELEASE} | {server} | {choice} | {versions['installed'][0]}: "
                                 f"{far[f'before.{choice}']} | {versions['third'][0]}: {far[f'after.{choice}']} |")
                    print(f"{DEBIAN_RELEASE} {server} {choice}: {time.monotonic() - started:.0f} s", flush=True)
        print("| release | server | choice | before | after |\n|---|---|---|---|---|\n" + "\n".join(table))


class unattended_test(repository_case):
    def test_unattended_upgrades_takes_each_release_with_the_readme_s_line_and_keeps_the_choice(self):
        steps = ["fetch install $server_package unattended-upgrades", "serve", "leave_debian",
                 *readme_lines("apache2"), *readme_steps.steps("Updates by unattended-upgrades", "apache2"),
                 "version installed", "open_page", "serve", "check before.opened", *taken(UNATTENDED, "opened")]
        output = self.run_case("unattended", "apache2", steps)
        self.check_states(output, "apache2", ["before.opened", "after.opened"])
        self.assertEqual(self.releases(output, ["installed", "second", "third"]), TAKEN)


class skipped_test(repository_case):
    def test_a_machine_that_skipped_the_key_s_arrival_is_told_the_key_and_the_remedy_works(self):
        steps = ["fetch install $server_package", "serve", "leave_debian", *readme_lines("apache2"), "version installed",
                 "publish third", "refused skipped", "package upgrade", "version kept", *keyring_lines(),
                 "said remedied apt-get update", "said remedied apt-get -y upgrade", "version remedied"]
        output = self.run_case("skipped", "apache2", steps)
        versions = dict(re.findall(r"^version (\S+) (.+)$", output, re.M))
        self.assertEqual(versions, {"installed": f"{VERSION} {VERSION}", "kept": f"{VERSION} {VERSION}",
                                    "remedied": f"{THIRD_VERSION} {THIRD_VERSION}"})
        # apt names the key it misses: gpgv (Debian 12) by its long key ID, sqv (13) by its fingerprint.
        key = fingerprints(KEY_B)[0]
        update = re.search(r"^update skipped status \d+\n(.*?)^candidate ", output, re.M | re.S).group(1)
        said = [line for line in update.splitlines() if re.match(r"  [WE]: ", line)]
        print(f"{DEBIAN_RELEASE}, a machine of the first release that skipped the second:\n" + "\n".join(said))
        self.assertRegex(" ".join(said), rf"(?i)(NO_PUBKEY {key[-16:]}|Missing key {key})")
        self.assertEqual(re.findall(r"^said .*", output, re.M), [])


class refusal_test(repository_case):
    def test_apt_refuses_each_spoilt_repository_and_installs_nothing_from_it(self):
        attempts = []
        for how in APT_REFUSALS:
            attempts += [f"publish {how}", f"refused {how}"]
        # First on a machine that never had the package: nothing to install; then on one with the first
        # release: nothing to upgrade to; then the second, unspoilt, which it takes.
        steps = ["leave_debian", *keyring_lines(),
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
        versions = dict(re.findall(r"^version (\S+) (\S+)", output, re.M))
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
