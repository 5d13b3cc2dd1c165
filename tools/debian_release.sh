# The names that differ from one Debian release to the next, chosen by what this machine's release has:
# the architectures the Linux program is cross-built for, qemu-user's package and programs, and wine's
# loaders and prefix. Sourced by ./run (after tools/install_packages.sh), tools/debian_release_name.sh
# (the same names for the build files and the buildd chroot) and tools/run_wine.sh.

# apt-cache's answer, in the C locale: apt says "Candidate:" there alone (in the user's language it is
# "Candidat :" and the like). An apt-get or dpkg that installs meanwhile changes dpkg's status under it,
# and apt-cache stops half-way, with part of its answer printed and "Cache is out of sync": it is asked
# again then, and fails after ten such tries. Its other failures (a package it does not know) leave
# what it printed.
release_apt_cache() {
    local answer errors tries
    errors=$(mktemp)
    for tries in 1 2 3 4 5 6 7 8 9 10; do
        answer=$(LC_ALL=C apt-cache "$@" 2>"$errors" || true)
        if ! grep -q "Cache is out of sync" "$errors"; then
            rm -f "$errors"
            printf '%s\n' "$answer"
            return 0
        fi
        sleep 1
    done
    rm -f "$errors"
    echo "apt-cache $1: the package cache was out of sync with dpkg's status ten times in a row" >&2
    return 1
}

# Those of the packages named for which apt has a version to install, one a line. One apt-cache for
# them all: without its cache (as some machines are set up), each reads every package list.
release_available() {
    local policy
    policy=$(release_apt_cache policy "$@") || return 1
    awk '/^[^ ]/ { name = substr($0, 1, length($0) - 1) } /^  Candidate: [^(]/ { print name }' <<<"$policy"
}

source "$(dirname "${BASH_SOURCE[0]}")/architectures.sh"

# The packages that may bring ARCH's cross compiler, one a line: the cross g++, and
# crossbuild-essential-ARCH, which brings it with the rest of what a package's cross build needs.
release_compiler_names() {
    echo "g++-$(dpkg-architecture -f -a"$1" -qDEB_HOST_GNU_TYPE 2>/dev/null | tr _ -)"
    echo "crossbuild-essential-$1"
}

# Of NAMES (release_compiler_names's, one a line), those in AVAILABLE (one a line): none without the
# cross g++, which crossbuild-essential-ARCH wants; the g++ alone where the release has no
# crossbuild-essential-ARCH (unstable's loong64); or both.
release_compilers_in() {
    grep -qx -- "$(head -n 1 <<<"$1")" <<<"$2" || return 0
    grep -Fx -- "$1" <<<"$2"
}

# The packages of ARCH's cross compiler that this release has, as release_compilers_in picks them.
release_cross_compiler() {
    local names available
    names=$(release_compiler_names "$1")
    available=$(release_available $names) || return 1
    release_compilers_in "$names" "$available"
}

# Sets cross_architectures to those of the table's architectures (tools/architectures.tsv), but the
# build machine's own, for which this release's archive has a cross compiler and musl-dev, and
# cross_packages to what builds for them: each one's release_compilers_in and musl-dev:ARCH. The archive's Release files name its architectures;
# whether it has one's musl-dev shows once dpkg has that architecture: as root it is added to see, and
# taken away again when the archive has none. Without root an architecture dpkg lacks stays in, for
# need_packages to say what is missing.
release_cross_architectures() {
    local architecture archive available foreign native
    local added=() in_archive=() names=() with_compiler=()
    declare -A compilers
    cross_architectures=() cross_packages=()
    if [ "$(id -u)" -eq 0 ] && [ -z "$(release_available dpkg)" ]; then
        update_package_lists
    fi
    archive=$(sed -n 's/^Architectures: //p' /var/lib/apt/lists/*Release 2>/dev/null || true)
    native=$(dpkg --print-architecture)
    for architecture in "${architectures[@]}"; do
        if [ "$architecture" != "$native" ] && grep -qw -- "$architecture" <<<"$archive"; then
            in_archive+=("$architecture")
            compilers[$architecture]=$(release_compiler_names "$architecture")
            names+=(${compilers[$architecture]})
        fi
    done
    available=$(release_available "${names[@]}") || return 1
    foreign=$(dpkg --print-foreign-architectures)
    for architecture in "${in_archive[@]}"; do
        compilers[$architecture]=$(release_compilers_in "${compilers[$architecture]}" "$available")
        [ -n "${compilers[$architecture]}" ] || continue
        with_compiler+=("$architecture")
        if ! grep -qx -- "$architecture" <<<"$foreign" && [ "$(id -u)" -eq 0 ]; then
            dpkg --add-architecture "$architecture"
            added+=("$architecture")
        fi
    done
    if [ ${#added[@]} -ne 0 ]; then
        update_package_lists
    fi
    foreign=$(dpkg --print-foreign-architectures)
    names=()
    for architecture in "${with_compiler[@]}"; do
        names+=("musl-dev:$architecture")
    done
    available=$(release_available "${names[@]}") || return 1
    for architecture in "${with_compiler[@]}"; do
        if grep -qx -- "$architecture" <<<"$foreign" && ! grep -qx -- "musl-dev:$architecture" <<<"$available"; then
            if printf '%s\n' "${added[@]}" | grep -qx -- "$architecture"; then
                dpkg --remove-architecture "$architecture"
            fi
            continue
        fi
        cross_architectures+=("$architecture")
        cross_packages+=(${compilers[$architecture]} "musl-dev:$architecture")
    done
}

# The package whose qemu-user programs are static: qemu-user-static up to Debian 12; from 13 on
# qemu-user itself, which qemu-user-static only leads to (13) or is a name of (unstable).
release_qemu_package() {
    local depends
    depends=$(release_apt_cache depends qemu-user-static) || return 1
    if [ "$(head -n 1 <<<"$depends")" = qemu-user-static ] && ! grep -qx '  Depends: qemu-user' <<<"$depends"; then
        echo qemu-user-static
    else
        echo qemu-user
    fi
}

# qemu-user's program for a Debian architecture of the table, qemu-CPU-static (Debian 12) or qemu-CPU
# (13 on), by the table's name for its processor; none for another architecture.
release_qemu() {
    local cpu=${architecture_qemus[$1]:-}
    [ -n "$cpu" ] || return 0
    command -v "qemu-$cpu-static" || command -v "qemu-$cpu" || true
}

# The loader for win32 or win64: in /usr/lib/wine/ up to Debian 13, in the architecture's own library
# folder after. Without a 32-bit loader, the 64-bit one runs 32-bit programs itself.
release_wine() {
    local loader candidates=(/usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine)
    [ "$1" = win32 ] && candidates=(/usr/lib/wine/wine /usr/lib/i386-linux-gnu/wine/wine "${candidates[@]}")
    for loader in "${candidates[@]}"; do
        if [ -x "$loader" ]; then
            echo "$loader"
            return 0
        fi
    done
}

# The prefix the program runs in is of its own architecture, but for a 32-bit program run by the 64-bit
# loader, whose prefixes are all 64-bit.
release_wine_prefix() {
    if [ "$1" = win32 ] && [ "$(release_wine win32)" = "$(release_wine win64)" ]; then
        echo win64
    else
        echo "$1"
    fi
}

# The wineserver beside the loader: Debian 12 and 13 name the two after their architecture.
release_wineserver() {
    local folder bits=64
    folder=$(dirname "$(release_wine "$1")")
    [ "$(release_wine_prefix "$1")" = win64 ] || bits=32
    if [ -x "$folder/wineserver$bits" ]; then
        echo "$folder/wineserver$bits"
    else
        echo "$folder/wineserver"
    fi
}
