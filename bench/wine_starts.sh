#!/usr/bin/env bash
# Benchmark (not a test): how often Wine fails to start a program at all. Starts PROGRAM [ARGS...]
# COUNT times over JOBS parallel loops through a runner (scripts/wine-run unless WINE_RUN names
# another) and counts the starts that died mapping the shared user data, and any other failures.
# Run it inside scripts/with-test-env, best beside a loaded machine (./test.sh in another folder).
# Usage: bench/wine_starts.sh COUNT JOBS PROGRAM [ARGS...]   e.g. bench/wine_starts.sh 4000 8 cmd /c exit
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=$1
jobs=$2
shift 2
runner=${WINE_RUN:-$root/scripts/wine-run}
work=$(mktemp -d /tmp/corvane-wine-starts.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Bounded in time as well as in count: each start gets two minutes, the whole loop an hour.
deadline=$((SECONDS + 3600))
loop() {
  local first=$1 i out
  shift
  for ((i = first; i < count; i += jobs)); do
    [ "$SECONDS" -lt "$deadline" ] || break
    if out=$(timeout 120 "$runner" "$@" 2>&1 >/dev/null); then
      echo ok
    elif grep -q 'failed to map the shared user data' <<<"$out"; then
      echo shared_user_data
      printf '%s\n' "$out" >>"$work/errors"
    else
      echo other
      printf '%s\n' "$out" >>"$work/errors"
    fi
  done >"$work/result.$first"
}
start=$SECONDS
for ((j = 0; j < jobs; j++)); do
  loop "$j" "$@" &
done
wait
tally() { cat "$work"/result.* | grep -cx "$1"; }
printf 'starts:                          %6d\n' "$(cat "$work"/result.* | wc -l)"
printf 'failed mapping shared user data: %6d\n' "$(tally shared_user_data)"
printf 'failed otherwise:                %6d\n' "$(tally other)"
printf 'seconds:                         %6d\n' "$((SECONDS - start))"
if [ -s "$work/errors" ]; then
  echo "first failure lines:"
  grep -m 5 -E 'err:|exited with status' "$work/errors"
fi
