#!/usr/bin/env bash
# Starts the Standalone app in a virtual X display and works it as a user would:
# clicks each of the seven page tabs and drags a knob, checking every step in
# screenshots. Usage: standalone-window.sh APP OUT.png (the pages and the drag
# are written next to OUT as OUT-<page>.png).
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
fail() { echo "$*"; exit 1; }

window=""
for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the app exited before showing a window"
    sleep 0.1
done
[ -n "$window" ] || fail "no window named Quorvel appeared"
sleep 1.5 # first paint and the 24 Hz timer

# A resting pointer would bring up a tooltip over whatever it rests on.
park() { xdotool mousemove 1 1; sleep 0.6; }
shoot() { park; import -window "$window" "$1"; }

shoot "$out"
size=$(identify -format '%w %h' "$out")
colours=$(convert "$out" -format '%k' info:)
echo "window $window: $size, $colours colours"
[ "$colours" -gt 200 ] || fail "the window looks blank"

# The lime accent bar at design (24, 22, 3, 35) fixes where the editor sits in
# the window and its scale; the frame around it is the same left and right.
read -r barX barY <<<"$(convert "$out" -crop 80x140+0+0 +repage -fuzz 8% -fill black +opaque '#b9ee72' \
    -fill white -opaque '#b9ee72' -trim -format '%X %Y' info: | tr -d '+')"
[ -n "$barX" ] || fail "no accent bar in the window"
read -r width _ <<<"$size"
geometry=$(awk -v w="$width" -v bx="$barX" -v by="$barY" \
    'BEGIN { s = (w / 2 - bx) / 536; printf "%.5f %.2f %.2f", s, bx - 24 * s, by - 22 * s }')
read -r scale ox oy <<<"$geometry"
echo "editor at $ox,$oy, scale $scale"
awk -v s="$scale" 'BEGIN { exit !(s > 0.5 && s < 1.6) }' || fail "implausible scale $scale"

# A design-unit point or rectangle in window pixels.
point() { awk -v s="$scale" -v ox="$ox" -v oy="$oy" -v x="$1" -v y="$2" \
    'BEGIN { printf "%d %d", ox + s * x + 0.5, oy + s * y + 0.5 }'; }
area() { awk -v s="$scale" -v ox="$ox" -v oy="$oy" -v x="$1" -v y="$2" -v w="$3" -v h="$4" \
    'BEGIN { printf "%dx%d+%d+%d", s * w, s * h, ox + s * x + 0.5, oy + s * y + 0.5 }'; }
# Spread of the grey levels in a rectangle: about 0 where nothing is drawn.
spread() { convert "$1" -crop "$(area "$2" "$3" "$4" "$5")" +repage -colorspace Gray -format '%[fx:standard_deviation]' info:; }
# Part of a rectangle in one colour (fuzz in %).
share() { convert "$1" -crop "$(area "$2" "$3" "$4" "$5")" +repage -fuzz "$7%" -fill black +opaque "$6" \
    -fill white -opaque "$6" -colorspace Gray -format '%[fx:mean]' info:; }
# a > b, and false for anything that is not a number (a tool's error text).
above() { awk -v a="$1" -v b="$2" 'BEGIN { number = "^[-+]?[0-9.]+([eE][-+]?[0-9]+)?$"
    exit !(a ~ number && b ~ number && a + 0 > b + 0) }'; }
click() {
    read -r x y <<<"$(point "$1" "$2")"
    xdotool mousemove --window "$window" "$x" "$y" click 1
    sleep 0.4
}

pages=(sound arp-motion design mod-env effects melody-lab browser)
tabX=(220 346 472 598 724 850 976)
# Per control page, its 36 slots (sections in order, six each): 1 holds a knob
# or a box, 0 is empty; then whether the MELODY ON switch shows (Sound only).
declare -A slots=(
    [sound]="111111 111111 111111 111111 111111 111111 1"
    [arp-motion]="111110 111111 111111 111000 111110 111111 0"
    [design]="111111 111111 111111 111111 111111 111111 0"
    [mod-env]="111111 111110 111111 111111 111111 111111 0" # the routing guide text fills section 6
    [effects]="111000 111111 111110 111100 111000 110000 0")

for n in "${!pages[@]}"; do
    page=${pages[$n]}
    click $((tabX[n] + 58)) 88
    shot="${out%.png}-$page.png"
    shoot "$shot"

    # Its tab is lit and no other is.
    for m in "${!pages[@]}"; do
        lit=$(share "$shot" $((tabX[m] + 8)) 80 100 16 '#b9ee72' 12)
        if [ "$m" = "$n" ]; then
            above "$lit" 0.5 || fail "$page: its tab is not lit after the click ($lit)"
        else
            above 0.2 "$lit" || fail "$page: the ${pages[$m]} tab is lit too ($lit)"
        fi
    done

    if [ -n "${slots[$page]:-}" ]; then
        seen=""
        for section in 0 1 2 3 4 5; do
            for slot in 0 1 2 3 4 5; do
                bx=$((364 * (section % 3) + 107 * (slot % 3)))
                by=$((222 * (section / 3) + 80 * (slot / 3)))
                if above "$(spread "$shot" $((bx + 58)) $((by + 322)) 60 36)" 0.02; then seen+=1; else seen+=0; fi
            done
            seen+=" "
        done
        if above "$(spread "$shot" 580 492 130 20)" 0.02; then seen+=1; else seen+=0; fi
        [ "$seen" = "${slots[$page]}" ] || fail "$page: slots show '$seen', expected '${slots[$page]}'"
    fi
    # The Melody Lab's grid and the browser's list each have a face colour no
    # other page shows in their place.
    grid=$(share "$shot" 100 380 900 190 '#0b0f16' 0)
    list=$(share "$shot" 60 290 1000 250 '#101925' 0)
    case $page in
        melody-lab) above "$grid" 0.2 || fail "$page: no pitch grid ($grid)" ;;
        browser) above "$list" 0.3 || fail "$page: no preset list ($list)" ;;
        *) above 0.05 "$grid" && above 0.2 "$list" || fail "$page: shows a panel page's grid ($grid) or list ($list)" ;;
    esac
    echo "$page: its tab lit, its own content (grid $grid, list $list)"
done

# No two pages look alike below the tabs.
for a in "${!pages[@]}"; do
    for b in "${!pages[@]}"; do
        [ "$a" -lt "$b" ] || continue
        differing=$(compare -metric AE -fuzz 2% "${out%.png}-${pages[$a]}.png" "${out%.png}-${pages[$b]}.png" \
            null: 2>&1 || true)
        above "${differing%% *}" 5000 || fail "${pages[$a]} and ${pages[$b]} look alike ($differing pixels differ)"
    done
done

# Dragging the Cutoff knob on SOUND up changes the value text under it.
click 278 88
before="${out%.png}-knob-before.png"
after="${out%.png}-knob-after.png"
shoot "$before"
read -r x y <<<"$(point 559 335)"
xdotool mousemove --window "$window" "$x" "$y" mousedown 1
for _ in $(seq 1 10); do
    xdotool mousemove_relative -- 0 -6
    sleep 0.05
done
xdotool mouseup 1
shoot "$after"
text=$(area 520 358 78 16)
convert "$before" -crop "$text" +repage "$home/text-before.png"
convert "$after" -crop "$text" +repage "$home/text-after.png"
changed=$(compare -metric AE -fuzz 5% "$home/text-before.png" "$home/text-after.png" null: 2>&1 || true)
above "${changed%% *}" 20 || fail "the Cutoff value text did not change after the drag ($changed pixels)"
above "$(spread "$after" 520 358 78 16)" 0.02 || fail "the Cutoff value text is gone after the drag"
echo "knob drag: ${changed%% *} pixels of its value text changed"

kill -0 "$pid" || fail "the app died while it was used"
