#!/usr/bin/env bash
# Puts the stand-in iphlpapi.dll into the test prefix, for the named programs only.
# Usage: install-into-prefix.sh DLL PROGRAM.exe...
# Every other program of the prefix keeps Wine's builtin. Safe to run again: a DLL already in
# place is left alone (a running program may have it mapped), the registry values are rewritten.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
dll=$1
shift
prefix="${CORVANE_WINEPREFIX:-$root/.deps/wineprefix}"
"$root/scripts/make-prefix.sh" "$prefix"
system32="$prefix/drive_c/windows/system32"

# Wine's own iphlpapi.dll stays reachable under another name: the stand-in hands it the calls that
# Wine's ws2_32 makes.
builtin=""
for dir in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows \
  /usr/lib64/wine/x86_64-windows /usr/local/lib/wine/x86_64-windows; do
  if [ -f "$dir/iphlpapi.dll" ]; then builtin="$dir/iphlpapi.dll"; break; fi
done
if [ -z "$builtin" ]; then echo "install-into-prefix: Wine's iphlpapi.dll not found" >&2; exit 1; fi

put() {  # put SOURCE TARGET: copies through a new file, so a mapped old one is never rewritten
  if ! cmp -s "$1" "$2"; then
    cp -f "$1" "$2.new.$$"
    mv -f "$2.new.$$" "$2"
  fi
}
put "$builtin" "$system32/wine_iphlpapi.dll"
put "$dll" "$system32/iphlpapi.dll"

reg() { "$root/scripts/wine-run" reg add "$1" /v iphlpapi /t REG_SZ /d "$2" /f >/dev/null; }
reg 'HKCU\Software\Wine\DllOverrides' builtin
for program in "$@"; do
  reg "HKCU\\Software\\Wine\\AppDefaults\\$program\\DllOverrides" native
done
