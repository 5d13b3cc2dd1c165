#!/usr/bin/env bash
# Runs the program under valgrind's memcheck on a few requests and outputs; any error, or any block
# the program loses, fails.
set -euo pipefail
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# check NAME=value... -- ARGUMENT...: one run, with only those variables in its environment.
check() {
    local variables=()
    while [ "$1" != -- ]; do variables+=("$1"); shift; done
    shift
    env -i "${variables[@]}" valgrind -q --error-exitcode=99 --track-origins=yes --leak-check=full \
        --errors-for-leak-kinds=definite "$program" "$@" || { echo "memcheck errors: ${variables[*]} $*"; exit 1; }
}
long=$(head -c 70000 /dev/zero | tr '\0' 'q')
check REQUEST_METHOD=GET QUERY_STRING='a=<b>&c' -- one two >/dev/null
check QUERY_STRING="$long" HTTP_ACCEPT="${long:0:256}" -- "$long" >"$out"
check REQUEST_METHOD=POST CONTENT_LENGTH=5 -- <<<"hello" | cat >/dev/null
check -- >/dev/full
check -- >&-
echo "memcheck: no errors"
