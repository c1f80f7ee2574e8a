#!/usr/bin/env bash
# Benchmark (not a test): the time of the core's verification for a 64 MiB core file as a ratio
# to sha256sum of the same file, and the latency from a start request to a running core.
# Usage: bench/core_supervision.sh   (BUILD_DIR and CORVANE_WINEPREFIX as for ./test.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build_dir="${BUILD_DIR:-build}"
BUILD_DIR="$build_dir" BUILD_TARGETS="core_supervision_bench" ./build.sh >/dev/null
work=$(mktemp -d /tmp/corvane-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/core.bin"

sha_start=$(date +%s.%N)
sha256sum "$work/core.bin" >/dev/null
sha_end=$(date +%s.%N)
sha_ms=$(awk -v a="$sha_start" -v b="$sha_end" 'BEGIN { print (b - a) * 1000 }')

out=$(scripts/with-test-env scripts/wine-run "$build_dir/helper/tests/core_supervision_bench.exe" \
  "Z:${work//\//\\}\\core.bin" | tr -d '\r')
verify_ms=$(sed -n 's/^verify_ms=//p' <<<"$out")
printf 'sha256sum of 64 MiB:           %8.1f ms\n' "$sha_ms"
printf 'core verification of 64 MiB:   %8.1f ms\n' "$verify_ms"
printf 'ratio verification/sha256sum:  %8.2f\n' "$(awk -v v="$verify_ms" -v s="$sha_ms" 'BEGIN { print v / s }')"
printf 'start request to reply:        %8.1f ms\n' "$(sed -n 's/^start_ms=//p' <<<"$out")"
printf 'start request to running core: %8.1f ms\n' "$(sed -n 's/^running_ms=//p' <<<"$out")"
