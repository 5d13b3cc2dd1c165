#!/usr/bin/env bash
# One of tools/debian_release.sh's names, for those that cannot source it: the build files and the
# buildd chroot.
#   tools/debian_release_name.sh qemu ARCH            qemu-user's program for a Debian architecture (none: empty)
#   tools/debian_release_name.sh cross-compiler ARCH  the packages of the release that bring ARCH's cross compiler
#   tools/debian_release_name.sh wine WINDOWS         the wine loader that runs the win32 or win64 program
#   tools/debian_release_name.sh wine-prefix WINDOWS  the architecture of the wine prefix it runs in
#   tools/debian_release_name.sh wineserver WINDOWS   the wineserver of that loader's prefixes
set -euo pipefail
source "$(dirname "$0")/debian_release.sh"

case "${1:-} $#" in
    "qemu 2") release_qemu "$2" ;;
    "cross-compiler 2") release_cross_compiler "$2" ;;
    "wine 2") release_wine "$2" ;;
    "wine-prefix 2") release_wine_prefix "$2" ;;
    "wineserver 2") release_wineserver "$2" ;;
    *) echo "usage: tools/debian_release_name.sh qemu ARCH | cross-compiler ARCH | wine WINDOWS | wine-prefix WINDOWS
       | wineserver WINDOWS" >&2
       exit 2 ;;
esac
