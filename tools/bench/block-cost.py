#!/usr/bin/env python3
import glob, os, re, subprocess, sys, tempfile
# The fixed cost of a block, counted by callgrind: instructions of blocks in
# which nothing changed, for the processor's processBlock, the LV2 run() and
# the VST3 process(), silent and with one held note. quorvel-block-bench counts
# only its blocks and dumps each block length apart; a straight line through
# instructions per block against length gives the fixed cost (its intercept)
# and the cost per sample (its slope).
# Usage: tools/bench/block-cost.py build/bench/quorvel-block-bench [processor lv2 vst3]
bench = sys.argv[1]
targets = sys.argv[2:] or ["processor", "lv2", "vst3"]
core = os.environ.get("BENCH_CORE")

def counts(target):
    out = os.path.join(tempfile.gettempdir(), f"quorvel-block-{target}.callgrind")
    for old in glob.glob(out + "*"):
        os.remove(old)
    cmd = ["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={out}", bench, target]
    if core:
        cmd = ["taskset", "-c", core] + cmd
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    found = {}
    for name in glob.glob(out + "*"):
        label = total = None
        for line in open(name):
            m = re.match(r"desc: Trigger: Client Request: (.*)", line)
            if m: label = m.group(1).split()
            m = re.match(r"(?:summary|totals): (\d+)", line)
            if m: total = int(m.group(1))
        if label and total is not None:
            _, scenario, size, blocks = label
            found[(scenario, int(size))] = total / int(blocks)
    return found

def fit(points):
    n = len(points); sx = sum(x for x, _ in points); sy = sum(y for _, y in points)
    sxx = sum(x * x for x, _ in points); sxy = sum(x * y for x, y in points)
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
    return (sy - slope * sx) / n, slope

print("| target | scenario | Ir/block at 16 | at 64 | at 256 | fixed Ir/block | Ir/sample |")
print("|---|---|---|---|---|---|---|")
for t in targets:
    c = counts(t)
    for scenario in ("idle", "note"):
        sizes = sorted(s for sc, s in c if sc == scenario)
        fixed, slope = fit([(s, c[(scenario, s)]) for s in sizes])
        cells = " | ".join(f"{c[(scenario, s)]:,.0f}" for s in sizes)
        print(f"| {t} | {scenario} | {cells} | {fixed:,.0f} | {slope:.1f} |", flush=True)
