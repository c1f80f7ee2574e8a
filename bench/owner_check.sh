#!/usr/bin/env bash
# Benchmark (not a test): owner-checked connections one after another to a serving run of this
# account, each with one request, through the test prefix's TCP table stand-in. Prints how many
# were refused (the owner's own connections: every refusal is a fault of the test environment)
# and what one owner check costs. Meant to run while a full ./test.sh runs beside it in another
# clone and prefix, the load under which refusals were seen. Stops after COUNT connections or
# SECONDS, whichever comes first. Then AT_ONCE connections opened before any request is sent.
# Usage: bench/owner_check.sh [COUNT [SECONDS [AT_ONCE]]]   (10000, 900 and 120 by default;
# BUILD_DIR and CORVANE_WINEPREFIX as for ./test.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build_dir="${BUILD_DIR:-build}"
count="${1:-10000}"
seconds="${2:-900}"
at_once="${3:-120}"
BUILD_DIR="$build_dir" BUILD_TARGETS="owner_check_bench iphlpapi_double" ./build.sh >/dev/null
bash testbed/wine/iphlpapi/install-into-prefix.sh "$build_dir/testbed_wine/iphlpapi/iphlpapi.dll" \
  owner_check_bench.exe >/dev/null
out=$(scripts/with-test-env scripts/wine-run "$build_dir/helper/tests/owner_check_bench.exe" \
  "$count" "$seconds" "$at_once" | tr -d '\r')
value() { sed -n "s/^$1=//p" <<<"$out"; }
checked=$(value checked_ms)
unchecked=$(value unchecked_ms)
printf 'owner-checked connections made:     %10d (of %d asked, within %d s)\n' \
  "$(value connections)" "$count" "$seconds"
printf 'refused:                            %10d\n' "$(value refused)"
printf 'failed otherwise:                   %10d\n' "$(value failed)"
printf 'new connection, owner-checked:      %10.3f ms\n' "$checked"
printf 'new connection, unchecked:          %10.3f ms\n' "$unchecked"
printf 'one owner check:                    %10.3f ms\n' \
  "$(awk -v a="$checked" -v b="$unchecked" 'BEGIN { print a - b }')"
printf 'connections at once:                %10d\n' "$(value at_once)"
printf 'refused of them:                    %10d\n' "$(value at_once_refused)"
printf 'failed otherwise:                   %10d\n' "$(value at_once_failed)"
printf 'until the last reply:               %10.1f s\n' "$(value at_once_s)"
