#!/usr/bin/env bash
# Installs what is missing, then cross-builds dist/helper.exe, dist/panekeep.dll, dist/airtally.dll.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/bootstrap.sh
build_dir="${BUILD_DIR:-build}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake --preset mingw -B "$build_dir"
fi
if [ -n "${BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$build_dir" --target $BUILD_TARGETS
else
  cmake --build "$build_dir"
  cached() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
  # What ships carries no debug sections; the build folder keeps the unstripped files.
  strip_tool=$(cached CMAKE_STRIP)
  mkdir -p dist
  for f in helper/helper.exe plugins_panekeep_windows/panekeep.dll plugins_airtally_windows/airtally.dll; do
    if [ -f "$build_dir/$f" ]; then "$strip_tool" --strip-all -o "dist/$(basename "$f")" "$build_dir/$f"; fi
  done
fi
