#!/usr/bin/env python3
"""./run publish (tools/upload.sh) putting the second release publish_test.py cut on a site that serves
the first, as clients meet it.

rsync_test: ./run publish to a folder and to an rsync daemon on 127.0.0.1, the first release, the
second, then the second again: both sites end the same, with every file of the release and, of the one
before, what its Release and repomd.xml name (its indexes by their sums and its packages) alone, which
a client that read them a moment before asks for.

mid_sync_test: the site after each step of the upload (the steps as tools/upload.sh orders them, run one
by one to a folder), served as apt_repository_test.py serves a release, to clients in a fresh chroot of
one Debian release (CHILDCGI_DEBIAN_RELEASE): apt-get update succeeds at every step, on a machine at the
first release and on a new one. Then the moments of an upload that a client meets between reading
InRelease and reading what it names, each a site made of the two: InRelease of the second release
before its indexes (the folder uploaded at once, in rsync's own order, or the Release files first)
fails with the error the order prevents; InRelease of the second while its indexes by name are still
the first's is whole by hash, and fails without; InRelease of the first, read just before the upload
ended, still finds its indexes by hash. Whatever each client read, the package it would install
downloads.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from apt_repository_test import repository_case, readme_lines
from artifacts import SOURCE, VERSION, run, sha256
from signed_releases import FIRST, PUBLISHED, SECOND, SECOND_VERSION
from web_servers import free_port, wait_for_port

UPLOAD = os.path.join(SOURCE, "tools/upload.sh")
# The files of an apt repository's suite that name its indexes.
RELEASE_FILES = ["InRelease", "Release", "Release.gpg"]
SUITE = "apt/dists/stable"


def files(folder):
    """Every file under FOLDER, by its path there."""
    return {os.path.relpath(os.path.join(top, name), folder) for top, _, names in os.walk(folder) for name in names}


def kept_of(dist):
    """The files of DIST's repositories that a client which read its Release or its repomd.xml asks for:
    each apt index by its sum, under by-hash/SHA256/, dnf's repodata and the packages of both."""
    named = {name for name in files(dist) if name.startswith(("apt/pool/", "rpm/repodata/")) or
             re.fullmatch(r"rpm/[^/]+\.rpm", name)} - {"rpm/repodata/repomd.xml", "rpm/repodata/repomd.xml.asc"}
    with open(os.path.join(dist, SUITE, "Release")) as f:
        section = ""
        for line in f:
            if not line.startswith(" "):
                section = line.strip()
            elif section == "SHA256:":
                digest, _, path = line.split()
                named.add(os.path.join(SUITE, os.path.dirname(path), "by-hash/SHA256", digest))
    return named


class rsync_test(unittest.TestCase):
    def test_the_site_ends_with_the_release_and_what_the_previous_release_files_name(self):
        work = tempfile.mkdtemp(prefix="upload-rsync-", dir=PUBLISHED)
        daemon = None
        try:
            # ./run publish from a tree of its own whose dist/ is one release or the other.
            tree = os.path.join(work, "tree")
            os.makedirs(tree)
            shutil.copy(os.path.join(SOURCE, "run"), tree)
            os.symlink(os.path.join(SOURCE, "tools"), os.path.join(tree, "tools"))
            folder, module = os.path.join(work, "folder"), os.path.join(work, "module")
            os.makedirs(module)
            port = free_port()
            config = os.path.join(work, "rsyncd.conf")
            with open(config, "w") as f:
                f.write(f"use chroot = no\nuid = {os.getuid()}\ngid = {os.getgid()}\n"
                        f"[site]\npath = {module}\nread only = no\n")
            daemon = subprocess.Popen(["rsync", "--daemon", "--no-detach", "--address=127.0.0.1", f"--port={port}",
                                       f"--config={config}", f"--log-file={work}/rsyncd.log"],
                                      start_new_session=True)
            wait_for_port(port, daemon)
            sites = (folder, os.path.join(module, "childcgi"))
            # The second published again, as an upload that stopped is finished: what was kept of the
            # first goes then.
            for dist, previous in ((FIRST, None), (SECOND, FIRST), (SECOND, SECOND)):
                if os.path.lexists(os.path.join(tree, "dist")):
                    os.remove(os.path.join(tree, "dist"))
                os.symlink(dist, os.path.join(tree, "dist"))
                for dest in (folder, f"rsync://127.0.0.1:{port}/site/childcgi"):
                    output = run([os.path.join(tree, "run"), "publish", dest], stdin=subprocess.DEVNULL)
                    print(f"./run publish {dest} ({os.path.basename(dist)}):\n{output}", end="")
                    self.assertEqual(re.findall(r"^(\S+) to ", output, re.M),
                                     ["packages", "indexes", "releases", "removals"])
                if previous:
                    self.assert_published(sites, dist, previous)
        finally:
            if daemon:
                os.killpg(daemon.pid, signal.SIGTERM)
                daemon.wait(timeout=30)
            shutil.rmtree(work, ignore_errors=True)

    def assert_published(self, sites, dist, previous):
        """Each of SITES holds DIST's files and, of PREVIOUS, what its Release and repomd.xml name."""
        release, kept = files(dist), kept_of(previous) - files(dist)
        for site in sites:
            with self.subTest(site=site, release=dist, previous=previous):
                self.assertEqual(files(site), release | kept)
                for name in release:
                    self.assertEqual(sha256(os.path.join(site, name)), sha256(os.path.join(dist, name)), name)
                for name in kept:
                    self.assertEqual(sha256(os.path.join(site, name)), os.path.basename(name)
                                     if "/by-hash/" in name else sha256(os.path.join(previous, name)), name)
        removed = files(previous) - release - kept
        print(f"of {os.path.basename(previous)}, kept: {len(kept)} files, its indexes by sum and its packages; "
              f"removed: {len(removed)}")
        if previous != dist:
            self.assertTrue(any(f"_{VERSION}_" in name for name in removed))


# What the chroot runs for each site it is served: apt-get update on a client at the first release (its
# lists, kept once it had installed it) or on a new one (none), with the options given, then its status,
# what it said and the version apt would install, and whether that version's package downloads.
CLIENT_STEPS = """update() {
    label=$1 client=$2
    shift 2
    rm -rf /build/lists /build/download
    if [ "$client" = previous ]; then cp -a /build/first-lists /build/lists; else mkdir -p /build/lists/partial; fi
    status=0
    in_server apt-get update -o Dir::State::Lists=/build/lists "$@" >/build/update.log 2>&1 || status=$?
    echo "update $label $client status $status"
    sed 's/^/  /' /build/update.log
    echo "candidate $label $client $(apt-cache -o Dir::State::Lists=/build/lists policy childcgi |
        sed -n 's/^  Candidate: //p')"
    mkdir -m 777 /build/download
    status=0
    (cd /build/download && in_server apt-get download -q -o Dir::State::Lists=/build/lists childcgi) \
        >/build/update.log 2>&1 || status=$?
    echo "download $label $client status $status"
}
"""
# The steps, as tools/upload.sh orders them, each a site as it is after it; "first" the site before them.
STEPS = run(["bash", "-c", f"source {UPLOAD}; echo ${{upload_steps[@]}}"]).split()
# The moments of an upload a client may meet between reading InRelease and what it names, each a site
# made of two: (name, the site InRelease is read from, the site the rest is read from).
MIXED = [("release_first", "upload_removals", "first"), ("names_behind", "upload_removals", "upload_indexes"),
         ("previous_release", "first", "upload_removals")]


def candidate(step):
    return SECOND_VERSION if STEPS.index(step) >= STEPS.index("upload_releases") else VERSION


# Each site's clients: (site, client, apt's options, whether apt-get update succeeds, candidate then).
CLIENTS = [("first", "previous", "", True, VERSION),
           *[(step, client, "", True, candidate(step)) for step in STEPS for client in ("previous", "new")],
           ("release_first", "previous", "", False, VERSION),
           ("names_behind", "previous", "", True, SECOND_VERSION),
           ("names_behind", "previous", "-o Acquire::By-Hash=no", False, VERSION),
           ("previous_release", "new", "", True, VERSION)]


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes chroots and network namespaces")
class mid_sync_test(repository_case):
    def test_apt_get_update_succeeds_at_every_step_and_fails_out_of_order(self):
        work = tempfile.mkdtemp(prefix="upload-", dir=PUBLISHED)
        try:
            sites = self.upload(work)
            # The README's lines that add the repository and install the package; no server's.
            steps = ["leave_debian", *[line for line in readme_lines("apache2") if " curl " in line or
                                       line.startswith("package ")],
                     "version first", "cp -a /var/lib/apt/lists /build/first-lists"]
            for name, client, options, _, _ in CLIENTS:
                steps += [f"publish {name}", f"update {name} {client} {options}".rstrip()]
            steps += ["publish upload_removals", "package update", "package upgrade", "version second"]
            output = self.run_case("upload", "apache2", [CLIENT_STEPS, *steps], sites)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        # childcgi's version, then the keyring package's, which comes with each release.
        self.assertEqual(self.releases(output, ["first", "second"]),
                         {"first": (VERSION, VERSION), "second": (SECOND_VERSION, SECOND_VERSION)})
        updates = re.findall(r"^update (\S+) (\S+) status (\d+)\n((?:  .*\n)*)candidate \S+ \S+ ?(.*)\n"
                             r"download \S+ \S+ status (\d+)$", output, re.M)
        self.assertEqual(len(updates), len(CLIENTS))
        table = []
        for (name, client, options, succeeds, candidate), (_, _, status, said, got, download) in zip(CLIENTS, updates):
            with self.subTest(site=name, client=client, options=options):
                # Whole: every index where the Release names it, by its sum (apt says Ign of one it did
                # not find there and took by its name), and no warning.
                errors = [line.strip() for line in said.splitlines() if re.match(r"  ([WE]: |Ign:)", line)]
                if succeeds:
                    self.assertEqual((status, errors), ("0", []))
                else:
                    self.assertNotEqual(status, "0")
                    self.assertRegex(said, r"Hash Sum mismatch|File has unexpected size")
                self.assertEqual(got, candidate)
                # Whatever it read, the package it would install is there.
                self.assertEqual(download, "0")
                mismatch = re.search(r"File has unexpected size[^\n]*|Hash Sum mismatch", said)
                table.append(f"| {name} | {client} {options} | {status} | {got} | {download} | "
                             f"{mismatch.group(0) if mismatch else ''} |")
        print("| site | client | apt-get update | candidate | apt-get download | error |\n|---|---|---|---|---|---|\n" +
              "\n".join(table))

    def upload(self, work):
        """The site after the first release's upload and after each step of the second's, to a folder,
        each kept as it was then, and the sites made of two of them: each one's folder, by name."""
        dest = os.path.join(work, "site")
        subprocess.run(["bash", "-c", f"""set -eu
source {UPLOAD}
upload_dist {FIRST} {dest} >/dev/null
cp -a {dest} {work}/first
upload_kept {dest} >{work}/kept
for step in "${{upload_steps[@]}}"; do
    "$step" {SECOND} {dest} {work}/kept
    cp -a {dest} {work}/$step
done"""], check=True)
        sites = {name: os.path.join(work, name) for name in ["first", *STEPS]}
        for name, release, rest in MIXED:
            sites[name] = os.path.join(work, name)
            shutil.copytree(sites[rest], sites[name], symlinks=True)
            for release_file in RELEASE_FILES:
                shutil.copy2(os.path.join(sites[release], SUITE, release_file), os.path.join(sites[name], SUITE))
        return sites


if __name__ == "__main__":
    unittest.main(verbosity=2)
