#!/usr/bin/env python3
import os, re, subprocess, sys, tempfile
# Instructions per output sample for each benchmark scenario, counted by callgrind:
# repeatable on a shared machine where wall-clock figures are not. Counts the voices
# and the effects (not the block set-up or the start-up reset, which a short run
# would otherwise spread over too few samples).
# Usage: tools/bench/instructions-per-sample.py build/bench/quorvel-bench [BM_name ...]
bench = sys.argv[1]
names = sys.argv[2:] or ["BM_SixteenHeldNotes","BM_MonoSixteenthLine","BM_WorstCase","BM_Arpeggio","BM_FactorySequence","BM_IdleWithEffects"]
for b in names:
    out = os.path.join(tempfile.gettempdir(), f"quorvel-{b}.callgrind")
    subprocess.run(["valgrind","--tool=callgrind",f"--callgrind-out-file={out}","--toggle-collect=quorvel::SynthEngine::renderVoices*","--toggle-collect=quorvel::EffectsRack::process(*",bench,f"--benchmark_filter=^{b}$","--benchmark_min_time=0.2"],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL)
    ids = {}; calls = 0; total = 0; cfn = None
    for line in open(out):
        m = re.match(r'(c?fn)=\((\d+)\)(?: (.*))?', line)
        if m:
            if m.group(3): ids[m.group(2)] = m.group(3)
            if m.group(1) == 'cfn': cfn = ids.get(m.group(2), '')
            continue
        m = re.match(r'calls=(\d+)', line)
        if m and cfn and 'SynthEngine::renderVoices' in cfn:
            calls += int(m.group(1))
        m = re.match(r'summary: (\d+)', line) or re.match(r'totals: (\d+)', line)
        if m: total = int(m.group(1))
    print(f"{b}: {total // max(calls,1)} Ir/sample over {calls} samples")
