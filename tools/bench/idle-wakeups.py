#!/usr/bin/env python3
"""How often a host process holding idle plug-ins wakes, and the CPU it uses.

Runs build/bench/quorvel-idle-lv2-host (lilv) for each LV2 and
build/bench/quorvel-idle-host (JUCE's hosting classes) for the VST3, with 1
and then 10 instances, waits until they are loaded and settled, then counts
for SECONDS the
context switches of all its threads (voluntary + involuntary, from
/proc/PID/task/*/status) and its CPU time (utime + stime from /proc/PID/stat,
and the exact run time from /proc/PID/task/*/schedstat). A thread that ends
inside the window is lost from the count, one that starts is counted whole.

Usage: idle-wakeups.py BUILD_DIR [--seconds S] [--blocks] [--cpu N] [--threads]
"""

import argparse
import os
import subprocess
import sys
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def peers():
    return [
        ("synthv1", "lv2", "http://synthv1.sourceforge.net/lv2"),
        ("Calf Monosynth", "lv2", "http://calf.sourceforge.net/plugins/Monosynth"),
    ]


def quorvel_uri(lv2_bundle):
    subject = None
    with open(os.path.join(lv2_bundle, "manifest.ttl")) as f:
        for line in f:
            line = line.strip()
            if line.startswith("<") and line.endswith(">"):
                subject = line[1:-1]
            elif line.startswith("a lv2:Plugin") and subject:
                return subject
    sys.exit("idle-wakeups: no plug-in URI in " + lv2_bundle)


def snapshot(pid):
    tasks = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                run_ns = int(f.read().split()[0])
        except FileNotFoundError:
            continue
        switches = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
        tasks[tid] = (fields["Name"].strip(), switches, run_ns)
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read().rsplit(")", 1)[1].split()
    ticks = int(stat[11]) + int(stat[12])  # utime, stime
    return tasks, ticks


def measure(build, kind, target, count, seconds, blocks, cpu, lv2_bundle):
    if kind == "lv2":
        host = [os.path.join(build, "bench", "quorvel-idle-lv2-host"), target, str(count), "--bundle", lv2_bundle]
    else:
        host = [os.path.join(build, "bench", "quorvel-idle-host"), "vst3", target, str(count)]
    command = ["taskset", "-c", str(cpu)] + host
    if blocks:
        command.append("--blocks")
    env = dict(os.environ)
    # No editor is opened, so no display is needed; synthv1 starts Qt, which
    # then draws nowhere.
    env.pop("DISPLAY", None)
    env["QT_QPA_PLATFORM"] = "offscreen"
    log = open(os.devnull, "w") if not os.environ.get("IDLE_WAKEUPS_VERBOSE") else None
    proc = subprocess.Popen(
        command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env, text=True
    )
    try:
        # Some plug-ins talk on standard output while they load.
        for line in proc.stdout:
            if line.strip() == "ready":
                break
        else:
            proc.wait()
            sys.exit(f"idle-wakeups: {target} x{count} did not load")
        time.sleep(1.0)  # loading's own work settles
        before, ticks0 = snapshot(proc.pid)
        start = time.monotonic()
        time.sleep(seconds)
        after, ticks1 = snapshot(proc.pid)
        wall = time.monotonic() - start
    finally:
        proc.stdin.close()
        proc.wait()
    per_thread = {}
    for tid, (name, switches, run_ns) in after.items():
        s0, r0 = before.get(tid, (name, 0, 0))[1:]
        per_thread[tid] = (name, (switches - s0) / wall, (run_ns - r0) / 1e9 / wall)
    wakes = sum(v[1] for v in per_thread.values())
    cpu_ticks = (ticks1 - ticks0) / CLK_TCK / wall * 100.0
    cpu_run = sum(v[2] for v in per_thread.values()) * 100.0
    return wakes, cpu_ticks, cpu_run, len(after), per_thread


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--blocks", action="store_true", help="run silent blocks at 48 kHz / 512")
    parser.add_argument("--cpu", type=int, default=12)
    parser.add_argument("--threads", action="store_true", help="list the threads that woke")
    parser.add_argument("--config", default="Release")
    args = parser.parse_args()

    artefacts = os.path.join(args.build, "Source", "Quorvel_artefacts", args.config)
    lv2_bundle = os.path.join(artefacts, "LV2", "Quorvel.lv2")
    vst3_bundle = os.path.join(artefacts, "VST3", "Quorvel.vst3")
    cases = [("Quorvel", "lv2", quorvel_uri(lv2_bundle)), ("Quorvel", "vst3", vst3_bundle)] + peers()
    cases.append(("(lilv host alone)", "lv2", "-"))

    mode = "silent 512-frame blocks at 48 kHz" if args.blocks else "no audio"
    print(f"{args.seconds:g} s per run, {mode}, pinned to CPU {args.cpu}, no editor\n")
    print("| Plug-in | Format | Instances | Threads | Wake-ups/s | CPU % (utime+stime) | CPU % (run time) |")
    print("|---|---|---|---|---|---|---|")
    for label, kind, target in cases:
        for count in (0,) if target == "-" else (1, 10):
            wakes, cpu_ticks, cpu_run, threads, per_thread = measure(
                args.build, kind, target, count, args.seconds, args.blocks, args.cpu, lv2_bundle
            )
            print(
                f"| {label} | {kind.upper()} | {count} | {threads} | {wakes:.1f} | {cpu_ticks:.2f} | {cpu_run:.3f} |",
                flush=True,
            )
            if args.threads:
                for name, w, r in sorted(per_thread.values(), key=lambda v: -v[1]):
                    if w >= 0.05:
                        print(f"|   {name} | | | | {w:.1f} | | {r * 100:.3f} |")


if __name__ == "__main__":
    main()
