#!/usr/bin/env bash
# scripts/wine-run reports the exit status of a failing program and Wine's error lines, and
# leaves the output of a program that runs untouched. Usage: wine_run_test.sh WINE_RUN UNSTARTABLE_EXE
set -u
wine_run=$1
unstartable=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
run() {  # run ARGS...: the status in $status, the output in $work/out and $work/err
  "$wine_run" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

run "$unstartable"
[ "$status" -eq 53 ] || fail "a program with a missing DLL ends with status 53, not $status"
[ ! -s "$work/out" ] || fail "a program that never started printed something"
grep -qxF "wine-run: $unstartable exited with status 53" "$work/err" || fail "no status line"
grep -q 'err:module:import_dll Library absent_import.dll .* not found' "$work/err" ||
  fail "Wine's error line is missing"

run cmd /c "echo out& echo own text 1>&2& exit 3"
[ "$status" -eq 3 ] || fail "cmd's status 3 came back as $status"
[ "$(tr -d '\r' <"$work/out")" = out ] || fail "standard output changed"
[ "$(tr -d '\r' <"$work/err")" = "own text 
wine-run: cmd exited with status 3" ] || fail "standard error: $(cat "$work/err")"

run cmd /c "echo fine"
[ "$status" -eq 0 ] || fail "a program that succeeds ended with $status"
[ ! -s "$work/err" ] || fail "a program that succeeds got a report: $(cat "$work/err")"

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
