#!/usr/bin/env bash
# Puts the Native Wifi test double into the test prefix's system32 and makes the named test
# programs load it instead of Wine's own wlanapi.dll. Safe to run again.
# Usage: install-wlanapi-double.sh WLANAPI_DLL PROGRAM.exe...
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
dll=$1
shift
export WINEPREFIX="${CORVANE_WINEPREFIX:-$root/.deps/wineprefix}"
system32="$WINEPREFIX/drive_c/windows/system32"
if [ ! -d "$system32" ]; then
  echo "install-wlanapi-double: no prefix at $WINEPREFIX" >&2
  exit 1
fi
# Replace the file in one step, so a program loading it never sees half a file.
tmp=$(mktemp "$system32/.wlanapi.XXXXXX")
cp -f "$dll" "$tmp"
mv -f "$tmp" "$system32/wlanapi.dll"
for program in "$@"; do
  "$root/scripts/wine-run" reg add \
    "HKCU\\Software\\Wine\\AppDefaults\\$program\\DllOverrides" \
    /v wlanapi /t REG_SZ /d native /f >/dev/null
done
echo "install-wlanapi-double: installed into $system32 for $*"
