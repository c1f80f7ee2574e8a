#!/bin/sh
# Usage: leave-windows-unmanaged.sh WINE-RUN PROGRAM.exe...
# The test display has no window manager. Windows that Wine hands to one wait for it on every
# hide and destroy (about a second each) and get their maximized state taken back, so the test
# programs named here keep their windows unmanaged, through their own per-program Wine setting.
set -eu
run=$1
shift
for program in "$@"; do
  "$run" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Managed /t REG_SZ \
    /d N /f >/dev/null
done
