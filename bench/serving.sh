#!/usr/bin/env bash
# Benchmark (not a test): keep-alive request throughput of the serving layer as a ratio to a bare
# Boost.Beast server doing the same work (the two take turns in short rounds; the ratio is the
# median over pairs of adjacent rounds), the time of an owner-checked new connection as a ratio to
# an unchecked one, the throughput of a large log reply against a bare Beast server's reply of the
# same size, and the peak memory of the serving layer under HTTP/2 header blocks that
# decode into far more than they are on the wire, refused or held by waiting requests, and under
# readers of a large helper log that take nothing of their replies. Usage: bench/serving.sh
# [keep-alive] (BUILD_DIR and CORVANE_WINEPREFIX as for ./test.sh); with "keep-alive", only the
# keep-alive figures: requests per second, their ratio and its spread, and the server's allocations
# per request, of both servers (about half a minute).
set -euo pipefail
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != keep-alive ]; }; then
  echo "usage: bench/serving.sh [keep-alive]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build_dir="${BUILD_DIR:-build}"
BUILD_DIR="$build_dir" BUILD_TARGETS="serving_bench iphlpapi_double" ./build.sh >/dev/null
# The owner check needs owning process IDs in Wine's TCP table: the stand-in, for this program.
bash testbed/wine/iphlpapi/install-into-prefix.sh "$build_dir/testbed_wine/iphlpapi/iphlpapi.dll" \
  helper.exe >/dev/null
# A figure whose exchange failed prints "<key>: failed: <error>" in place of its value; the
# others still print, and the script then ends with status 1.
bench="$build_dir/helper/tests/serving_bench/helper.exe"
# Every case runs in a process of its own under a time limit (SERVING_CASE_SECONDS, generous for a
# busy machine): a case that does not end by then is stopped and named, and the others still run.
case_seconds="${SERVING_CASE_SECONDS:-900}"
status=0
# run_case NAME [ARGS...]: runs the program with ARGS; its output in `out`, its status in `ran`.
run_case() {
  local name=$1
  shift
  ran=0
  out=$(scripts/with-test-env timeout --kill-after=30 "$case_seconds" scripts/wine-run "$bench" \
    "$@" | tr -d '\r') || ran=$?
  if [ "$ran" -eq 124 ] || [ "$ran" -eq 137 ]; then
    printf '%s: stopped after %s s\n' "$name" "$case_seconds"
    status=1
  fi
}
value() { sed -n "s/^$1=//p" <<<"$out"; }
failure() { sed -n "s/^$1: failed: //p" <<<"$out"; }
# missing LABEL KEY...: true, after a line that names LABEL and why, when a KEY has no value.
missing() {
  local label=$1 key why
  shift
  for key in "$@"; do
    if [ -z "$(value "$key")" ]; then
      why=$(failure "$key" | head -n1)
      printf '%s failed: %s\n' "$label" "${why:-the program ended (status $ran) before this figure}"
      status=1
      return 0
    fi
  done
  return 1
}
# show LABEL FORMAT KEY [KEY2]: the figure (KEY / KEY2 when two are named), or why it failed.
show() {
  local label=$1 format=$2
  shift 2
  missing "$label" "$@" && return 0
  local figure
  figure=$(value "$1")
  [ $# -eq 1 ] || figure=$(awk -v a="$figure" -v b="$(value "$2")" 'BEGIN { print a / b }')
  printf "%-37s $format\n" "$label" "$figure"
}
# show_both LABEL FORMAT KEY KEY2: both figures into a FORMAT of two, or why they failed.
show_both() {
  local label=$1 format=$2
  shift 2
  missing "$label" "$@" && return 0
  printf "%-37s $format\n" "$label" "$(value "$1")" "$(value "$2")"
}
# Keep-alive: both servers are up at once and take turns in short rounds (ours, bare, bare, ours,
# ...), and each pair of adjacent rounds gives a ratio of the two. A server's requests/s is the
# median of its rounds; the ratio is the median of the pairs' ratios, and its spread their first
# and third quartiles (half the pairs fall between them). Allocations are counted over 1,000
# requests on one connection.
show_keep_alive() {
  show_both 'keep-alive rounds of each server:' '%10.0f of %.0f ms' rounds round_ms
  show 'keep-alive requests/s, serving layer:' '%10.0f' ours_rps
  show 'keep-alive requests/s, bare Beast:' '%10.0f' bare_rps
  show 'ratio serving layer / bare, median:' '%10.2f' ratio
  show_both 'ratio, 1st to 3rd quartile of pairs:' '%10.2f to %.2f' ratio_q1 ratio_q3
  show 'allocations/request, serving layer:' '%10.2f' ours_allocations
  show 'allocations/request, bare Beast:' '%10.2f' bare_allocations
  show 'allocated B/request, serving layer:' '%10.0f' ours_allocated_bytes
  show 'allocated B/request, bare Beast:' '%10.0f' bare_allocated_bytes
}
if [ "${1:-}" = keep-alive ]; then
  run_case 'keep-alive case' keep-alive
  [ "$ran" -eq 0 ] || status=1
  show_keep_alive
  exit "$status"
fi
run_case 'throughput, connection and header cases'
[ "$ran" -eq 0 ] || status=1
show_keep_alive
# A ping (connect to reply) with no other connection open, and while 32 idle connections that never
# send a byte take every place: the server ends the one that has waited longest to make room.
show 'ping, no connection held:' '%10.1f ms' idle_0_ping_ms
show 'ping, 32 idle connections held:' '%10.1f ms' idle_32_ping_ms
show 'new connection, owner-checked:' '%10.3f ms' checked_ms
show 'new connection, unchecked:' '%10.3f ms' unchecked_ms
show 'ratio checked / unchecked:' '%10.2f' checked_ms unchecked_ms
# Three connections at once, three requests each, every header block 64 KB on the wire and about
# 242 MB decoded.
show 'peak memory growth, HTTP/2 header flood:' '%7.1f MiB' flood_mib
# 32 and 64 connections at once, each with a waiting request whose header list is just under
# 16 MiB: growth of the peak since the program started.
for n in 32 64; do
  show "peak memory growth, $n connections holding header lists:" '%7.1f MiB' "held_${n}_mib"
done
# 1,000 connections attempted at once, in a process of their own per protocol, each holding a full
# HTTP/1 head of tiny fields whose body never comes, or an HTTP/2 request whose unread body fills
# its window: how many the server serves, how many wait in the listen backlog (the rest are still
# being retried by the system), and the growth of the process's peak memory.
for protocol in http1 http2; do
  name=${protocol/http/HTTP\/}
  run_case "1000 $name connections" "connections-$protocol"
  show "1000 $name connections, served:" '%10.0f' served
  show "1000 $name connections, waiting:" '%10.0f' waited
  show "1000 $name connections, peak memory growth:" '%7.1f MiB' peak_mib
done
# A reply of the log, 40 lines of 1 MiB, read by a client that reads as fast as it can (reads of up
# to 1 MiB, dropped), against a bare Boost.Beast server's reply of a text of the same size written
# from one string: each server's MiB/s from the connect to the last byte, the median of its rounds
# of one reply each, taking turns as in the keep-alive figures, and the median ratio with its
# quartiles. In a process of its own, whose log holds those 40 MiB.
run_case 'large reply' large-reply
show_both 'large replies of each server:' '%10.0f of %.1f MiB' large_rounds large_reply_mib
show 'large reply MiB/s, serving layer:' '%10.0f' ours_large_mib_s
show 'large reply MiB/s, bare Beast:' '%10.0f' bare_large_mib_s
show 'large reply ratio serving / bare:' '%10.2f' large_ratio
show_both 'large reply ratio, 1st to 3rd quartile:' '%10.2f to %.2f' large_ratio_q1 large_ratio_q3
# The "logs" route with a log of 40 lines of 1 MiB, read by 10 and 100 readers that take nothing
# of their replies (HTTP/1.1 connections that never read, of which the server serves as many as it
# serves connections at once, or HTTP/2 streams on one connection whose windows stay shut): growth
# of the peak while they all hold a reply, each case in a process of its own; with the log the same
# for all of them, and with one short line added after each reader's reply (each holds another
# version of the log).
log_shown=
for log in same changing; do
  for protocol in http1 http2; do
    for n in 10 100; do
      run_case "$n ${protocol/http/HTTP\/} log readers, $log log" logs "$protocol" "$n" "$log"
      if [ -z "$log_shown" ]; then
        show 'rendered log for the log readers:' '%7.1f MiB' log_mib
        log_shown=1
      fi
      show "peak memory growth, $n ${protocol/http/HTTP\/} log readers, $log log:" '%7.1f MiB' \
        log_readers_mib
    done
  done
done
exit "$status"
