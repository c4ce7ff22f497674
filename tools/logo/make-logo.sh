#!/bin/sh
# Draws the Quorvel logo: a ring holding one sine cycle whose tail makes it a Q,
# then the name in monoline capitals. White on transparent; the editor uses
# only the alpha channel, so the colour here does not matter.
# Usage: tools/logo/make-logo.sh [output.png]   (ImageMagick 6 or 7)
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-"$root/Source/editor/assets/logo.png"}

if command -v magick >/dev/null 2>&1; then im=magick; else im=convert; fi

# Letters sit in 24 x 28 boxes from y = 16 to 44, 7 apart, starting at x = 74.
letter() { # name x
    x=$2
    case $1 in
    Q) echo "ellipse $((x + 12)),30 12,14 0,360 line $((x + 16)),37 $((x + 25)),46" ;;
    U) echo "path 'M $x,16 L $x,32 A 12,12 0 0 0 $((x + 24)),32 L $((x + 24)),16'" ;;
    O) echo "ellipse $((x + 12)),30 12,14 0,360" ;;
    R) echo "path 'M $x,44 L $x,16 L $((x + 14)),16 A 7,7 0 0 1 $((x + 14)),30 L $x,30 M $((x + 11)),30 L $((x + 24)),44'" ;;
    V) echo "path 'M $x,16 L $((x + 12)),44 L $((x + 24)),16'" ;;
    E) echo "path 'M $((x + 22)),16 L $x,16 L $x,44 L $((x + 22)),44 M $x,30 L $((x + 17)),30'" ;;
    L) echo "path 'M $x,16 L $x,44 L $((x + 22)),44'" ;;
    esac
}

word=""
x=74
for c in Q U O R V E L; do
    word="$word $(letter $c $x)"
    x=$((x + 31))
done

mkdir -p "$(dirname "$out")"
$im -size 300x60 xc:none \
    -fill none -stroke white -strokewidth 5 \
    -draw "stroke-linecap round stroke-linejoin round
           ellipse 30,30 22,22 0,360
           path 'M 14,30 C 20,12 26,12 30,30 C 34,48 40,48 46,30'
           line 43,43 55,55" \
    -strokewidth 4.5 \
    -draw "stroke-linecap round stroke-linejoin round $word" \
    -strip -define png:exclude-chunks=date,time -define png:color-type=6 \
    "$out"
echo "wrote $out"
