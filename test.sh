#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine; ends with the ctest summary.
# Extra arguments go to ctest (for instance -R helper).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
./build.sh
build_dir="${BUILD_DIR:-build}"
# Benchmarks are not run here, only built, so a change that breaks one shows at once.
cmake --build "$build_dir" --target benchmarks
jobs="${CTEST_JOBS:-$(nproc)}"
exec scripts/with-test-env ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 "$@"
