#!/usr/bin/env bash
# Creates the 64-bit Wine prefix the tests run in, once. Usage: make-prefix.sh PREFIX
set -euo pipefail
prefix=$1
if [ -f "$prefix/.corvane-ready" ]; then exit 0; fi
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
# wine-run starts Wine the way every test does; its default DLL overrides bring no Mono/Gecko
# installers and no desktop menu entries into the prefix.
run=$(cd "$(dirname "$0")" && pwd)/wine-run
export CORVANE_WINEPREFIX="$prefix" WINEPREFIX="$prefix" WINEDEBUG=-all
unset WINEDLLOVERRIDES
echo "make-prefix: creating $prefix"
"$run" wineboot -i >/dev/null 2>&1
"$run" reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /t REG_SZ /d '' /f >/dev/null 2>&1
wineserver -w
touch "$prefix/.corvane-ready"
