# Sourced by ./run and bench/run: need_packages, which installs the Debian packages a command needs.

# Other apt-gets on the machine may hold the locks a while: dpkg's is waited for, the lists' retried.
update_package_lists() {
    local tries=0
    until apt-get update -qq; do
        tries=$((tries + 1))
        [ $tries -lt 10 ] || return 1
        sleep 30
    done
}

# Installs the Debian packages that are missing, when we may (as root); otherwise says what is missing.
# A package of another architecture (wine32:i386, musl-dev:arm64) needs that architecture added to dpkg.
# A name without one is the machine's own architecture's, or all's: dpkg-query also lists the copies
# other architectures installed (musl-dev:arm64 for musl-dev), which do not stand in for it.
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
        if [ "${package##*:}" = "$package" ]; then
            dpkg-query -W -f='${Status} ${Architecture}\n' "$package" 2>/dev/null |
                grep -Eq "^install ok installed ($native|all)\$" && continue
        else
            dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' && continue
        fi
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
