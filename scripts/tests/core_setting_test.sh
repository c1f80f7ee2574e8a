#!/usr/bin/env bash
# build.sh passes CORVANE_CORE_SHA256 and CORVANE_CORE_EXE (a path relative to the caller) to the
# build, the one given last replacing the other, and writes the digest the helper accepts.
# Usage: core_setting_test.sh BUILD_SH
set -u
build_sh=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
accepted() {  # accepted [VAR=VALUE...]: builds the digest header with the settings, prints it
  env "$@" BUILD_DIR="$work/build" BUILD_TARGETS=helper/generated/core_digest.h "$build_sh" \
    >"$work/log" 2>&1 || { cat "$work/log"; return 1; }
  sed -n 's/^#define CORVANE_EXPECTED_CORE_SHA256 "\(.*\)"$/\1/p' \
    "$work/build/helper/generated/core_digest.h"
}

digest=$(printf '%064d' 7)
[ "$(accepted CORVANE_CORE_SHA256="$digest")" = "$digest" ] || fail "the digest was not passed"

mkdir -p "$work/cores"
printf 'not a real core' >"$work/cores/CorvaneCore.exe"
file_digest=$(sha256sum "$work/cores/CorvaneCore.exe" | cut -d ' ' -f 1)
got=$(cd "$work/cores" && accepted CORVANE_CORE_EXE=CorvaneCore.exe)
[ "$got" = "$file_digest" ] || fail "the core file did not replace the digest: $got"

[ "$(accepted)" = "$file_digest" ] || fail "the build folder did not keep the core file"

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
