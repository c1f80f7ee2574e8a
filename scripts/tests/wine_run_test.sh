#!/usr/bin/env bash
# scripts/wine-run reports the exit status of a failing program and Wine's error lines, and
# leaves the output of a program that runs untouched. Usage: wine_run_test.sh WINE_RUN UNSTARTABLE_EXE
set -u
wine_run=$1
unstartable=$2
prefix=${CORVANE_WINEPREFIX:-$(cd "$(dirname "$wine_run")/.." && pwd)/.deps/wineprefix}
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

# Each Wine process, the ones it starts and the prefix's service manager (which starts the installed
# service) run without address randomization (ADDR_NO_RANDOMIZE, 0x0040000): a randomly placed heap
# can take the address of Wine's shared user data. The processes of this run are found by a mark in
# their environment (the shell and the filter of wine-run carry it too, but run no Wine); the
# grandchild ping shows that the setting passed through two process starts.
is_wine() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = /usr/lib/wine/wine64 ]; }
no_randomize() { [ $((0x$(cat "/proc/$1/personality" 2>/dev/null || echo 0) & 0x0040000)) -ne 0 ]; }
carrying() {  # the processes whose environment holds the line $1
  grep -lzxF "$1" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||'
}
command_line() { tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline"; }
mark="CORVANE_WINE_RUN_TEST=$$"
env "$mark" "$wine_run" cmd /c "cmd /c ping -n 6 127.0.0.1 >nul" >/dev/null 2>&1 &
outer=$!
seen=" " randomized=() grandchild=0
while kill -0 "$outer" 2>/dev/null && [ "$grandchild" -eq 0 ]; do
  for pid in $(carrying "$mark"); do
    [[ "$seen" == *" $pid "* ]] && continue
    is_wine "$pid" || continue
    seen+="$pid "
    no_randomize "$pid" || randomized+=("$pid: $(command_line "$pid")")
    [[ "$(command_line "$pid")" == "ping "* ]] && grandchild=1
  done
  sleep 0.2
done
wait "$outer"
[ "$grandchild" -eq 1 ] || fail "the grandchild ping was never seen"
[ ${#randomized[@]} -eq 0 ] || fail "randomized Wine processes: ${randomized[*]}"
manager=0
for pid in $(carrying "WINEPREFIX=$prefix"); do
  is_wine "$pid" && [[ "$(command_line "$pid")" == *'\services.exe'* ]] || continue
  manager=1
  no_randomize "$pid" || fail "the service manager runs randomized: $pid $(command_line "$pid")"
done
[ "$manager" -eq 1 ] || fail "no service manager of $prefix"

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
