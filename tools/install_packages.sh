# Sourced by ./run and bench/run: need_packages, which installs the Debian packages a command needs, and
# need_build_dependencies, which installs the Debian package's own.

# Other apt-gets on the machine may hold the locks a while: dpkg's is waited for, the lists' retried.
update_package_lists() {
    local tries=0
    until apt-get update -qq; do
        tries=$((tries + 1))
        [ $tries -lt 10 ] || return 1
        sleep 30
    done
}

# Whether PACKAGE is installed. A name without an architecture means the machine's own (or all): with
# musl-dev:arm64 installed, dpkg-query says "installed" of musl-dev too, and the machine's musl-dev
# would never come.
installed() {
    local architecture=${1##*:}
    [ "$architecture" != "$1" ] || architecture=$(dpkg --print-architecture)
    dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null |
        grep -Eqx "install ok installed ($architecture|all)"
}

# Installs the Debian packages that are missing, when we may (as root); otherwise says what is missing.
# A package of another architecture (wine32:i386, musl-dev:arm64) needs that architecture added to dpkg.
# need_packages --no-install-recommends PACKAGE... leaves out what they recommend (diffoscope-minimal
# recommends hundreds of packages, of the tools it can compare with).
need_packages() {
    local missing=() architectures=() native options=()
    if [ "${1:-}" = --no-install-recommends ]; then
        options=(--no-install-recommends)
        shift
    fi
    native=$(dpkg --print-architecture)
    for package in "$@"; do
        installed "$package" && continue
        missing+=("$package")
        local architecture=${package##*:}
        if [ "$architecture" != "$package" ] && [ "$architecture" != "$native" ] &&
            ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
            architectures+=("$architecture")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages (install them as root${architectures[*]:+, after dpkg --add-architecture ${architectures[*]}}): ${missing[*]}" >&2
        return 1
    fi
    for architecture in $(printf '%s\n' "${architectures[@]}" | sort -u); do
        dpkg --add-architecture "$architecture"
    done
    update_package_lists
    # Installing a web server must not start it on port 80 for all to reach: keep services down.
    local guard=""
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
        chmod +x /usr/sbin/policy-rc.d
        guard=yes
    fi
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${options[@]}" "${missing[@]}" \
        >/dev/null
    [ -z "$guard" ] || rm -f /usr/sbin/policy-rc.d
}

# Installs the build dependencies debian/control names that are missing, when we may (as root), with
# apt-get build-dep; otherwise says what is missing, as dpkg-checkbuilddeps finds it.
need_build_dependencies() {
    local unmet
    need_packages dpkg-dev
    unmet=$(LC_ALL=C dpkg-checkbuilddeps 2>&1 >/dev/null) && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing build dependencies (install them as root, with apt-get build-dep ./): ${unmet#*Unmet build dependencies: }" >&2
        return 1
    fi
    update_package_lists
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 build-dep -y -qq ./ >/dev/null
}
