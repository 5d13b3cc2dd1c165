#!/usr/bin/env bash
# tools/debian_release.sh's questions to apt while another apt-get installs: apt-cache then stops
# half-way with "Cache is out of sync", its answer cut short. A stand-in apt-cache on PATH answers so
# for its first FAILS calls, then whole; the names must come out whole, or not at all.
set -euo pipefail
source "$(dirname "$0")/../../tools/debian_release.sh"
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat >"$fake/apt-cache" <<'FAKE'
#!/bin/sh
calls=$(($(cat "$STAND_IN/calls" 2>/dev/null || echo 0) + 1))
echo "$calls" >"$STAND_IN/calls"
case "$1" in
    policy) answer='musl-dev:arm64:\n  Installed: (none)\n  Candidate: 1.2.3-1\nmusl-dev:armhf:\n  Installed: (none)\n  Candidate: 1.2.3-1\n' ;;
    depends) answer='qemu-user-static\n  Depends: libc6\n  Depends: qemu-user\n' ;;
esac
if [ "$calls" -le "$FAILS" ]; then
    printf "$answer" | head -n 2
    echo "E: Cache is out of sync, can't x-ref a package file" >&2
    exit 100
fi
printf "$answer"
FAKE
chmod +x "$fake/apt-cache"
export PATH=$fake:$PATH STAND_IN=$fake
# The stand-in's sleeps between tries are not the subject here.
sleep() { :; }

failures=0
check() {
    local what=$1 expected=$2 fails=$3 answer status=0
    rm -f "$fake/calls"
    answer=$(FAILS=$fails "${@:4}" 2>"$fake/errors") || status=$?
    if [ "$status:$answer" != "$expected" ]; then
        echo "FAIL $what (out of sync $fails times): got '$status:$answer', expected '$expected'; said: $(cat "$fake/errors")"
        failures=$((failures + 1))
    else
        echo "ok   $what (out of sync $fails times)"
    fi
}
whole=$'0:musl-dev:arm64\nmusl-dev:armhf'
check "the available packages" "$whole" 0 release_available musl-dev:arm64 musl-dev:armhf
check "the available packages" "$whole" 1 release_available musl-dev:arm64 musl-dev:armhf
check "the available packages" "$whole" 9 release_available musl-dev:arm64 musl-dev:armhf
check "the available packages" "1:" 10 release_available musl-dev:arm64 musl-dev:armhf
check "qemu-user's package" "0:qemu-user" 2 release_qemu_package
check "qemu-user's package" "1:" 10 release_qemu_package
grep -q "out of sync with dpkg's status ten times" "$fake/errors" || { echo "FAIL: no word of why"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ]
