#!/bin/sh
# Usage: run-at-dpi.sh WINE-RUN WORK-FOLDER PROGRAM.exe DPI...
# Runs PROGRAM once per DPI, each time in a Wine prefix of its own whose display runs at that DPI
# and which reports Windows 10 (build 18362) to PROGRAM. The prefix borrows the test prefix's
# drive and takes copies of its registry files, so the test prefix itself never changes.
set -eu
run=$1
work=$2
program=$3
shift 3
base=${CORVANE_WINEPREFIX:-$(cd "$(dirname "$run")/.." && pwd)/.deps/wineprefix}
name=$(basename "$program")
status=0
for dpi in "$@"; do
  prefix=$work/dpi-prefix-$dpi-$$
  rm -rf "$prefix"
  mkdir -p "$prefix"
  cp "$base"/*.reg "$base"/.update-timestamp "$prefix"/
  ln -s "$base/drive_c" "$prefix/drive_c"
  ln -s "$base/dosdevices" "$prefix/dosdevices"
  export CORVANE_WINEPREFIX="$prefix" WINEPREFIX="$prefix"
  "$run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  "$run" reg add "HKCU\\Software\\Wine\\AppDefaults\\$name" /v Version /t REG_SZ /d win10 /f \
    >/dev/null
  "$run" reg add "HKCU\\Software\\Wine\\AppDefaults\\$name\\X11 Driver" /v Managed /t REG_SZ \
    /d N /f >/dev/null
  echo "== $name at $dpi DPI"
  PANEKEEP_EXPECTED_DPI=$dpi "$run" "$program" || status=1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
done
exit $status
