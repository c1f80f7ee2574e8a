#!/bin/sh
# Usage: title_bar_screenshot.sh WINE-RUN SHOWCASE.exe FOLDER
# Photographs the runner window under the test display, first with the system's title bar, then
# with the hidden one, into FOLDER/normal.png and FOLDER/hidden.png, for a person to look at.
set -eu
run=$1
program=$2
folder=$3
rm -rf "$folder"
mkdir -p "$folder"
"$run" "$program" "Z:$(echo "$folder" | tr / '\\')" &
pid=$!
# However this script ends early, the showcase ends with it, rather than waiting two minutes for a
# mark that will not come.
trap 'kill "$pid" 2>/dev/null || true' EXIT
for look in normal hidden; do
  waited=0
  while [ ! -f "$folder/$look.ready" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || echo "showcase ended with $?" >&2
      exit 1
    fi
    waited=$((waited + 1))
    if [ "$waited" -gt 1200 ]; then echo "no $look window within 120 s" >&2; kill "$pid"; exit 1; fi
    sleep 0.1
  done
  # The window with a margin around it, as it is on screen.
  if ! read -r left top right bottom <"$folder/$look.ready" || [ -z "$bottom" ]; then
    echo "$look.ready holds no rectangle: '$(cat "$folder/$look.ready")'" >&2
    exit 1
  fi
  width=$((right - left + 40))
  height=$((bottom - top + 40))
  import -window root -crop "${width}x${height}+$((left - 20))+$((top - 20))" +repage \
    "$folder/$look.png"
  test -s "$folder/$look.png"
  touch "$folder/$look.taken"
done
wait "$pid"
trap - EXIT
echo "screenshots: $folder/normal.png $folder/hidden.png"
