#!/bin/sh
# Loads the built plug-in into headless Ardour 7 (Debian package "ardour")
# with the dummy backend. Everything Ardour writes goes to a throw-away home,
# so the user's own Ardour settings and plug-in caches are left alone.
# Usage: tests/host/ardour-smoke.sh [build dir] [VST3|LV2 ...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
artefacts="$build/Source/Quorvel_artefacts/Release"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME/.lv2"

# LV2 by the default user path, so Ardour's own bundles stay visible too.
ln -s "$artefacts/LV2/Quorvel.lv2" "$HOME/.lv2/Quorvel.lv2"
export VST3_PATH="$artefacts/VST3"

# The headless session only reads the VST3 cache; the scanner fills it. The
# cache is stamped in whole seconds and counts as stale when older than the
# .so, so a scan in the second the plug-in was linked would be ignored.
sleep 1
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$artefacts/VST3/Quorvel.vst3"

exec ardour7-lua "$here/ardour-smoke.lua" "$scratch/session" "$@"
