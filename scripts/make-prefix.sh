#!/usr/bin/env bash
# Creates the 64-bit Wine prefix the tests run in, once. Usage: make-prefix.sh PREFIX
set -euo pipefail
prefix=$1
if [ -f "$prefix/.corvane-ready" ]; then exit 0; fi
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
# No Mono/Gecko installers and no desktop menu entries in a test prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
echo "make-prefix: creating $prefix"
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /t REG_SZ /d '' /f >/dev/null 2>&1
wineserver -w
touch "$prefix/.corvane-ready"
