#!/usr/bin/env bash
# Benchmark (not a test): keep-alive request throughput of the serving layer as a ratio to a bare
# Boost.Beast server doing the same work, the time of an owner-checked new connection as a ratio to
# an unchecked one, and the peak memory of the serving layer under HTTP/2 header blocks that
# decode into far more than they are on the wire, refused or held by waiting requests, and under
# readers of a large helper log that take nothing of their replies. Usage: bench/serving.sh
# (BUILD_DIR and CORVANE_WINEPREFIX as for ./test.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build_dir="${BUILD_DIR:-build}"
BUILD_DIR="$build_dir" BUILD_TARGETS="serving_bench iphlpapi_double" ./build.sh >/dev/null
# The owner check needs owning process IDs in Wine's TCP table: the stand-in, for this program.
bash testbed/wine/iphlpapi/install-into-prefix.sh "$build_dir/testbed_wine/iphlpapi/iphlpapi.dll" \
  helper.exe >/dev/null
out=$(scripts/with-test-env scripts/wine-run "$build_dir/helper/tests/serving_bench/helper.exe" |
  tr -d '\r')
value() { sed -n "s/^$1=//p" <<<"$out"; }
ours=$(value ours_rps); bare=$(value bare_rps)
checked=$(value checked_ms); unchecked=$(value unchecked_ms)
flood=$(value flood_mib)
printf 'keep-alive requests/s, serving layer: %10.0f\n' "$ours"
printf 'keep-alive requests/s, bare Beast:    %10.0f\n' "$bare"
printf 'ratio serving layer / bare Beast:     %10.2f\n' "$(awk -v a="$ours" -v b="$bare" 'BEGIN { print a / b }')"
printf 'new connection, owner-checked:        %10.3f ms\n' "$checked"
printf 'new connection, unchecked:            %10.3f ms\n' "$unchecked"
printf 'ratio checked / unchecked:            %10.2f\n' "$(awk -v a="$checked" -v b="$unchecked" 'BEGIN { print a / b }')"
# Three connections at once, three requests each, every header block 64 KB on the wire and about
# 242 MB decoded.
printf 'peak memory growth, HTTP/2 header flood: %7.1f MiB\n' "$flood"
# 32 and 64 connections at once, each with a waiting request whose header list is just under
# 16 MiB: growth of the peak since the program started.
for n in 32 64; do
  printf 'peak memory growth, %2d connections holding header lists: %7.1f MiB\n' "$n" \
    "$(value "held_${n}_mib")"
done
# 1,000 connections attempted at once, in a process of their own per protocol, each holding a full
# HTTP/1 head of tiny fields whose body never comes, or an HTTP/2 request whose unread body fills
# its window: how many the server serves, how many wait in the listen backlog (the rest are still
# being retried by the system), and the growth of the process's peak memory.
for protocol in http1 http2; do
  flood=$(scripts/with-test-env scripts/wine-run "$build_dir/helper/tests/serving_bench/helper.exe" \
    "connections-$protocol" | tr -d '\r')
  figure() { sed -n "s/^$1=//p" <<<"$flood"; }
  printf '1000 %s connections holding what they can: %s served, %s waiting, peak memory growth %7.1f MiB\n' \
    "${protocol/http/HTTP\/}" "$(figure served)" "$(figure waited)" "$(figure peak_mib)"
done

# The "logs" route with a log of 40 lines of 1 MiB, read by 10 and 100 readers that take nothing
# of their replies (HTTP/1.1 connections that never read, HTTP/2 streams on one connection whose
# windows stay shut): growth of the peak while they all hold a reply, each case in a process of
# its own; with the log the same for all of them, and with one short line added after each
# reader's reply (each holds another version of the log).
log_readers() {
  local bench="$build_dir/helper/tests/serving_bench/helper.exe"
  local cases
  cases=$(scripts/with-test-env bash -c '
    for log in same changing; do
      for protocol in http1 http2; do
        for n in 10 100; do
          echo "case=$protocol $n $log"
          scripts/wine-run "$0" logs "$protocol" "$n" "$log"
        done
      done
    done' "$bench" | tr -d '\r')
  local log_mib
  log_mib=$(sed -n 's/^log_mib=//p' <<<"$cases" | head -n 1)
  printf 'rendered log for the readers below:      %7.1f MiB\n' "$log_mib"
  awk '/^case=/ { split(substr($0, 6), c, " ") }
       /^log_readers_mib=/ {
         printf "peak memory growth, %3d %s log readers holding replies, %-8s log: %7.1f MiB\n",
           c[2], (c[1] == "http1" ? "HTTP/1.1" : "HTTP/2  "), c[3], substr($0, 17)
       }' <<<"$cases"
}
log_readers
