#!/usr/bin/env bash
# Opens and closes the Standalone's popups (category, preset and a choice box,
# and the wave editor's right-click menu) in a virtual X display and checks
# that nothing of them is left on the window: a grab after each one equals a
# grab after the whole editor has repainted. Runs once on a bare X server (no
# window manager, no compositing) and once under openbox when it is installed.
# Usage: standalone-popup.sh APP OUT-DIR
set -euo pipefail
app=$1
out=$2

if [ -z "${QUORVEL_IN_XVFB:-}" ]; then
    command -v xvfb-run >/dev/null && command -v xdotool >/dev/null && command -v compare >/dev/null ||
        { echo "xvfb-run, xdotool or ImageMagick missing: skipped"; exit 77; }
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

# Where the editor sits and its scale, from the lime accent bar at design (24, 22, 3, 35).
shot="$out/first.png"
import -window "$window" "$shot"
read -r barX barY <<<"$(convert "$shot" -crop 80x140+0+0 +repage -fuzz 8% -fill black +opaque '#b9ee72' \
    -fill white -opaque '#b9ee72' -trim -format '%X %Y' info: | tr -d '+')"
[ -n "$barX" ] || fail "no accent bar in the window"
width=$(identify -format '%w' "$shot")
read -r scale ox oy <<<"$(awk -v w="$width" -v bx="$barX" -v by="$barY" \
    'BEGIN { s = (w / 2 - bx) / 536; printf "%.5f %.2f %.2f", s, bx - 24 * s, by - 22 * s }')"
point() { awk -v s="$scale" -v ox="$ox" -v oy="$oy" -v x="$1" -v y="$2" \
    'BEGIN { printf "%d %d", ox + s * x + 0.5, oy + s * y + 0.5 }'; }
at() {
    read -r x y <<<"$(point "$1" "$2")"
    xdotool mousemove --window "$window" "$x" "$y"
}
# The pointer rests on the header's empty middle, where no tooltip comes up.
park() { at 400 40; sleep 0.8; }

# a <= b, and false for anything that is not a number (a tool's error text).
within() { awk -v a="$1" -v b="$2" 'BEGIN { n = "^[0-9.]+([eE][-+]?[0-9]+)?$"; exit !(a ~ n && b ~ n && a + 0 <= b + 0) }'; }

# Each popup: where it opens (design units), the button, and what closes it:
# an entry just under the box, or a click on empty header.
popups=(
    "category 117 122 1 entry"
    "preset 596 122 1 entry"
    "filter-type 452 340 1 entry"
    "family-menu 196 209 3 away"
    "category-dismissed 117 122 1 away"
)
for popup in "${popups[@]}"; do
    read -r name x y button close <<<"$popup"
    park
    before="$out/$name-before.png"
    open="$out/$name-open.png"
    import -window "$window" "$before"
    # A press too soon after the last one counts as its double click: once more then.
    for _ in 1 2 3; do
        at "$x" "$y"
        xdotool click "$button"
        sleep 0.8
        import -window "$window" "$open"
        shown=$(compare -metric AE -fuzz 2% "$open" "$before" null: 2>&1 || true)
        within 3000 "${shown%% *}" && break
        sleep 0.6
    done
    within 3000 "${shown%% *}" || fail "$name: the popup did not open ($shown pixels differ)"
    if [ "$close" = entry ]; then
        at "$x" $((y + 50)) # the second or third entry of the list under the box
    else
        at 400 40
    fi
    xdotool click 1
    park
    left="$out/$name-closed.png"
    import -window "$window" "$left"
    gone=$(compare -metric AE -fuzz 2% "$open" "$left" null: 2>&1 || true)
    within 3000 "${gone%% *}" || fail "$name: the popup did not close ($gone pixels changed)"
    # Unmapped and mapped again, the window is painted anew from nothing.
    xdotool windowunmap --sync "$window"
    xdotool windowmap --sync "$window"
    sleep 0.8
    full="$out/$name-repainted.png"
    import -window "$window" "$full"
    # A shape cut by a repaint's clip edge may come out one level lighter there,
    # and the window's focus goes with the unmapping, taking a focus outline
    # and the title bar's hover with it: a few hundred scattered pixels. What
    # a popup leaves is a block the size of the smallest menu (about 150 x 100).
    differing=$(compare -metric AE -fuzz 2% "$left" "$full" "$out/$name-diff.png" 2>&1 || true)
    within "${differing%% *}" 400 || fail "$name: $differing pixels still show the closed popup"
    echo "${QUORVEL_WM:-bare X}: $name (${shown%% *} pixels while open) leaves nothing behind (${differing%% *})"
done
kill -0 "$pid" || fail "the app died while it was used"
