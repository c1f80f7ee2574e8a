#!/usr/bin/env bash
# Independent HTTP stacks against the serving layer: curl over HTTP/1.1 and HTTP/2 with prior
# knowledge, nghttp, and a bounded h2load run. Usage: serving_interop.sh SERVER_EXE WINE_RUN
set -u
server=$1
wine_run=$2
for tool in curl nghttp h2load; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$wine_run" "$server" >"$work/port" 2>"$work/stderr" &
server_pid=$!
port=
for _ in $(seq 1 600); do
  port=$(head -n 1 "$work/port" | tr -dc 0-9)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ] || [ "$port" = 0 ]; then echo "the server did not start"; exit 1; fi
base="http://127.0.0.1:$port"
failed=0
check() {  # check NAME COMMAND...: the command must succeed
  local name=$1; shift
  if "$@" >"$work/out" 2>&1; then echo "ok: $name"; else echo "FAILED: $name"; cat "$work/out"; failed=1; fi
}
has() { grep -q -- "$1" "$work/out"; }

check "curl HTTP/1.1 body" bash -c "[ \"\$(curl -sS --max-time 30 --http1.1 -d hello $base/echo)\" = hello ]"
check "curl HTTP/1.1 keeps the connection" bash -c \
  "curl -sv --max-time 30 --http1.1 $base/headers $base/nowhere 2>&1 | grep -qi 're-using existing connection'"
check "curl HTTP/2 prior knowledge" bash -c \
  "[ \"\$(curl -sS --max-time 30 --http2-prior-knowledge -o /dev/null -w '%{http_version} %{http_code}' -d abc $base/echo)\" = '2 200' ]"
check "curl HTTP/2 repeated fields" bash -c \
  "curl -sS --max-time 30 --http2-prior-knowledge -H 'x-twice: one' -H 'x-twice: two' $base/headers | tr '\n' '|' | grep -q 'x-twice: one|x-twice: two|'"
head -c 200000 /dev/urandom >"$work/upload"
check "curl HTTP/2 large upload" bash -c \
  "curl -sS --max-time 60 --http2-prior-knowledge --data-binary @$work/upload $base/echo | cmp - $work/upload"
check "nghttp streams" nghttp -n -s -t 30 "$base/headers" "$base/close" "$base/nowhere" "$base/echo"
check "nghttp upload" bash -c "nghttp -t 30 -d $work/upload $base/echo | cmp - $work/upload"
check "h2load bounded run" bash -c \
  "h2load -n 2000 -c 4 -m 10 -T 60 $base/echo > $work/h2load 2>&1; cat $work/h2load; grep -q '2000 succeeded, 0 failed, 0 errored' $work/h2load"

curl -sS --max-time 30 "$base/quit" >/dev/null
for _ in $(seq 1 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$server_pid" 2>/dev/null; then
  echo "FAILED: the server did not end after /quit"; kill "$server_pid"; failed=1
else
  wait "$server_pid" || { echo "FAILED: the server ended with an error"; failed=1; }
fi
exit $failed
