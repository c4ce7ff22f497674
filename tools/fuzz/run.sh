#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build side by side, each for SECONDS,
# starting from the committed seeds and regression inputs plus whatever the
# build's own corpus has gathered before. Any crash, leak, timeout, sanitizer
# report or failed check fails the run and names the input it kept.
#   run.sh BUILD_DIR SECONDS [TARGET...]   (targets: state melody patch midi vst3 lv2)
set -uo pipefail
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(state melody patch midi vst3 lv2)
src="$(cd "$(dirname "$0")/../../tests/fuzz" && pwd)"

pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/fuzz/corpus/$t" "$build/fuzz/artifacts/$t"
    # The VST3 state is the blob and JUCE's trailer: both dictionaries. The
    # LV2 string is the blob in JUCE's base64, a third longer.
    case $t in
        midi) dict=$src/midi.dict max_len=65536 ;;
        melody) dict=$src/xml.dict max_len=40000 ;;
        vst3) dict=$build/fuzz/vst3.dict max_len=65536
            cat "$src/xml.dict" "$src/vst3.dict" >"$dict" ;;
        lv2) dict=$src/lv2.dict max_len=90000 ;;
        *) dict=$src/xml.dict max_len=65536 ;;
    esac
    rm -f "$build/fuzz/artifacts/$t"/*
    "$build/tests/fuzz/quorvel_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$max_len" -dict="$dict" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz/artifacts/$t/" \
        "$build/fuzz/corpus/$t" "$src/corpus/$t" "$src/regressions/$t" >"$build/fuzz/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
passed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    wait "${pids[$i]}"
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz/$t.log" | tail -1)
    if [ $status -eq 0 ]; then
        echo "fuzz $t: ${runs:-?} executions in ${seconds} s, no fault"
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "fuzz $t: FAILED after ${runs:-?} executions (exit $status); log $build/fuzz/$t.log"
        grep -E "ERROR|fuzz check failed|SUMMARY" "$build/fuzz/$t.log" | head -5
        ls "$build/fuzz/artifacts/$t"/* 2>/dev/null | sed 's/^/  input kept: /'
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
