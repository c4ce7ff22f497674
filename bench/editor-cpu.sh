#!/usr/bin/env bash
# CPU the Standalone app costs with its editor open at 100 % size under Xvfb:
# SECONDS idle, then SECONDS with a note held on the on-screen keyboard so
# the level meter moves, then SECONDS with LFO 1 routed to the cutoff and a
# note held, so the cutoff knob's modulation marker moves too. Reports the process's CPU time (utime + stime from
# /proc/PID/stat) per second of wall time for each phase.
# Usage: editor-cpu.sh APP [SECONDS]
# Sound runs through a PulseAudio null sink (pulseaudio and libasound2-plugins),
# which keeps real time like a sound card would; without it nothing is
# rendered and the meter stays still.
set -euo pipefail
app=$(realpath "$1")
seconds=${2:-20}

if [ -z "${QUORVEL_IN_XVFB:-}" ]; then
    export QUORVEL_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi

for tool in xdotool import convert pulseaudio; do
    command -v "$tool" >/dev/null || { echo "editor-cpu: $tool is missing"; exit 1; }
done

home=$(mktemp -d)
pid=""
pulse=""
cleanup() {
    [ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
    [ -n "$pulse" ] && { kill "$pulse" 2>/dev/null || true; wait "$pulse" 2>/dev/null || true; }
    rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    -L module-native-protocol-unix -L "module-null-sink sink_name=bench" -L module-always-sink \
    >"$home/pulse.log" 2>&1 &
pulse=$!
for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "editor-cpu: pulseaudio did not start"; cat "$home/pulse.log"; exit 1; }

"$app" >/dev/null 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "editor-cpu: the app exited before showing a window"; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "editor-cpu: no window named Quorvel appeared"; exit 1; }
sleep 1.5

geometry() {
    xdotool getwindowgeometry --shell "$window" | awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 }
        /WIDTH/ { w = $2 } /HEIGHT/ { h = $2 } END { print x, y, w, h }'
}

# The window opens at 75 %. Without a window manager xdotool sizes it
# directly; the frame keeps its border and title bar and the editor follows
# the window to 1120 x 880, sitting at the frame's bottom centre.
read -r _ _ w_w w_h < <(geometry)
xdotool windowsize "$window" $((w_w - 840 + 1120)) $((w_h - 660 + 880))
sleep 1.5
read -r w_x w_y w_w w_h < <(geometry)
ox=$((w_x + (w_w - 1120) / 2))
oy=$((w_y + w_h - 880 - (w_w - 1120) / 2))
# At 100 % the header's accent bar (design 24..27 x 22..57) is lime here.
import -window root "$home/shot.png"
pixel=$(convert "$home/shot.png" -format "%[hex:p{$((ox + 25)),$((oy + 40))}]" info:)
case $pixel in
    B9EE72*) ;;
    *) echo "editor-cpu: the editor is not at 100 % (pixel $pixel where the accent bar belongs)"; exit 1 ;;
esac

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
phase() {
    local name=$1 before after t0 t1
    before=$(ticks)
    t0=$(date +%s.%N)
    sleep "$seconds"
    after=$(ticks)
    t1=$(date +%s.%N)
    awk -v n="$name" -v c=$((after - before)) -v hz="$hz" -v a="$t0" -v b="$t1" \
        'BEGIN { printf "%-12s %5.1f %% of a core (%.2f s CPU in %.2f s)\n", n, 100 * c / hz / (b - a), c / hz, b - a }'
}

# Ten steps of the preset bar's ">" (design 942, 105, 30, 34) reach program
# 11, a sustained lead, so the held note keeps the meter up.
for _ in $(seq 1 10); do
    xdotool mousemove $((ox + 957)) $((oy + 122)) click 1
    sleep 0.2
done
xdotool mousemove $((ox + 560)) $((oy + 20)) # off every control: no hover highlight
sleep 2 # the first paints settle
phase idle
# A white key in the lower half of the on-screen keyboard (design y 779..844),
# pressed with the mouse and held: the key stays down until the button is up.
xdotool mousemove $((ox + 24 + 23 * 7 + 11)) $((oy + 779 + 52)) mousedown 1
sleep 1
# The meter bar (design 867..1092 x 58..63) is lit near its left end.
import -window root "$home/shot.png"
pixel=$(convert "$home/shot.png" -format "%[hex:p{$((ox + 880)),$((oy + 60))}]" info:)
case $pixel in
    B9EE72* | B8ED71* | BAEF73*) ;;
    *) echo "editor-cpu: the held note does not move the meter (pixel $pixel)"; exit 1 ;;
esac
phase "held note"
xdotool mouseup 1

# LFO 1 on the cutoff through its parallel route: on MOD / ENV (tab at design
# 598, 76, 116, 24) the "L1 > Filter" knob (768, 313, 96, 62) dragged up by
# 60 units, about half its travel; then back to SOUND (220, 76, 116, 24),
# where the cutoff knob (511, 313, 96, 62) shows where the LFO moves it.
xdotool mousemove $((ox + 656)) $((oy + 88)) click 1
sleep 0.5
xdotool mousemove $((ox + 816)) $((oy + 335)) mousedown 1
for step in $(seq 1 12); do
    xdotool mousemove $((ox + 816)) $((oy + 335 - 5 * step))
    sleep 0.03
done
xdotool mouseup 1
sleep 0.3
xdotool mousemove $((ox + 278)) $((oy + 88)) click 1
sleep 0.5
xdotool mousemove $((ox + 24 + 23 * 7 + 11)) $((oy + 779 + 52)) mousedown 1
sleep 1
# The cutoff knob carries pixels of LFO 1's colour (0xff6ed7ee).
import -window root "$home/shot.png"
marked=$(convert "$home/shot.png" -crop "96x62+$((ox + 511))+$((oy + 313))" +repage -fuzz 6% \
    -fill black +opaque '#6ED7EE' -fill white -opaque '#6ED7EE' -format '%[fx:round(mean*w*h)]' info:)
[ "$marked" -gt 5 ] || { echo "editor-cpu: the cutoff knob shows no LFO 1 marker ($marked pixels)"; exit 1; }
phase "lfo1 cutoff"
xdotool mouseup 1
kill -0 "$pid" || { echo "editor-cpu: the app died during the run"; exit 1; }
