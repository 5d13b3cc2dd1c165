#!/usr/bin/env bash
# CONTRIBUTING.md's ./run and ./run test as a new contributor meets them, on a fresh machine of a Debian release:
#   maintainer/fresh_machine.sh CODENAME REPOSITORY REF [FOLDER]
# The machine is mmdebstrap's standard variant with git, from this machine's apt sources, made by the
# release CODENAME's own mmdebstrap: this machine's for its own release, otherwise the one in a chroot of
# CODENAME made first. It is entered in private mount and PID namespaces that share this machine's
# network, so that apt and its name server work there as on any machine, and everything it starts ends
# with it.
# There, a fresh clone of REF (a branch, tag or commit on one, of REPOSITORY) runs `./run`, then
# `CI=true bash .ci/run </dev/null`. All they write goes to FOLDER/CODENAME.log (FOLDER is
# /var/tmp/childcgi-fresh unless given); the times, the exits and ctest's summary lines are printed.
# The machine is removed afterwards. Run as root.
set -euo pipefail

[ $# -ge 3 ] || { sed -n '3s/^# */usage: /p' "$0" >&2; exit 2; }
codename=$1 repository=$2 ref=$3 folder=${4:-/var/tmp/childcgi-fresh}
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tools/install_packages.sh"
need_packages mmdebstrap git python3

commit=$(git -C "$repository" rev-parse --verify "$ref^{commit}")
work=$folder/$codename log=$folder/$codename.log
# The apt sources and settings of this machine, turned to CODENAME, as the tests' chroots take them.
mapfile -t sources < <(PYTHONPATH=$here/tests/package python3 -c 'import sys, debian_chroots
print("\n".join(debian_chroots.machine_sources(sys.argv[1])))' "$codename")
mapfile -t options < <(PYTHONPATH=$here/tests/package python3 -c 'import debian_chroots
print("\n".join(debian_chroots.machine_apt_options()))')

# Mounts live only in the namespaces, which end with their last process: a process still rooted in
# the work folder a while after would mean one outlived them, so it is not removed then.
rooted_in_work() {
    local path
    for path in /proc/[0-9]*/root; do
        case $(readlink "$path" 2>/dev/null) in
        "$work" | "$work"/*) echo "${path#/proc/}" | cut -d/ -f1; return 0 ;;
        esac
    done
    return 1
}
remove_work() {
    local tries=0 process
    while process=$(rooted_in_work); do
        tries=$((tries + 1))
        [ $tries -lt 30 ] || { echo "process $process still runs in $work; not removing it" >&2; return 1; }
        sleep 1
    done
    rm -rf "$work"
}

# Each step in private mount and PID namespaces; --kill-child ends them all when unshare ends, which
# it does not on SIGTERM (it ignores it while it waits), so a stopped run kills it.
in_namespaces() {
    unshare --mount --pid --fork --kill-child "$@" &
    namespaces=$!
    wait "$namespaces"
}
trap 'kill -KILL "${namespaces:-}" 2>/dev/null || true; wait; exit 143' TERM INT HUP
mkdir -p "$folder"
remove_work
# A step that fails stops it; the log's end says why.
trap 'status=$?; remove_work; [ $status -eq 0 ] || { tail -n 40 "$log" >&3; echo "failed; log: $log" >&3; }' EXIT
mkdir -p "$work/root"
exec 3>&1 >"$log" 2>&1

seconds() { echo $(($(date +%s) - $1)); }
say() { echo "fresh_machine: $*"; }

# A root of its own for mmdebstrap, which makes the machine in its /mnt: its own /proc, and the
# machine's /dev and /sys.
MAKE='set -eu
maker=$1 target=$2
shift 2
mount --bind "$target" "$maker/mnt"
mount -t proc proc "$maker/proc"
mount --rbind /dev "$maker/dev"
mount -t sysfs sysfs "$maker/sys"
cp /etc/resolv.conf "$maker/etc/resolv.conf"
exec chroot "$maker" mmdebstrap "$@"'

started=$(date +%s)
own=$(. /etc/os-release && echo "$VERSION_CODENAME")
machine=(--mode=root --variant=standard --include=git "${options[@]}" "$codename")
if [ "$codename" = "$own" ]; then
    say "mmdebstrap $(mmdebstrap --version | cut -d' ' -f2) of this machine makes the $codename machine"
    in_namespaces mmdebstrap "${machine[@]}" "$work/root" "${sources[@]}"
else
    # mmdebstrap as apt installs it on any machine, with what it recommends (mount, gpg).
    in_namespaces mmdebstrap --mode=root --variant=apt \
        --customize-hook='chroot "$1" apt-get install -y -q --install-recommends mmdebstrap' \
        "${options[@]}" "$codename" "$work/maker" "${sources[@]}"
    say "mmdebstrap $(chroot "$work/maker" mmdebstrap --version | cut -d' ' -f2) of a $codename chroot makes the $codename machine"
    in_namespaces sh -c "$MAKE" sh "$work/maker" "$work/root" \
        "${machine[@]}" /mnt "${sources[@]}"
    rm -rf "$work/maker"
fi
say "machine made after $(seconds "$started") s"
git clone -q --bare --no-hardlinks "$(git -C "$repository" rev-parse --path-format=absolute --git-common-dir)" \
    "$work/root/var/tmp/childcgi.git"

# The machine's root a mount point of its own; its own /proc, /sys, /dev/pts and /dev/shm; this
# machine's devices (/dev/kvm for the tests' virtual machines), name server and local certificate
# authorities: a network that inspects TLS, as this one may, lets through only a machine that trusts
# its authority (npm's downloads go over https). Its /run stays the folder its packages set up (with
# /run/lock), as no boot makes one.
ENTER='set -eu
root=$1
shift
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"
for authority in /usr/local/share/ca-certificates/*.crt; do
    [ -f "$authority" ] || continue
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp "$authority" "$root/usr/local/share/ca-certificates/"
done
chroot "$root" sh -c "! command -v update-ca-certificates >/dev/null || update-ca-certificates >/dev/null"
exec chroot "$root" "$@"'

# As root's login on the new machine, in a fresh clone.
COMMANDS='cd /root
git clone -q /var/tmp/childcgi.git childcgi && cd childcgi && git checkout -q --detach "$1" || exit 1
echo "fresh_machine: in a fresh clone of $(git log -1 --format="%h %s" | cut -c1-100)"
started=$(date +%s)
./run
run=$?
echo "fresh_machine: ./run: exit $run after $(($(date +%s) - started)) s"
started=$(date +%s)
CI=true bash .ci/run </dev/null
ci=$?
echo "fresh_machine: CI=true bash .ci/run: exit $ci after $(($(date +%s) - started)) s"
[ $run -eq 0 ] && [ $ci -eq 0 ]'

in_namespaces sh -c "$ENTER" sh "$work/root" \
    /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
    /bin/bash -lc "$COMMANDS" bash "$commit" </dev/null || status=$?
say "$(seconds "$started") s in all"

# The summary: which ctest run each count is of, the counts, how many of them were skipped, and what
# failed.
awk '/^[[:space:]]+[0-9]+ - .*\(Skipped\)$/ { skipped++; next }
     skipped { print "  " skipped " of them skipped"; skipped = 0 }
     /^fresh_machine: |^== (the Linux programs|the unit tests as|everything again)|tests passed, .* tests failed out of|^The following tests FAILED|^[[:space:]]+[0-9]+ - .*\(.*\)$/' \
    "$log" >&3
echo "log: $log" >&3
exit "${status:-0}"
