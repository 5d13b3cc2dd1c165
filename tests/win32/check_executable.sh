#!/usr/bin/env bash
# Checks that a Windows program is a console program for MACHINE (i386: 32-bit x86, x86-64: 64-bit x64)
# that imports only KERNEL32 and msvcrt:   check_executable.sh PROGRAM MACHINE
set -euo pipefail
# objdump's words are read: the C locale's, whatever the user's language.
export LC_ALL=C
case "$2" in
    i386) objdump=i686-w64-mingw32-objdump kind=PE32 ;;
    x86-64) objdump=x86_64-w64-mingw32-objdump kind=PE32+ ;;
    *) echo "unknown machine: $2"; exit 2 ;;
esac
headers=$($objdump -p "$1")
grep -q "file format pei-$2\$" <<<"$headers" || { echo "not a pei-$2 file"; exit 1; }
[ "$(sed -n 's/^Magic.*(\(.*\))$/\1/p' <<<"$headers")" = "$kind" ] || { echo "not a $kind file"; exit 1; }
grep -qE '^Subsystem\s+00000003' <<<"$headers" || { echo "not a console program"; exit 1; }
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || { echo "imports: $imports"; exit 1; }
echo "$kind $2 console program importing $imports"
