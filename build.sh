#!/usr/bin/env bash
# Installs what is missing, then cross-builds dist/helper.exe, dist/panekeep.dll, dist/airtally.dll.
# CORVANE_CORE_EXE=<file> or CORVANE_CORE_SHA256=<digest> names the core the helper accepts. The
# build folder keeps the setting given last; without one the helper accepts the tests' stand-in.
set -euo pipefail
core_settings=()
if [ -n "${CORVANE_CORE_EXE+set}" ] || [ -n "${CORVANE_CORE_SHA256+set}" ]; then
  core_exe=${CORVANE_CORE_EXE:-}
  # Relative to where the caller stands, not to the source folder this script moves to.
  if [ -n "$core_exe" ]; then core_exe=$(realpath -m -- "$core_exe"); fi
  # Both are passed, so one given now replaces the other given before.
  core_settings=("-DCORVANE_CORE_EXE=$core_exe" "-DCORVANE_CORE_SHA256=${CORVANE_CORE_SHA256:-}")
fi
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/bootstrap.sh
build_dir="${BUILD_DIR:-build}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake --preset mingw -B "$build_dir" "${core_settings[@]}"
elif [ ${#core_settings[@]} -gt 0 ]; then
  cmake -B "$build_dir" "${core_settings[@]}"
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
  if [ -z "$(cached CORVANE_CORE_SHA256)" ] && [ -z "$(cached CORVANE_CORE_EXE)" ]; then
    echo "build.sh: neither CORVANE_CORE_SHA256 nor CORVANE_CORE_EXE is set, so dist/helper.exe starts only the tests' stand-in core, no real CorvaneCore.exe" >&2
  fi
fi
