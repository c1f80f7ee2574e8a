#!/bin/sh
# Usage: exports-are-undecorated.sh OBJDUMP panekeep.dll
# The host runner finds the plugin's entry points by their plain C names: the export table must
# name exactly these three, undecorated.
set -eu
names=$("$1" -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
expected="PanekeepActivateWindow
PanekeepCApiRegisterWithRegistrar
PanekeepFindRunningWindow"
if [ "$names" != "$expected" ]; then
  printf 'exported names:\n%s\nexpected:\n%s\n' "$names" "$expected" >&2
  exit 1
fi
