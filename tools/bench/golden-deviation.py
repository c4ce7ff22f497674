#!/usr/bin/env python3
# The largest sample difference of each golden render in DIR from its committed
# file (interleaved little-endian float32), for a change allowed within the
# golden tolerance (1e-4 a sample): shows how much of it the change uses.
# Usage: build/tests/golden/quorvel_golden --write /tmp/g && tools/bench/golden-deviation.py /tmp/g
import array, os, sys
new, old = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "tests/golden/data"
worst = 0.0
for name in sorted(os.listdir(old)):
    if not name.endswith(".f32"):
        continue
    a, b = array.array("f"), array.array("f")
    a.frombytes(open(os.path.join(old, name), "rb").read())
    b.frombytes(open(os.path.join(new, name), "rb").read())
    if len(a) != len(b):
        print(f"{name}: {len(b) // 2} frames, committed {len(a) // 2}")
        worst = float("inf")
        continue
    d = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
    worst = max(worst, d)
    print(f"{name:40s} {d:.3g}")
print(f"largest: {worst:.3g}")
