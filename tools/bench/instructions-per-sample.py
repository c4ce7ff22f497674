#!/usr/bin/env python3
import glob, os, re, subprocess, sys, tempfile
# Instructions per output sample for each benchmark scenario, counted by callgrind:
# repeatable on a shared machine where wall-clock figures are not. Counts the whole
# of the processor's block (parameters, MIDI, voices, effects), the start-up reset aside.
#
# Google Benchmark calls a scenario several times with growing iteration counts, each
# on a fresh instance whose first block is the silent start-up one. Counting all of
# them, as a short run under callgrind does, spreads the work over a dozen blocks of
# which one or two are near silent. So a profile is dumped at each entry to the
# scenario and only the last call is read: one start-up block among at least
# MIN_BLOCKS steady ones.
# Usage: tools/bench/instructions-per-sample.py build/bench/quorvel-bench [BM_name ...]
MIN_BLOCKS = 500
BLOCK = 512
bench = sys.argv[1]
names = sys.argv[2:] or ["BM_SixteenHeldNotes","BM_MonoSixteenthLine","BM_WorstCase","BM_Arpeggio","BM_FactorySequence","BM_IdleWithEffects","BM_IdleAfterAChord"]

def count(b, min_time):
    out = os.path.join(tempfile.gettempdir(), f"quorvel-{b}.callgrind")
    for old in glob.glob(out + "*"):
        os.remove(old)
    subprocess.run(["valgrind","--tool=callgrind",f"--callgrind-out-file={out}",f"--dump-before=*{b}(*",
                    "--toggle-collect=quorvel::QuorvelProcessor::processBlock(*",
                    bench,f"--benchmark_filter=^{b}/48000$",f"--benchmark_min_time={min_time}"],
                   stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL,check=True)
    # The file without a part number is what ran after the last entry: the final call.
    ids = {}; calls = 0; total = 0; cfn = None
    for line in open(out):
        m = re.match(r'(c?fn)=\((\d+)\)(?: (.*))?', line)
        if m:
            if m.group(3): ids[m.group(2)] = m.group(3)
            if m.group(1) == 'cfn': cfn = ids.get(m.group(2), '')
            continue
        m = re.match(r'calls=(\d+)', line)
        if m and cfn and 'QuorvelProcessor::processBlock(' in cfn:
            calls += int(m.group(1)) * BLOCK
        m = re.match(r'summary: (\d+)', line) or re.match(r'totals: (\d+)', line)
        if m: total = int(m.group(1))
    return total, calls

for b in names:
    # Callgrind runs some fifty times slower; aim at 600 blocks and go longer if short.
    min_time = 15.0
    while True:
        total, calls = count(b, min_time)
        if calls // BLOCK >= MIN_BLOCKS:
            break
        min_time *= 1.3 * MIN_BLOCKS / max(calls // BLOCK, 1)
    print(f"{b}: {total / max(calls,1):.1f} Ir/sample over {calls} samples ({calls // BLOCK} blocks, one of them the start-up block)")
