"""Clean chroots of a Debian release, made by mmdebstrap from the machine's own apt sources.

A chroot's pristine tarball stays in the chroots folder for the next run; each use unpacks a copy of
its own and runs a script in it, in private mount and PID namespaces, so that no mount and no process
of it outlives the use, and then removes the copy.
"""
import fcntl
import glob
import os
import shutil
import subprocess


RELEASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debian_releases")


def releases():
    """The Debian releases the package is tested on (tests/debian_releases), the newest last."""
    with open(RELEASES) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def release():
    """The release a test runs on: CHILDCGI_DEBIAN_RELEASE (ctest gives each test one of releases();
    unstable can be tried by hand), else the newest of those under test."""
    return os.environ.get("CHILDCGI_DEBIAN_RELEASE") or releases()[-1]


def machine_sources(release):
    """The machine's apt sources of Debian, each turned to RELEASE: its suite, and for the releases
    under test its -updates and -security suites where the machine has those of its own release
    (unstable, which can be tried by hand, has neither)."""
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    own = fields["VERSION_CODENAME"]
    targets = subprocess.run(["apt-get", "indextargets", "--format", "$(REPO_URI) $(RELEASE)",
                              "Created-By: Packages"], check=True, capture_output=True, text=True).stdout
    sources = []
    for uri, suite in sorted({tuple(line.split()) for line in targets.splitlines() if len(line.split()) == 2}):
        if suite == own:
            sources.append(f"deb {uri} {release} main")
        elif suite.startswith(own + "-") and release in releases():
            sources.append(f"deb {uri} {release}{suite[len(own):]} main")
    if not sources:
        raise RuntimeError(f"no apt source of Debian {own} on this machine to take {release} from")
    return sources


def machine_apt_options():
    """mmdebstrap's --aptopt for the machine's own apt settings on the dates in an archive's Release
    file (this machine reads an archive whose Valid-Until may have passed), where it has any."""
    options = []
    for name in ("Acquire::Check-Valid-Until", "Acquire::Check-Date"):
        value = subprocess.run(["apt-config", "shell", "value", name], check=True, capture_output=True,
                               text=True).stdout.strip()
        if value:
            options.append(f'--aptopt={name} "{value.removeprefix("value=").strip(chr(39))}"')
    return options


def pristine(folder, release, variant, include=()):
    """The tarball of a clean chroot of RELEASE (mmdebstrap's VARIANT, with INCLUDE), made once: a test
    that finds it made by another, or by an earlier run, takes it as it is."""
    name = "-".join([release, variant, *include])
    tarball = os.path.join(folder, name + ".tar")
    os.makedirs(folder, exist_ok=True)
    with open(tarball + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(tarball):
            log = tarball + ".log"
            command = ["unshare", "--mount", "--pid", "--fork", "--kill-child", "mmdebstrap", "--mode=root", "--format=tar",
                       f"--variant={variant}", *(f"--include={package}" for package in include), release,
                       *machine_apt_options(), tarball + ".new", *machine_sources(release)]
            with open(log, "w") as out:
                result = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT)
            if result.returncode != 0:
                with open(log) as f:
                    raise RuntimeError(f"{' '.join(command)} failed:\n{f.read()[-3000:]}")
            os.rename(tarball + ".new", tarball)
    return tarball


# Enters the chroot: its own /proc of the new PID namespace, a pty folder and shared memory of its own,
# the apt archives kept between runs, and each file or folder of the space-separated HOST=CHROOT pairs of
# $3 at its path in the chroot, none of them seen outside the mount namespace.
ENTER = """set -eu
root=$1 archives=$2 binds=$3
shift 3
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
mount --bind "$archives" "$root/var/cache/apt/archives"
for bind in $binds; do
    if [ -d "${bind%%=*}" ]; then mkdir -p "$root${bind#*=}"; else : >"$root${bind#*=}"; fi
    mount --bind "${bind%%=*}" "$root${bind#*=}"
done
exec chroot "$root" "$@"
"""


def run_in_copy(tarball, name, script, files=(), results=None, timeout=1800, binds=()):
    """Runs SCRIPT as root in a fresh copy of TARBALL's chroot, with FILES copied into its /build first,
    and returns its exit status and what it wrote; the files SCRIPT left in /build go to RESULTS. The
    apt archives of NAME's uses are kept beside. BINDS are (file, path in the chroot) pairs, each file
    mounted there for the run, such as a network namespace of `ip netns` for nsenter --net; a folder is
    mounted so too, and what the script writes there is the host's."""
    folder = os.path.dirname(tarball)
    root = os.path.join(folder, f"{name}-{os.getpid()}")
    archives = os.path.join(folder, "archives", name)
    os.makedirs(os.path.join(archives, "partial"), exist_ok=True)
    try:
        os.makedirs(root)
        subprocess.run(["tar", "-x", "--numeric-owner", "-C", root, "-f", tarball], check=True)
        shutil.copy("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))
        os.makedirs(os.path.join(root, "build"))
        for path in files:
            shutil.copy(path, os.path.join(root, "build"))
        # --kill-child ends the namespace's first process, and with it every other, should we be stopped.
        result = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--kill-child", "sh", "-c", ENTER, "sh",
                                 root, archives, " ".join(f"{path}={inside}" for path, inside in binds),
                                 "/bin/sh", "-c", script], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=timeout,
                                env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8",
                                     "DEBIAN_FRONTEND": "noninteractive", "HOME": "/root"})
        if results:
            os.makedirs(results, exist_ok=True)
            for path in glob.glob(os.path.join(root, "build", "*")):
                if os.path.isfile(path):
                    shutil.copy(path, results)
        return result.returncode, result.stdout + result.stderr
    finally:
        with open("/proc/self/mountinfo") as f:
            left = [line.split()[4] for line in f if line.split()[4].startswith(root)]
        if left:
            raise RuntimeError(f"mounts outlived the chroot's namespace: {left}")
        shutil.rmtree(root, ignore_errors=True)


# Turns a chroot into a machine autopkgtest's qemu server can drive: a root shell on hvc1, which the
# server talks to, and a login prompt on ttyS0, which tells it the machine is up (autopkgtest's own
# image set-up does the same); the root file system named on the kernel's command line; and the
# address, route and name server of qemu's user-mode network, which reaches the archive through this
# machine's own sockets. What the server itself runs in it comes with it, not with a variant's choice:
# python3, udevadm (udev) and mount -t 9p (mount).
ROOT_SHELL = """[Unit]
Description=root shell on hvc1 for autopkgtest
BindsTo=dev-hvc1.device
After=dev-hvc1.device
[Service]
ExecStart=/bin/sh
StandardInput=tty-fail
StandardOutput=tty
StandardError=tty
TTYPath=/dev/hvc1
SendSIGHUP=yes
SuccessExitStatus=0 208 SIGHUP SIGINT SIGTERM SIGPIPE
[Install]
WantedBy=multi-user.target
"""
NETWORK = """[Match]
Name=en* eth*
[Network]
DHCP=yes
"""
TESTBED_HOOKS = [
    f"printf '%s' '{ROOT_SHELL}' >\"$1/etc/systemd/system/autopkgtest-shell.service\"",
    'chroot "$1" systemctl enable autopkgtest-shell.service serial-getty@ttyS0.service systemd-networkd',
    f"printf '%s' '{NETWORK}' >\"$1/etc/systemd/network/10-qemu.network\"",
    'echo "/dev/vda / ext4 errors=remount-ro 0 1" >"$1/etc/fstab"',
    'rm -f "$1/etc/resolv.conf"; echo "nameserver 10.0.2.3" >"$1/etc/resolv.conf"',
]


def testbed(folder, release):
    """A disk image of RELEASE for autopkgtest's qemu server, made once, and the qemu options that boot
    it: its kernel and initramfs straight from qemu, so that the image needs no boot loader and no
    partitions, and can be made without loop devices."""
    architecture = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                                  text=True).stdout.strip()
    base = os.path.join(folder, f"{release}-testbed")
    image, kernel, initrd = base + ".ext4", base + ".vmlinuz", base + ".initrd"
    os.makedirs(folder, exist_ok=True)
    with open(base + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(image):
            tree, log = base + ".tree", base + ".log"
            shutil.rmtree(tree, ignore_errors=True)
            command = ["unshare", "--mount", "--pid", "--fork", "--kill-child", "mmdebstrap", "--mode=root",
                       "--format=directory", "--variant=minbase",
                       f"--include=systemd-sysv,udev,mount,python3,linux-image-{architecture}",
                       *(f"--customize-hook={hook}" for hook in TESTBED_HOOKS), *machine_apt_options(), release, tree,
                       *machine_sources(release)]
            with open(log, "w") as out:
                result = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT)
                if result.returncode == 0:
                    shutil.copy(sorted(glob.glob(os.path.join(tree, "boot/vmlinuz-*")))[-1], kernel)
                    shutil.copy(sorted(glob.glob(os.path.join(tree, "boot/initrd.img-*")))[-1], initrd)
                    subprocess.run(["truncate", "-s", "4G", image + ".new"], check=True)
                    result = subprocess.run(["mkfs.ext4", "-q", "-d", tree, image + ".new"], stdout=out,
                                            stderr=subprocess.STDOUT)
            shutil.rmtree(tree, ignore_errors=True)
            if result.returncode != 0:
                with open(log) as f:
                    raise RuntimeError(f"{' '.join(command)} failed:\n{f.read()[-3000:]}")
            os.rename(image + ".new", image)
    return image, f"-kernel {kernel} -initrd {initrd} -append root=/dev/vda"
