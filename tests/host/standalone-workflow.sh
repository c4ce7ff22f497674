#!/usr/bin/env bash
# Works the Standalone app's editing paths in one real X window under Xvfb, as
# a user meets them: a knob drag undone with Ctrl+Z and redone with
# Ctrl+Shift+Z; a value typed through the knob's menu ("Enter value..."); and a
# patch that appears in the user folder while the app runs, found under "User
# patches" in the browser and loaded with a double click. Every step is
# checked on crops of screenshots. Usage: standalone-workflow.sh APP RENDERER
# OUT.png (the steps' screenshots are written next to OUT as OUT-<step>.png).
# Exit 77 (skipped) without Xvfb, xdotool or ImageMagick.
set -euo pipefail
app=$1
render=$2
out=$3

for tool in xvfb-run xdotool import convert compare identify; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
if [ -z "${QUORVEL_IN_XVFB:-}" ]; then
    export QUORVEL_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi

# A scratch home: the settings file and the user patch folder stay in it.
home=$(mktemp -d)
library="$home/Documents/Quorvel Patches"
mkdir -p "$library" "$(dirname "$out")"
rm -f "${out%.png}"-*.png # no shot of an earlier run passes for this one's
pid=""
cleanup() {
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
    rm -rf "$home"
}
trap cleanup EXIT
step="start"
fail() { echo "FAIL ($step): $*"; exit 1; }

HOME=$home "$app" >/dev/null 2>&1 &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quorvel$' 2>/dev/null | head -n 1 || true)
[ -n "$window" ] || fail "no window named Quorvel appeared"
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 1.5 # first paint and the 24 Hz timer

# A resting pointer would bring up a tooltip over whatever it rests on.
park() { xdotool mousemove 1 1; sleep 0.6; }
shot() { echo "${out%.png}-$1.png"; }
shoot() { park; import -window "$window" "$(shot "$1")"; }

# Where the editor sits and its scale, from the lime accent bar at design
# (24, 22, 3, 35), as standalone-window.sh finds them.
shoot start
read -r barX barY <<<"$(convert "$(shot start)" -crop 80x140+0+0 +repage -fuzz 8% -fill black +opaque '#b9ee72' \
    -fill white -opaque '#b9ee72' -trim -format '%X %Y' info: | tr -d '+')"
[ -n "$barX" ] || fail "no accent bar in the window"
read -r width _ <<<"$(identify -format '%w %h' "$(shot start)")"
read -r scale ox oy <<<"$(awk -v w="$width" -v bx="$barX" -v by="$barY" \
    'BEGIN { s = (w / 2 - bx) / 536; printf "%.5f %.2f %.2f", s, bx - 24 * s, by - 22 * s }')"
echo "window $window: editor at $ox,$oy, scale $scale"
awk -v s="$scale" 'BEGIN { exit !(s > 0.5 && s < 1.6) }' || fail "implausible scale $scale"

# A design-unit point or rectangle in window pixels.
point() { awk -v s="$scale" -v ox="$ox" -v oy="$oy" -v x="$1" -v y="$2" \
    'BEGIN { printf "%d %d", ox + s * x + 0.5, oy + s * y + 0.5 }'; }
area() { awk -v s="$scale" -v ox="$ox" -v oy="$oy" -v x="$1" -v y="$2" -v w="$3" -v h="$4" \
    'BEGIN { printf "%dx%d+%d+%d", s * w, s * h, ox + s * x + 0.5, oy + s * y + 0.5 }'; }
move() {
    read -r x y <<<"$(point "$1" "$2")"
    xdotool mousemove --window "$window" "$x" "$y"
    sleep 0.2
}
click() { move "$1" "$2"; xdotool click "${3:-1}"; sleep 0.5; }
doubleclick() { move "$1" "$2"; xdotool click --repeat 2 --delay 80 1; sleep 0.8; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.5; }
# The gap between the panels and the macro strip: nothing there takes a click,
# and a click there gives the editor the keyboard back.
focus_editor() { click 560 702; }

# Named crops of a shot: Cutoff's value text under its knob on SOUND (section
# 2, slot 2), the loaded sound's name in the header, the browser's status line
# and its list.
declare -A crops=([cutoff]="520 358 78 16" [name]="200 27 360 20" [status]="44 640 1032 20"
    [list]="44 271 1032 290")
crop() { # crop WHAT SHOT: writes and names the crop
    local file
    file="$home/$2-$1.png"
    # shellcheck disable=SC2086
    convert "$(shot "$2")" -crop "$(area ${crops[$1]})" +repage "$file"
    echo "$file"
}
# Pixels that differ between the same crop of two shots; "x" for a tool error.
differing() {
    local n
    n=$(compare -metric AE -fuzz 3% "$(crop "$1" "$2")" "$(crop "$1" "$3")" null: 2>&1 || true)
    n=${n%% *}
    [[ $n =~ ^[0-9]+$ ]] && echo "$n" || echo x
}
same() { # same WHAT SHOT_A SHOT_B WHY
    local n
    n=$(differing "$1" "$2" "$3")
    [ "$n" = 0 ] || fail "$4: $1 in $2 and $3 differ in $n pixels"
}
changed() { # changed WHAT SHOT_A SHOT_B WHY
    local n
    n=$(differing "$1" "$2" "$3")
    if [ "$n" = x ] || [ "$n" -le 20 ]; then fail "$4: $1 in $2 and $3 differ in only $n pixels"; fi
}

# 1. A drag of the Cutoff knob, undone and redone from the keyboard.
step="undo-redo"
focus_editor
shoot cutoff-start
move 559 335
xdotool mousedown 1
for _ in $(seq 1 10); do
    xdotool mousemove_relative -- 0 -6
    sleep 0.05
done
xdotool mouseup 1
sleep 0.3
shoot cutoff-dragged
changed cutoff cutoff-start cutoff-dragged "the drag did not change Cutoff's value text"
focus_editor
key ctrl+z
shoot cutoff-undone
same cutoff cutoff-start cutoff-undone "Ctrl+Z did not bring back Cutoff's value"
key ctrl+shift+z
shoot cutoff-redone
same cutoff cutoff-dragged cutoff-redone "Ctrl+Shift+Z did not bring back the dragged value"
echo "undo-redo: the drag changed Cutoff, Ctrl+Z restored it, Ctrl+Shift+Z redid it"

# 2. "Enter value..." from the knob's menu: the second item; Return opens a
# text box over the knob with its text selected, so typing replaces it.
step="enter-value"
move 559 335
xdotool click 3
sleep 0.6
park
import -window root "$(shot menu)"
key Down Down
import -window root "$(shot menu-enter-value)"
key Return
sleep 0.3
xdotool type --delay 60 1000
sleep 0.2
import -window "$window" "$(shot typed)"
key Return
shoot cutoff-entered
changed cutoff cutoff-redone cutoff-entered "typing 1000 in Enter value did not change Cutoff's value text"
focus_editor
key ctrl+z
shoot cutoff-entry-undone
same cutoff cutoff-redone cutoff-entry-undone "Ctrl+Z did not undo the typed value"
key ctrl+shift+z
shoot cutoff-entry-redone
same cutoff cutoff-entered cutoff-entry-redone "Ctrl+Shift+Z did not redo the typed value"
echo "enter-value: 1000 typed through the menu shows, and undoes and redoes"

# 3. A patch saved into the user folder while the app runs (program 6 with
# Cutoff at 1000 Hz) is listed under "User patches" once the browser shows
# again, and a double click on its row loads it.
step="user-patch"
click 1034 88 # BROWSER
shoot browser
# The category box (browser 477, 52, 215, 32); its extra last entry is "User
# patches", one Up from the top of its menu.
click 608 221
park
import -window root "$(shot category-menu)"
key Up
import -window root "$(shot category-user-patches)"
key Return
shoot user-patches-empty
# With the folder still empty, the Init row is all it lists.
blank=$(convert "$(shot user-patches-empty)" -crop "$(area 44 306 1032 250)" +repage -colorspace Gray \
    -format '%[fx:standard_deviation]' info:)
awk -v d="$blank" 'BEGIN { exit !(d ~ /^[0-9.]+(e-?[0-9]+)?$/ && d < 0.01) }' ||
    fail "User patches lists more than the Init row before Mine is there (spread $blank)"
click 278 88 # SOUND
"$render" --program 5 --param cutoff=1000 --save-patch "$library/Mine.qvpatch" >/dev/null ||
    fail "the renderer could not write Mine.qvpatch"
click 1034 88 # BROWSER, still on the user patches
shoot user-patches
changed list user-patches-empty user-patches "the browser did not list Mine when it showed again"
# Rows of 34 from the list's top at design y 271: Init, then Mine.
doubleclick 244 322
shoot loaded
changed name browser loaded "the sound's name did not change after the double click on Mine"
changed status user-patches loaded "the browser's status line did not change after the double click on Mine"
click 278 88 # SOUND
shoot loaded-sound
same cutoff cutoff-entered loaded-sound "the loaded patch's Cutoff does not show as the typed 1000 did"
focus_editor
key ctrl+z
shoot load-undone
same name cutoff-entry-redone load-undone "Ctrl+Z did not undo the patch load"
same cutoff cutoff-entry-redone load-undone "Ctrl+Z did not undo the patch load"
echo "user-patch: Mine listed, loaded with its Cutoff of 1000, and the load undone"

kill -0 "$pid" 2>/dev/null || fail "the app died while it was used"
echo "PASS: screenshots in $(dirname "$out")"
