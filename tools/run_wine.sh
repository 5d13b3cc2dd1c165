#!/usr/bin/env bash
# ctest's runner for the Windows tests (CMake's CMAKE_CROSSCOMPILING_EMULATOR): runs the win32 or win64
# PROGRAM with this Debian release's wine loader for it, in a prefix of the loader's architecture.
#   tools/run_wine.sh WINDOWS PROGRAM ARGUMENT...
set -euo pipefail
source "$(dirname "$0")/debian_release.sh"

[ $# -ge 2 ] || { echo "usage: tools/run_wine.sh win32|win64 PROGRAM ARGUMENT..." >&2; exit 2; }
loader=$(release_wine "$1")
[ -n "$loader" ] || { echo "no wine loader for $1: install the release's wine" >&2; exit 1; }
WINEARCH=$(release_wine_prefix "$1")
export WINEARCH
shift
exec "$loader" "$@"
