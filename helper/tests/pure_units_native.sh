#!/usr/bin/env bash
# The pure units of the helper (plain data and decisions, no Asio, no platform headers) compile on
# their own with the machine's native compiler, as fuzzers and sanitizers need them to.
# Usage: pure_units_native.sh HOST_CXX SOURCE_DIR FILE...   (FILE relative to SOURCE_DIR)
set -u
cxx=$1
src=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for file in "$@"; do
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I "$src" -M -MF "$work/deps" \
      "$src/$file" >"$work/out" 2>&1; then
    echo "FAILED: $file does not compile natively"
    head -n 20 "$work/out"
    failed=1
  elif grep -q 'boost/' "$work/deps"; then
    echo "FAILED: $file pulls in Boost:"
    tr ' \\' '\n\n' <"$work/deps" | grep 'boost/' | head -n 5
    failed=1
  else
    echo "ok: $file"
  fi
done
exit $failed
