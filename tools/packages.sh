# Sourced by ./run and bench/run: need_packages, which installs the Debian packages a command needs.

# Installs the Debian packages that are missing, when we may (as root); otherwise says what is missing.
need_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages (install them as root): ${missing[*]}" >&2
        return 1
    fi
    # Installing a web server must not start it on port 80 for all to reach: keep services down.
    local guard=""
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
        chmod +x /usr/sbin/policy-rc.d
        guard=yes
    fi
    # Another apt-get (unattended upgrades on a fresh machine) may hold the locks for a while; the
    # package lists' lock has no time-out of its own.
    local tries=0
    until apt-get -o DPkg::Lock::Timeout=600 update -qq; do
        ((++tries < 60)) || return 1
        sleep 5
    done
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
    [ -z "$guard" ] || rm -f /usr/sbin/policy-rc.d
}
