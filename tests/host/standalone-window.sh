#!/usr/bin/env bash
# Starts the Standalone app in a virtual X display, waits for its window, and
# checks that the window shows the editor: the header title's accent bar and a
# picture that is not one flat colour. Usage: standalone-window.sh APP OUT.png
set -euo pipefail
app=$1
out=$2

if [ -z "${QUORVEL_IN_XVFB:-}" ]; then
    export QUORVEL_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi

home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
HOME=$home "$app" >/dev/null 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the app exited before showing a window"; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "no window named Quorvel appeared"; exit 1; }
sleep 1.5 # first paint and the 24 Hz timer

import -window "$window" "$out"
size=$(identify -format '%w %h' "$out")
colours=$(convert "$out" -format '%k' info:)
echo "window $window: $size, $colours colours"
[ "$colours" -gt 200 ] || { echo "the window looks blank"; exit 1; }
# The editor draws a lime accent (b9ee72) bar at the left of its header.
convert "$out" -fuzz 8% -fill black +opaque '#b9ee72' -fill white -opaque '#b9ee72' -format '%[fx:mean]' info: |
    awk '{ if ($1 <= 0) { print "no accent colour in the window"; exit 1 } }'
kill -0 "$pid" || { echo "the app died while showing its window"; exit 1; }
