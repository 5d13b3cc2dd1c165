"""What the package tests share: where ./run package's builds are (build_test.py makes them), the
files they hold, and the helpers that unpack and run them.

CHILDCGI_PACKAGES names the folder the builds go to, CHILDCGI_QEMU the other architectures and their
qemu-user, CHILDCGI_CHROOTS the folder that keeps chroots and testbeds; the sources are source_tree's.
"""
import datetime
import email.utils
import glob
import hashlib
import os
import shutil
import subprocess
import tarfile
import unittest

import architectures
from source_tree import SOURCE

WORK = os.environ.get("CHILDCGI_PACKAGES", "/tmp/childcgi-packages")
CHROOTS = os.environ.get("CHILDCGI_CHROOTS", os.path.join(SOURCE, "build", "chroots"))
FIRST_BUILD = os.path.join(WORK, "a")


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


# The release's version, which names the files and which they carry, and its epoch (empty for none), as
# everything else reads them.
VERSION, EPOCH = (run([os.path.join(SOURCE, "tools/version.sh"), field]).strip() for field in ("release", "epoch"))
NATIVE = architectures.native()
TABLE = architectures.table()
# Each architecture's name in the tarballs' and the RPMs' names.
NAMES = {debian: facts["name"] for debian, facts in TABLE.items()}
# The build machine's package first, then the cross-built ones, with the qemu-user that runs each:
# CHILDCGI_QEMU is "ARCH:QEMU,..." for the architectures ./run builds.
QEMU = {NATIVE: []} | {architecture: [qemu] for architecture, qemu in
                       (entry.split(":", 1) for entry in os.environ.get("CHILDCGI_QEMU", "").split(",") if entry)}
DEBS = {architecture: f"dist/childcgi_{VERSION}_{architecture}.deb" for architecture in QEMU}
DBGSYMS = [f"build/package/childcgi-dbgsym_{VERSION}_{architecture}.deb" for architecture in QEMU]
# An RPM for each of those architectures that the table gives one.
RPMS = {architecture: f"dist/childcgi-{VERSION}-1.{NAMES[architecture]}.rpm" for architecture in QEMU
        if TABLE[architecture]["rpm"]}
DEB = DEBS[NATIVE]
# The source package: its .dsc and the tarball of the sources it names.
SOURCES = [f"dist/childcgi_{VERSION}.dsc", f"dist/childcgi_{VERSION}.tar.xz"]
# Each Windows zip, by the Windows build it holds.
ZIPS = {f"dist/childcgi-{VERSION}-{windows}.zip": windows for windows in ("win32", "win64")}
# One request with a body and arguments that need escaping, run the same way for each architecture.
REQUEST = {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": "5", "QUERY_STRING": "a=b&c", "SCRIPT_NAME": "/cgi-bin/x"}


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def copyright_of(package):
    """The copyright file a Debian package of this machine installs, as bytes."""
    docs = [line for line in run(["dpkg-query", "-L", package]).splitlines()
            if line.startswith("/usr/share/doc/") and line.endswith("/copyright") and line.count("/") == 5]
    with open(docs[0] if docs else f"/usr/share/doc/{package.split(':')[0]}/copyright", "rb") as f:
        return f.read()


def rpm_contents(rpm, folder):
    """Unpacks an RPM's files into FOLDER (once), as rpm would install them there."""
    if os.path.isdir(folder):
        return folder
    os.makedirs(folder)
    subprocess.run(f"rpm2cpio '{rpm}' | cpio -idm --quiet --no-absolute-filenames", shell=True, check=True, cwd=folder)
    return folder


class artifact_test(unittest.TestCase):
    """The checks of one kind of file of the first build. Each script's unpacked files go to a folder
    of its own in WORK, emptied as it starts: ctest runs the scripts at the same time."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = os.path.join(WORK, "unpacked", cls.__name__)
        shutil.rmtree(cls.scratch, ignore_errors=True)
        os.makedirs(cls.scratch)

    def path(self, name):
        return os.path.join(FIRST_BUILD, name)

    def unpacked_deb(self, architecture):
        folder = os.path.join(self.scratch, "debs", architecture)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            run(["dpkg-deb", "-x", self.path(DEBS[architecture]), folder])
        return folder

    def deb_programs(self):
        """Each .deb's program's sha256, with the .deb's architecture."""
        return {sha256(os.path.join(self.unpacked_deb(architecture), "usr/lib/cgi-bin/childcgi")): architecture
                for architecture in DEBS}

    def deb_architecture(self, program):
        """The Debian architecture whose package holds these program bytes."""
        return self.deb_programs()[sha256(program)]

    def answer(self, architecture, program, cwd):
        answer = subprocess.run(QEMU[architecture] + [program, "--one", "<two>"], cwd=cwd, env=REQUEST,
                                input=b"hello", capture_output=True, timeout=60)
        self.assertEqual((answer.returncode, answer.stderr), (0, b""))
        return answer.stdout

    def deb_notices(self, architecture):
        """The notices in the copyright file of ARCHITECTURE's .deb, as the text they stand for."""
        with open(os.path.join(self.unpacked_deb(architecture), "usr/share/doc/childcgi/copyright"), "rb") as f:
            copyright = f.read()
        self.assertIn(b"\nFiles: usr/lib/cgi-bin/childcgi\n", copyright)
        # The paragraph's Comment holds the notices, each line indented, an empty one as " .".
        comment = copyright.split(b"\nComment:\n", 1)[1]
        return b"".join(b"\n" if line == b" .\n" else line[1:] for line in comment.splitlines(True))

    def tarball_notices(self):
        """Each release tarball's NOTICES, by the architecture of the .deb whose program it holds."""
        programs = self.deb_programs()
        notices = {}
        for tarball in sorted(glob.glob(self.path("dist/*.tar.gz"))):
            folder = os.path.basename(tarball).removesuffix(".tar.gz")
            with tarfile.open(tarball) as archive:
                program = hashlib.sha256(archive.extractfile(f"{folder}/childcgi").read()).hexdigest()
                notices[programs[program]] = archive.extractfile(f"{folder}/NOTICES").read()
        return notices


def cut_release(tree, version, changes):
    """Puts an entry for VERSION on top of TREE's debian/changelog as `dch -v VERSION` writes it, dated a
    day after the entry before it (a build of it then gives the same bytes each time), with CHANGES as
    its items, each line after an item's first indented as dch wraps it. Returns its date, as seconds
    since the epoch."""
    changelog = os.path.join(tree, "debian/changelog")
    when = int(run(["dpkg-parsechangelog", "-l", changelog, "-STimestamp"])) + 86400
    date = email.utils.format_datetime(datetime.datetime.fromtimestamp(when, datetime.timezone.utc))
    items = "".join("  * " + item.replace("\n", "\n    ") + "\n" for item in changes)
    with open(changelog, encoding="utf-8") as f:
        before = f.read()
    with open(changelog, "w", encoding="utf-8") as f:
        f.write(f"childcgi ({version}) unstable; urgency=medium\n\n{items}\n"
                f" -- childcgi developers <childcgi@example.org>  {date}\n\n{before}")
    return when
