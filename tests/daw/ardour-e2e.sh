#!/bin/sh
# The plug-in in a real DAW from start to finish: headless Ardour 7 with the
# dummy backend makes a session, plays a phrase through one factory program,
# exports it, saves, and a second Ardour process reopens and exports again.
# check.py then judges the audio and the saved state.
# Usage: ardour-e2e.sh VST3|LV2 <VST3 bundle> <LV2 bundle> <quorvel-render>
# Exit status 77 means skipped (no Ardour here).
set -eu

format=$1 vst3=$2 lv2=$3 render=$4

if ! command -v ardour7-lua >/dev/null 2>&1; then
    echo "skipped: ardour7-lua not installed (Debian package ardour)"
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
program_name="Dry Sixteenth"
program_index=200
# Changed after the program is loaded, so the saved state is not just the
# program; sustain runs 0 to 1, so the value is the same in every unit.
# JUCE's LV2 parameters are not control ports, so Ardour's Lua API cannot
# change one there; that format keeps the program as it is.
sustain=0.8
[ "$format" = LV2 ] && sustain=
tweak=${sustain:+--param sustain=$sustain}

scratch=$(mktemp -d)
if [ -n "${QUORVEL_KEEP_DAW_SCRATCH:-}" ]; then
    echo "keeping $scratch"
else
    trap 'rm -rf "$scratch"' EXIT
fi

# Everything Ardour writes goes to a throw-away home, so the user's own
# settings and plug-in caches are left alone.
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME/.lv2" "$XDG_CONFIG_HOME/ardour7/export"
ln -s "$lv2" "$HOME/.lv2/Quorvel.lv2"
export VST3_PATH=$(dirname "$vst3")

# 32-bit float WAV of the session range, named after the export; Ardour's
# stock presets are 16/24-bit and would clip away what the checks look for.
cat > "$XDG_CONFIG_HOME/ardour7/export/quorvel-float.preset" <<'PRESET'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5d0f2a7e-3c41-4b8e-9a6d-2f1c7b9e8a01" name="Quorvel float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
PRESET

if [ "$format" = VST3 ]; then
    # The headless session only reads the VST3 cache; the scanner fills it. The
    # cache is stamped in whole seconds and counts as stale when older than the
    # .so, so a scan in the second the plug-in was linked would be ignored.
    sleep 1
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$vst3"
fi

python3 "$here/check.py" midi "$here/phrase.txt" "$scratch/phrase.mid"
"$render" --midi "$scratch/phrase.mid" --program "$program_index" $tweak \
    --sr 48000 --bpm 120 --seconds 4 -o "$scratch/render.wav" >/dev/null
# A melody of its own, seed 4242, which the saved state must keep. LV2 gets it
# as a user preset loaded before the program, which leaves the melody alone.
# Headless Ardour 7.3 hangs inside load_preset on a VST3 user preset, so VST3
# gets it written into the first saved session as if an earlier session had
# made it; reopening must load it and save it again. The same state maps CC 74
# to the cutoff, which the saved and reopened sessions must keep too.
seed=4242
melody_preset="Quorvel melody"
[ "$format" = VST3 ] && melody_preset=
if [ -n "$melody_preset" ]; then
    "$render" --seed "$seed" --save-patch "$scratch/melody.qvp" >/dev/null
    python3 "$here/check.py" preset "$format" "$scratch/melody.qvp" "$HOME"
fi
"$render" --program "$program_index" $tweak --save-patch "$scratch/default-melody.qvp" >/dev/null
"$render" --program "$program_index" $tweak --seed "$seed" --save-patch "$scratch/expected.qvp" >/dev/null

session="$scratch/session"
# Headless Ardour 7.3 here dies now and then with a heap error inside its own
# Lua session (about one run in ten, with either format, and as often with
# Ardour's own ACE Reasonable Synth on the track instead of Quorvel). A run
# killed by a signal is said loudly and started again from scratch; a clean
# failure is not.
run_ardour() {
    for attempt in 1 2 3; do
        rm -rf "$scratch/$1-export"
        [ "$1" = create ] && rm -rf "$session"
        status=0
        ardour7-lua "$here/ardour-session.lua" "$1" "$session" "$format" "$here/phrase.txt" "$program_name" "$sustain" "$melody_preset" ||
            status=$?
        [ "$status" -lt 128 ] && return "$status"
        echo "note: headless Ardour died by signal $((status - 128)) during $1 (attempt $attempt); running it again"
    done
    echo "FAIL $format: headless Ardour crashed three times during $1"
    return 1
}

for mode in create reopen; do
    run_ardour $mode
    if [ $mode = create ] && [ "$format" = VST3 ]; then
        cp "$session/e2e.ardour" "$session/created.ardour"
        python3 "$here/check.py" inject "$session/e2e.ardour" "$scratch/expected.qvp"
    fi
    set -- "$scratch/$mode-export"/*.wav
    [ $# -eq 1 ] && [ -f "$1" ] || { echo "FAIL $format: $mode did not export one WAV file"; exit 1; }
    mv "$1" "$scratch/$mode.wav"
done

python3 "$here/check.py" verify "$format" "$scratch" "$here/phrase.txt" "$program_index" "$program_name" "${sustain:--}"
