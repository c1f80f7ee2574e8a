#!/usr/bin/env bash
# Runs a command with another build of the Native Wifi test double in the test prefix, and puts
# the usual one back afterwards, whatever the command's outcome. Tests that load the double
# must not run meanwhile (they share a resource lock).
# Usage: with-wlanapi-double.sh DOUBLE_DLL USUAL_DLL COMMAND...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
double=$1
usual=$2
shift 2
trap '"$here/install-wlanapi-double.sh" "$usual" >/dev/null' EXIT
"$here/install-wlanapi-double.sh" "$double" >/dev/null
# Well inside the test's own time limit (a crash under Wine can hang), so the usual double is
# always put back before the next test.
timeout 120 "$@"
