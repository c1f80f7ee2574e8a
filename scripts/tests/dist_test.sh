#!/usr/bin/env bash
# What build.sh put into dist/ is the build's binaries without debug sections, exporting the same
# names, and the helper there still runs; the build tree keeps the unstripped files.
# Usage: dist_test.sh OBJDUMP WINE_RUN DIST_DIR BUILT_FILE...
set -u
objdump=$1
wine_run=$2
dist=$3
shift 3
failed=0
fail() { echo "FAILED: $*"; failed=1; }
debug_sections() { "$objdump" -h "$1" | grep -c ' \.debug_'; }
exports() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'; }

for built in "$@"; do
  shipped="$dist/$(basename "$built")"
  if [ ! -f "$shipped" ]; then fail "$shipped is missing"; continue; fi
  [ "$(debug_sections "$shipped")" -eq 0 ] || fail "$shipped has debug sections"
  [ "$(debug_sections "$built")" -gt 0 ] || fail "$built lost its debug sections"
  [ "$(exports "$shipped")" = "$(exports "$built")" ] || fail "$shipped exports other names"
done

err=$("$wine_run" "$dist/helper.exe" 2>&1 >/dev/null | head -n 1)
[ "$err" = "Error: the helper service was registered without an owner; reinstall it" ] ||
  fail "dist/helper.exe without arguments said: $err"

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
