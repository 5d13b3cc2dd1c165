#!/usr/bin/env bash
# The traced black-box cases count a program's reads of fd 0, writes to fd 1 and moves of fd 1 as strace
# sees them, which under qemu-user is strace of qemu. This checks that those are the program's calls
# alone, none of qemu's own: strace's counts match the log of the guest's calls that qemu keeps itself
# (-strace), for a POST of 200 000 bytes whose page of three hand-overs goes to a file opened to append.
#   qemu_trace_check.sh QEMU PROGRAM
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 200000 /dev/zero | env -i REQUEST_METHOD=POST CONTENT_LENGTH=200000 \
    strace -qq -e trace=read,write,lseek,_llseek -o "$work/host" -- "$1" -strace "$2" p "$(printf 'z%.0s' {1..9000})" \
    >>"$work/page" 2>"$work/guest"
status=0
# 32-bit guests move a descriptor with _llseek, which qemu makes an lseek.
for call in 'read\(0,' 'write\(1,' '(_ll|l)seek\(1,'; do
    host=$(grep -cE "^$call" "$work/host" || true)
    guest=$(grep -cE "^[0-9]+ $call" "$work/guest" || true)
    echo "${call//\\/} strace of qemu: $host, qemu's log of the program: $guest"
    [ "$host" -eq "$guest" ] && [ "$host" -gt 0 ] || status=1
done
exit $status
