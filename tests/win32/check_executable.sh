#!/usr/bin/env bash
# Checks that the Windows program is a 32-bit x86 console program that imports only KERNEL32 and msvcrt.
set -euo pipefail
headers=$(i686-w64-mingw32-objdump -p "$1")
grep -q 'file format pei-i386' <<<"$headers" || { echo "not a PE32 i386 file"; exit 1; }
grep -qE '^Subsystem\s+00000003' <<<"$headers" || { echo "not a console program"; exit 1; }
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || { echo "imports: $imports"; exit 1; }
echo "PE32 i386 console program importing $imports"
