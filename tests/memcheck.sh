#!/usr/bin/env bash
# Runs the program under valgrind's memcheck on a few requests and outputs; any error fails.
set -euo pipefail
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
check() {
    valgrind -q --error-exitcode=99 --track-origins=yes "$@" || { echo "memcheck errors: $*"; exit 1; }
}
long=$(head -c 70000 /dev/zero | tr '\0' 'q')
check env -i REQUEST_METHOD=GET QUERY_STRING='a=<b>&c' "$program" one two >/dev/null
check env -i QUERY_STRING="$long" HTTP_ACCEPT="${long:0:256}" "$program" "$long" >"$out"
check env -i REQUEST_METHOD=POST CONTENT_LENGTH=5 "$program" <<<"hello" | cat >/dev/null
check env -i "$program" >/dev/full
check env -i "$program" >&-
echo "memcheck: no errors"
