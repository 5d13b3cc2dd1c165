#!/usr/bin/env python3
"""The source package built as Debian's buildds build it, in a clean chroot of one Debian release.

The chroot is mmdebstrap's buildd variant from the machine's own apt sources; the build installs only
what Build-Depends asks (apt-get build-dep), and for a cross build crossbuild-essential-ARCH, as sbuild
does, with its cross g++ (as the sources' tools/debian_release.sh names them); it builds as a user who is not
root, with no network; then that release's lintian, installed after the build, checks the source
package and what the build made, and (in a native build) that release's reuse lints the source
package's files.

CHILDCGI_SOURCE names the sources, CHILDCGI_CHROOTS the folder that keeps the chroots' tarballs,
CHILDCGI_DEBIAN_RELEASE the release, CHILDCGI_HOST_ARCH the architecture to cross-build for (none: native).
"""
import glob
import os
import shutil
import subprocess
import time
import unittest

import debian_chroots
from artifacts import CHROOTS, SOURCE

DEBIAN_RELEASE = debian_chroots.release()
HOST = os.environ.get("CHILDCGI_HOST_ARCH", "")


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def source_package(folder):
    """The working tree's files (committed, changed or new) as a source package, built as ./run
    package builds it: dpkg-source -b, dated as the changelog's last entry."""
    tree = os.path.join(folder, "childcgi")
    run([os.path.join(SOURCE, "tools/copy_sources.sh"), tree])
    epoch = run(["dpkg-parsechangelog", "-l", os.path.join(tree, "debian/changelog"), "-STimestamp"]).strip()
    run(["dpkg-source", "-b", "childcgi"], cwd=folder, env=dict(os.environ, SOURCE_DATE_EPOCH=epoch))
    return glob.glob(os.path.join(folder, "childcgi_*.dsc")) + glob.glob(os.path.join(folder, "childcgi_*.tar.*"))


# What a buildd does with the .dsc in /build. Build-Depends alone, then the build as "builder" with no
# network; lintian only once the build is over, so that the build cannot lean on what it brings. The
# buildd variant promises no useradd (passwd is not Essential), so the user is written into the chroot's
# files as sbuild writes its own, with what Essential packages have.
BUILD = """set -eu
apt-get update -qq
echo 'builder:x:1000:1000:builder:/home/builder:/bin/sh' >>/etc/passwd
echo 'builder:x:1000:' >>/etc/group
[ ! -e /etc/shadow ] || echo 'builder:!:::::::' >>/etc/shadow
[ ! -e /etc/gshadow ] || echo 'builder:!::' >>/etc/gshadow
mkdir -m 755 /home/builder
chown -R builder: /home/builder /build
cd /build
runuser -u builder -- dpkg-source -x childcgi_*.dsc childcgi
compiler=""
if [ -n "$host" ]; then
    dpkg --add-architecture "$host"
    apt-get update -qq
    # The release's packages of the cross compiler, as the sources' tools/debian_release.sh finds them.
    compiler=$(bash childcgi/tools/debian_release_name.sh cross-compiler "$host")
    [ -n "$compiler" ] || { echo "no cross compiler for $host in the release"; exit 1; }
    apt-get install -y -qq $compiler >/dev/null
    set -- -a "$host"
fi
apt-get build-dep -y -qq "$@" ./childcgi >/dev/null
echo "== the tools the build had"
dpkg-query -W dpkg-dev debhelper cmake ninja-build gcc "musl-dev${host:+:$host}" $compiler
echo "== dpkg-buildpackage -b -us -uc $*"
cd childcgi
unshare --net runuser -u builder -- dpkg-buildpackage -b -us -uc "$@" >../build.log 2>&1 || { tail -n 40 ../build.log; exit 1; }
grep -E '^dpkg-deb: building' ../build.log
cd ..
apt-get install -y -qq lintian >/dev/null
echo "== lintian $(dpkg-query -W -f='${Version}' lintian) on the source package and the build's"
runuser -u builder -- lintian --display-info --fail-on error,warning childcgi_*.dsc childcgi_*.changes
echo "lintian: no error, no warning; its overrides:"
runuser -u builder -- lintian --show-overrides --fail-on none childcgi_*.dsc childcgi_*.changes | grep '^O:'
# The release's reuse on the sources as the source package holds them, unpacked afresh: every file's
# copyright and licence known. Once, in the native build's chroot.
if [ -z "$host" ]; then
    apt-get install -y -qq reuse >/dev/null
    runuser -u builder -- dpkg-source -x childcgi_*.dsc sources >/dev/null
    echo "== reuse $(dpkg-query -W -f='${Version}' reuse) lint on the source package"
    status=0
    runuser -u builder -- reuse --root sources lint >/tmp/reuse.log 2>&1 || status=$?
    [ $status -eq 0 ] || { cat /tmp/reuse.log; exit 1; }
    sed -n '/Warning/p; /^# SUMMARY/,$p' /tmp/reuse.log
fi
# The archives kept for the next run: only what the release has now.
apt-get autoclean -qq
"""


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes and enters chroots")
class buildd_test(unittest.TestCase):
    def test_the_source_package_builds_in_a_clean_buildd_chroot_and_lintian_is_content(self):
        started = time.monotonic()
        tarball = debian_chroots.pristine(CHROOTS, DEBIAN_RELEASE, "buildd")
        print(f"{DEBIAN_RELEASE}: chroot {tarball} ready after {time.monotonic() - started:.0f} s", flush=True)
        work = os.path.join(CHROOTS, f"source-{DEBIAN_RELEASE}{HOST}-{os.getpid()}")
        results = os.path.join(CHROOTS, "results", DEBIAN_RELEASE + (f"-{HOST}" if HOST else ""))
        try:
            files = source_package(work)
            shutil.rmtree(results, ignore_errors=True)
            status, output = debian_chroots.run_in_copy(tarball, f"{DEBIAN_RELEASE}-buildd{HOST and '-' + HOST}",
                                                        f"host='{HOST}'\n" + BUILD, files, results=results)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print(output, end="")
        print(f"{DEBIAN_RELEASE} {HOST or 'native'}: {time.monotonic() - started:.0f} s in all")
        self.assertEqual(status, 0)
        debs = sorted(glob.glob(os.path.join(results, "childcgi_*.deb")))
        self.assertEqual(len(debs), 1, debs)
        self.assertEqual(run(["dpkg-deb", "-f", debs[0], "Architecture"]).strip(), HOST or run(["dpkg", "--print-architecture"]).strip())
        self.assertIn("./usr/lib/cgi-bin/childcgi", run(["dpkg-deb", "-c", debs[0]]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
