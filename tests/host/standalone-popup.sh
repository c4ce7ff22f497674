#!/usr/bin/env bash
# Opens and closes the Standalone's popups (category, preset and a choice box,
# and the wave editor's right-click menu) in a virtual X display and checks
# that nothing of them is left on the editor: a grab of the screen just after
# each one closes equals a grab after the whole window has been painted anew.
# Runs once on a bare X server (no window manager, no compositing) and once
# under openbox when it is installed.
# Usage: standalone-popup.sh APP OUT-DIR
set -euo pipefail
app=$1
out=$2

if [ -z "${QUORVEL_IN_XVFB:-}" ]; then
    command -v xvfb-run >/dev/null && command -v xdotool >/dev/null && command -v xwininfo >/dev/null &&
        command -v compare >/dev/null ||
        { echo "xvfb-run, xdotool, xwininfo or ImageMagick missing: skipped"; exit 77; }
    export QUORVEL_IN_XVFB=1
    mkdir -p "$out"
    xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$app" "$out/bare"
    if command -v openbox >/dev/null; then
        QUORVEL_WM=openbox xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$app" "$out/openbox"
    else
        echo "openbox is not installed (tools/install-deps.sh adds it): the window-manager case is skipped"
    fi
    exit 0
fi

mkdir -p "$out"
home=$(mktemp -d)
wm=""
cleanup() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -n "$wm" ] && { kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; }
    rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "${QUORVEL_WM:-bare X}: $*"; exit 1; }
if [ -n "${QUORVEL_WM:-}" ]; then
    HOME=$home "$QUORVEL_WM" >/dev/null 2>&1 &
    wm=$!
    sleep 1
fi
HOME=$home "$app" >/dev/null 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the app exited before showing a window"
    sleep 0.1
done
[ -n "$window" ] || fail "no window named Quorvel appeared"
sleep 1.5

# The screen, not the window: a popup is a window of its own (and with a
# 32-bit visual it comes out black in a grab of the window under it).
# grab FILE [GEOMETRY]: the window's area, or GEOMETRY's, of the screen.
grab() {
    local geometry=${2:-}
    if [ -z "$geometry" ]; then
        eval "$(xdotool getwindowgeometry --shell "$window")"
        geometry="${WIDTH}x${HEIGHT}+${X}+${Y}"
    fi
    import -window root "$out/screen.png"
    convert "$out/screen.png" -crop "$geometry" +repage "$1"
}

# Where the editor sits and its scale, from the lime accent bar at design (24, 22, 3, 35).
shot="$out/first.png"
grab "$shot"
read -r barX barY <<<"$(convert "$shot" -crop 80x140+0+0 +repage -fuzz 8% -fill black +opaque '#b9ee72' \
    -fill white -opaque '#b9ee72' -trim -format '%X %Y' info: | tr -d '+')"
[ -n "$barX" ] || fail "no accent bar in the window"
width=$(identify -format '%w' "$shot")
read -r scale ox oy <<<"$(awk -v w="$width" -v bx="$barX" -v by="$barY" \
    'BEGIN { s = (w / 2 - bx) / 536; printf "%.5f %.2f %.2f", s, bx - 24 * s, by - 22 * s }')"
point() { awk -v s="$scale" -v ox="$ox" -v oy="$oy" -v x="$1" -v y="$2" \
    'BEGIN { printf "%d %d", ox + s * x + 0.5, oy + s * y + 0.5 }'; }
at() {
    local px py
    read -r px py <<<"$(point "$1" "$2")"
    xdotool mousemove --window "$window" "$px" "$py"
}
# The editor's 1120 x 880 design area on the screen, its title bar left out.
editorArea() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    awk -v s="$scale" -v ox="$ox" -v oy="$oy" -v X="$X" -v Y="$Y" \
        'BEGIN { printf "%dx%d+%d+%d", 1120 * s, 880 * s, X + ox + 0.5, Y + oy + 0.5 }'
}
# The pointer rests on the header's empty middle, where no tooltip comes up.
park() { at 400 40; sleep 0.8; }
menus() { xwininfo -root -children | grep -c '"menu"' || true; }

# a <= b, and false for anything that is not a number (a tool's error text).
within() { awk -v a="$1" -v b="$2" 'BEGIN { n = "^[0-9.]+([eE][-+]?[0-9]+)?$"; exit !(a ~ n && b ~ n && a + 0 <= b + 0) }'; }

# Each popup: where it opens (design units), the button, and what closes it:
# a click on an entry under the box (its release is the last event the app
# gets, as when a user picks an entry and keeps the mouse still), or a click
# on empty header.
popups=(
    "category 117 122 1 entry"
    "category-again 117 122 1 entry"
    "preset 596 122 1 entry"
    "filter-type 452 340 1 entry"
    "family-menu 196 209 3 entry"
    "category-dismissed 117 122 1 away"
)
for popup in "${popups[@]}"; do
    read -r name x y button close <<<"$popup"
    park
    before="$out/$name-before.png"
    open="$out/$name-open.png"
    grab "$before"
    # A press too soon after the last one counts as its double click: once more then.
    for _ in 1 2 3; do
        at "$x" "$y"
        sleep 0.2
        xdotool click "$button"
        sleep 0.8
        grab "$open"
        shown=$(compare -metric AE -fuzz 2% "$open" "$before" null: 2>&1 || true)
        within 3000 "${shown%% *}" && [ "$(menus)" -gt 0 ] && break
        sleep 0.6
    done
    within 3000 "${shown%% *}" && [ "$(menus)" -gt 0 ] || fail "$name: the popup did not open ($shown pixels differ)"
    if [ "$close" = entry ]; then
        cx=$x cy=$((y + 40)) # an entry just under the box
    else
        cx=400 cy=40
    fi
    at "$cx" "$cy"
    sleep 0.3 # the entry under the pointer is highlighted before the click
    xdotool click 1
    sleep 0.3
    area=$(editorArea)
    left="$out/$name-closed.png"
    grab "$left" "$area"
    [ "$(menus)" -eq 0 ] || fail "$name: the popup did not close"
    # Hidden and shown again, the window is painted anew from nothing; the
    # pointer then goes back where it was, for the same hover. A window
    # manager is asked to iconify it: one that finds the window unmapped under
    # it takes it in again as a new window, and JUCE then places popups as if
    # the window were still where it was first.
    park
    if [ -n "${QUORVEL_WM:-}" ]; then
        xdotool windowminimize --sync "$window"
        xdotool windowactivate --sync "$window" 2>/dev/null # it reads a property openbox leaves unset
    else
        xdotool windowunmap --sync "$window"
        xdotool windowmap --sync "$window"
    fi
    sleep 0.5
    at "$cx" "$cy"
    sleep 0.8
    area=$(editorArea)
    full="$out/$name-repainted.png"
    grab "$full" "$area"
    # The window's focus goes with the unmapping, taking a focus outline with
    # it, and a shape cut by a repaint's clip edge may come out one level
    # lighter there: a few hundred scattered pixels. What a popup leaves is a
    # block the size of the smallest menu (about 100 x 100).
    differing=$(compare -metric AE -fuzz 2% "$left" "$full" "$out/$name-diff.png" 2>&1 || true)
    within "${differing%% *}" 1000 || fail "$name: $differing pixels of the editor still show the closed popup"
    echo "${QUORVEL_WM:-bare X}: $name (${shown%% *} pixels while open) leaves nothing behind (${differing%% *})"
done
kill -0 "$pid" || fail "the app died while it was used"
