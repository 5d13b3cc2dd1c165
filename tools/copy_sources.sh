#!/usr/bin/env bash
# Copies the sources of the tree this script is in, without what builds leave, into DESTINATION: the
# files git knows (committed, changed or new) in a git checkout of it, anywhere else everything but
# build/ and dist/. A copy keeps the working tree's dates; --now dates it now, as a fresh clone is;
# --epoch dates it SOURCE_DATE_EPOCH, so that what is built from it does not depend on when.
set -euo pipefail

dates=tree
case "${1:-}" in
    --now | --epoch) dates=${1#--}; shift ;;
esac
if [ $# -ne 1 ]; then
    echo "usage: $0 [--now | --epoch] DESTINATION" >&2
    exit 2
fi
destination=$1
source=$(cd "$(dirname "$0")/.." && pwd -P)
created=() extracted=()
[ "$dates" != epoch ] || created=(--mtime=@"${SOURCE_DATE_EPOCH:?--epoch needs SOURCE_DATE_EPOCH}")
[ "$dates" != now ] || extracted=(--touch)
mkdir -p "$destination"
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ]; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        tar -c -C "$source" "${created[@]}" --null -T -
else
    tar -c -C "$source" "${created[@]}" --exclude=./build --exclude=./dist .
fi | tar -x "${extracted[@]}" -C "$destination"
