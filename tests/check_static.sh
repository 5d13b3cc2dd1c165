#!/usr/bin/env bash
# Checks a Linux program as users get it: one static file for the Debian architecture named, which no
# dynamic loader starts and which holds nothing of the C++ library. Usage: check_static.sh PROGRAM ARCH
set -eu
# file's and readelf's words are read: the C locale's, whatever the user's language.
export LC_ALL=C
program=$1
architecture=$2

fail() {
    echo "$program: $*" >&2
    exit 1
}

# What file(1) says of the architecture's programs, and where it tells two apart by no word of its own,
# what readelf -h says of their ABI: the architecture table's row.
source "$(dirname "$0")/../tools/architectures.sh"
[ -n "${architecture_names[$architecture]:-}" ] || fail "no machine known for the architecture $architecture"
abi=${architecture_abis[$architecture]}
[ "$abi" != - ] || abi=""
description=$(file -b "$program")
echo "$description"
# Each release's words of file(1).
static=""
while IFS= read -r machine; do
    case $description in
        "$machine"*", statically linked"*) static=yes ;;
    esac
done <<<"${architecture_files[$architecture]// | /$'\n'}"
[ -n "$static" ] || fail "not a static $architecture program"
[ -z "$abi" ] || readelf -h "$program" | grep -q "$abi" || fail "not built for the $abi"

# No interpreter and no dynamic section: nothing asks for ld.so, libstdc++.so or libgcc_s.so.
readelf -lW "$program" | grep -q INTERP && fail "asks for a dynamic loader"
readelf -d "$program" | grep -q "There is no dynamic section" || fail "has a dynamic section"

# Nor is the C++ library linked in statically: its symbols, or once stripped its type names and
# messages, would show.
cxx_runtime='__cxa_|__gxx_personality|_ZSt|_ZNSt|_ZNKSt|GLIBCXX|CXXABI|St9exception|terminate called'
if readelf -sW "$program" | grep -Eq "$cxx_runtime"; then
    fail "has the C++ library's symbols: $(readelf -sW "$program" | grep -Eo "$cxx_runtime[^ ]*" | sort -u | head -n 5 | tr "\n" " ")"
fi
if strings -a "$program" | grep -Eq "$cxx_runtime"; then
    fail "has the C++ library's texts: $(strings -a "$program" | grep -E "$cxx_runtime" | sort -u | head -n 5 | tr "\n" " ")"
fi
echo "static $architecture program, no dynamic loader, no C++ library"
