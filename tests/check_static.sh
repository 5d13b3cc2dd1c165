#!/bin/sh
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

# What file(1) says of each architecture's programs; readelf tells the two ARM ABIs apart.
abi="" also=""
case $architecture in
    amd64) machine="ELF 64-bit LSB executable, x86-64" ;;
    arm64) machine="ELF 64-bit LSB executable, ARM aarch64" ;;
    armhf) machine="ELF 32-bit LSB executable, ARM, EABI5" abi="hard-float ABI" ;;
    armel) machine="ELF 32-bit LSB executable, ARM, EABI5" abi="soft-float ABI" ;;
    # file 5.46 (Debian 13) names it "Intel i386", 5.44 (Debian 12) "Intel 80386".
    i386) machine="ELF 32-bit LSB executable, Intel 80386" also="ELF 32-bit LSB executable, Intel i386" ;;
    ppc64el) machine="ELF 64-bit LSB executable, 64-bit PowerPC or cisco 7500, OpenPOWER ELF V2 ABI" ;;
    s390x) machine="ELF 64-bit MSB executable, IBM S/390" ;;
    mips64el) machine="ELF 64-bit LSB executable, MIPS, MIPS64 rel2" ;;
    riscv64) machine="ELF 64-bit LSB executable, UCB RISC-V" ;;
    loong64) machine="ELF 64-bit LSB executable, LoongArch" ;;
    *) fail "no machine known for the architecture $architecture" ;;
esac
description=$(file -b "$program")
echo "$description"
case $description in
    "$machine"*", statically linked"*) ;;
    "${also:-$machine}"*", statically linked"*) ;;
    *) fail "not a static $architecture program" ;;
esac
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
