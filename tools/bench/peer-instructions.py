#!/usr/bin/env python3
import os, re, subprocess, sys, tempfile
# Instructions per frame of Quorvel and its peer in the rows of quorvel-peer-bench,
# counted by callgrind inside the plug-in's run() alone (the host's own forging and
# copying are left out: collection is on only inside quorvelPeerBenchRun), and the
# fixed cost of a block: the intercept of instructions per block against block size
# over the steady line at 512, 256, 64 and 16 samples, fitted by least squares.
# Usage: tools/bench/peer-instructions.py build/bench/quorvel-peer-bench BUNDLE [ROW ...]
# Run it pinned (taskset -c N) on a shared machine; the counts do not depend on load.
SECONDS = "2"
STEADY = {"1": 512, "1e256": 256, "1e64": 64, "1e16": 16}
bench, bundle = sys.argv[1], sys.argv[2]
rows = sys.argv[3:] or ["1", "1b", "1c", "1d", "1e256", "1e64", "1e16", "2", "3"]

def count(row, synth):
    out = os.path.join(tempfile.gettempdir(), f"quorvel-peer-{row}-{synth}.callgrind")
    run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                          "--toggle-collect=quorvelPeerBenchRun",
                          bench, "--callgrind", bundle, row, synth, SECONDS],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    m = re.search(r"counted (.+), row \S+: (\d+) frames in (\d+) blocks of (\d+)", run.stdout)
    total = next(int(l.split()[1]) for l in open(out) if l.startswith("totals:") or l.startswith("summary:"))
    os.remove(out)
    return m.group(1), total, int(m.group(2)), int(m.group(3)), int(m.group(4))

perBlock = {"quorvel": [], "peer": []}
print("| Row | Quorvel Ir/frame | Peer Ir/frame | Quorvel Ir/block | Peer Ir/block |")
print("|---|---|---|---|---|")
for row in rows:
    cells = {}
    for synth in ("quorvel", "peer"):
        name, total, frames, blocks, block = count(row, synth)
        cells[synth] = (name, total / frames, total / blocks)
        if row in STEADY:
            perBlock[synth].append((block, total / blocks))
    print(f"| {row} ({cells['peer'][0]}, {block}) | {cells['quorvel'][1]:.1f} | {cells['peer'][1]:.1f} "
          f"| {cells['quorvel'][2]:.0f} | {cells['peer'][2]:.0f} |", flush=True)

for synth, points in perBlock.items():
    if len(points) < 2:
        continue
    n = len(points)
    mx = sum(b for b, _ in points) / n
    my = sum(i for _, i in points) / n
    slope = sum((b - mx) * (i - my) for b, i in points) / sum((b - mx) ** 2 for b, _ in points)
    intercept = my - slope * mx
    worst = max(abs(i - (intercept + slope * b)) / i for b, i in points)
    print(f"{synth}: fixed cost {intercept:.0f} Ir per block, {slope:.1f} Ir per frame beyond it "
          f"(steady line at blocks {', '.join(str(b) for b, _ in sorted(points))}; "
          f"largest misfit {100 * worst:.1f} %)")
