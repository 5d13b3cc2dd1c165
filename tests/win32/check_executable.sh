#!/usr/bin/env bash
# Checks that a Windows program is the console program of WINDOWS (win32: 32-bit x86, win64: 64-bit
# x64) that imports only KERNEL32 and msvcrt:   check_executable.sh PROGRAM WINDOWS
set -euo pipefail
# objdump's words are read: the C locale's, whatever the user's language.
export LC_ALL=C
case "$2" in
    win32) objdump=i686-w64-mingw32-objdump machine=i386 kind=PE32 ;;
    win64) objdump=x86_64-w64-mingw32-objdump machine=x86-64 kind=PE32+ ;;
    *) echo "unknown Windows: $2"; exit 2 ;;
esac
headers=$($objdump -p "$1")
grep -q "file format pei-$machine\$" <<<"$headers" || { echo "not a pei-$machine file"; exit 1; }
[ "$(sed -n 's/^Magic.*(\(.*\))$/\1/p' <<<"$headers")" = "$kind" ] || { echo "not a $kind file"; exit 1; }
grep -qE '^Subsystem\s+00000003' <<<"$headers" || { echo "not a console program"; exit 1; }
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || { echo "imports: $imports"; exit 1; }
echo "$kind $machine console program importing $imports"
