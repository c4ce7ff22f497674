#!/usr/bin/env bash
# Starts the Standalone app in a virtual X display beside a drop target window,
# opens MELODY LAB and drags DRAG AUDIO onto the target, as a user drags the
# loop onto a DAW track. The file that lands must be the renderer's
# --export-audio of the same sound, to one step of 24 bits in every sample;
# the app's fresh state, saved when its window closes, must be the renderer's
# default. Usage: standalone-drag-audio.sh APP DROP_TARGET LOOP_CHECK RENDERER OUT.png
# (screenshots are written next to OUT). Exit 77 (skipped) without xdotool or Xvfb.
set -euo pipefail
app=$1
target=$2
check=$3
render=$4
out=$5

for tool in xvfb-run xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
if [ -z "${QUORVEL_IN_XVFB:-}" ]; then
    export QUORVEL_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi

home=$(mktemp -d)
pid=""
tpid=""
cleanup() {
    for p in $pid $tpid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "$*"; exit 1; }

# The target sits right of the app's window, which the app centres.
"$target" 1260 40 >"$home/dropped.txt" 2>"$home/target.log" &
tpid=$!
HOME=$home "$app" >/dev/null 2>&1 &
pid=$!

find_window() {
    local found=""
    for _ in $(seq 1 100); do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
        [ -n "$found" ] && break
        sleep 0.1
    done
    echo "$found"
}
window=$(find_window '^Quorvel$')
[ -n "$window" ] || fail "no window named Quorvel appeared"
drop=$(find_window '^Quorvel Drop Target$')
[ -n "$drop" ] || fail "no drop target window appeared: $(cat "$home/target.log")"
sleep 1.5 # first paint and the 24 Hz timer

park() { xdotool mousemove 1 1; sleep 0.6; }
shoot() { park; import -window "$window" "$1"; }

# Where the editor sits and its scale, from the lime accent bar at design
# (24, 22, 3, 35), as standalone-window.sh finds them.
shoot "$out"
read -r barX barY <<<"$(convert "$out" -crop 80x140+0+0 +repage -fuzz 8% -fill black +opaque '#b9ee72' \
    -fill white -opaque '#b9ee72' -trim -format '%X %Y' info: | tr -d '+')"
[ -n "$barX" ] || fail "no accent bar in the window"
read -r width _ <<<"$(identify -format '%w %h' "$out")"
read -r scale ox oy <<<"$(awk -v w="$width" -v bx="$barX" -v by="$barY" \
    'BEGIN { s = (w / 2 - bx) / 536; printf "%.5f %.2f %.2f", s, bx - 24 * s, by - 22 * s }')"
# A window's X Y WIDTH HEIGHT on the screen.
geometry() { xdotool getwindowgeometry --shell "$1" | awk -F= '/^(X|Y|WIDTH|HEIGHT)=/ { printf "%s ", $2 }'; }
read -r winX winY _ _ <<<"$(geometry "$window")"
read -r targetX targetY targetW targetH <<<"$(geometry "$drop")"
echo "app window at $winX,$winY, editor at $ox,$oy, scale $scale; drop target at $targetX,$targetY"
# A design-unit point on the screen.
screen() { awk -v s="$scale" -v ox="$ox" -v oy="$oy" -v wx="$winX" -v wy="$winY" -v x="$1" -v y="$2" \
    'BEGIN { printf "%d %d", wx + ox + s * x + 0.5, wy + oy + s * y + 0.5 }'; }

# MELODY LAB's tab, then DRAG AUDIO in the panel's lower right (design 974..1076 x 643..675).
read -r x y <<<"$(screen 908 88)"
xdotool mousemove "$x" "$y" click 1
sleep 0.5
read -r dragX dragY <<<"$(screen 1025 659)"
dropX=$((targetX + targetW / 2))
dropY=$((targetY + targetH / 2))

# The press starts the render; a drag before it is done only says so, and the
# next press hands out the finished file.
attempt=0
while [ ! -s "$home/dropped.txt" ]; do
    attempt=$((attempt + 1))
    [ "$attempt" -le 5 ] || fail "nothing was dropped after 5 drags"
    xdotool mousemove "$dragX" "$dragY"
    sleep 0.2
    xdotool mousedown 1
    sleep 0.1
    for _ in 1 2 3 4; do
        xdotool mousemove_relative -- 4 0
        sleep 0.05
    done
    for step in 1 2 3 4 5 6 7 8 9 10; do
        xdotool mousemove $((dragX + (dropX - dragX) * step / 10)) $((dragY + (dropY - dragY) * step / 10))
        sleep 0.1
    done
    sleep 0.3
    [ "$attempt" -gt 1 ] || import -window root "${out%.png}-over-target.png"
    xdotool mouseup 1
    for _ in $(seq 1 30); do
        [ -s "$home/dropped.txt" ] && break
        sleep 0.1
    done
    if [ ! -s "$home/dropped.txt" ]; then
        shoot "${out%.png}-attempt-$attempt.png"
        echo "drag $attempt: nothing dropped yet"
        sleep 2
    fi
done
wait "$tpid" || fail "the drop target failed: $(cat "$home/target.log")"
tpid=""
mapfile -t dropped <"$home/dropped.txt"
echo "drag $attempt: dropped ${dropped[*]}"
[ "${#dropped[@]}" -eq 1 ] || fail "expected one file, got ${#dropped[@]}"
landed=${dropped[0]}
[ "$landed" = "$home/.config/Quorvel/MIDI Exports/Quorvel Loop.wav" ] || fail "unexpected file $landed"
[ -f "$landed" ] || fail "$landed is not there"

# The renderer's loop of the default sound at the rate the app rendered at.
rate=$("$check" rate "$landed")
echo "landed: $(stat -c %s "$landed") bytes at $rate Hz"
"$render" --export-audio "$home/expected.wav" --source melody --loops 1 --sr "$rate" >/dev/null
"$check" wav "$landed" "$home/expected.wav" || fail "the dropped loop is not the renderer's"

# Closing the window saves the app's state; a fresh one is the renderer's default.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the app did not close on Alt+F4"
wait "$pid" || true
pid=""
"$render" --save-patch "$home/default.qvpatch" >/dev/null
"$check" state "$home/.config/Quorvel.settings" "$home/default.qvpatch" || fail "the app's fresh state is not the renderer's default"
