#!/usr/bin/env python3
"""Time and peak memory of the proposals of what to hide, per kind, on a 12 MP photo, as ratios to
the decode of the same JPEG measured in the same run.

usage: bench/detect_per_kind.py [BUILD_DIR] [--cores N] [--runs N] [--photo FILE]
(BUILD_DIR: build/bench by default; another build tree, an older one say, is measured the same way)

Runs `tessaro-cli detect --find KIND` (the search in its helper processes, as users get it) pinned
to N cores (default 6, or all there are), and libjpeg-turbo's `djpeg` of the photo as the decode
(the best of the runs; the program's own JPEG decode is as fast). Peak memory is
the largest sum of the resident sizes of the command and all its helper processes, sampled every
5 ms. Without --photo, the photo is made from tests/detect/fixtures/photo_*.jpg (real photos)
stretched to 4000 x 3000 with a camera's grain, JPEG quality 92.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KINDS = ["faces", "numbers", "codes", "plates", "text", "faces,numbers,codes", "faces,numbers,codes,plates"]


def tree_rss(pid):
    """Resident bytes of pid and its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/statm") as f:
                total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except OSError:
            pass
    return total


def measure(cmd):
    """(seconds, peak bytes of the process tree)."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, tree_rss(proc.pid))
        time.sleep(0.005)
    elapsed = time.perf_counter() - t0
    if proc.returncode == 2:
        return None, None  # a kind this build does not know
    if proc.returncode not in (0, 4):
        raise SystemExit(f"{' '.join(cmd)}: exit {proc.returncode}")
    return elapsed, peak


def main():
    args = sys.argv[1:]
    build = os.path.join(ROOT, "build", "bench")
    cores = min(6, len(os.sched_getaffinity(0)))
    runs, photo = 3, None
    while args:
        a = args.pop(0)
        if a == "--cores":
            cores = int(args.pop(0))
        elif a == "--runs":
            runs = int(args.pop(0))
        elif a == "--photo":
            photo = args.pop(0)
        else:
            build = a
    cli = os.path.join(build, "cli", "tessaro-cli")
    pin = ["taskset", "-c", ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:cores])]
    with tempfile.TemporaryDirectory() as tmp:
        if not photo:
            photo = os.path.join(tmp, "photo_12mp.jpg")
            fixtures = os.path.join(ROOT, "tests", "detect", "fixtures")
            parts = sorted(os.path.join(fixtures, f) for f in os.listdir(fixtures) if f.startswith("photo_"))
            subprocess.run(["convert", *parts[:4], "-resize", "1000x1500!", "+append", "-resize", "4000x3000!",
                            "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92", photo], check=True)
        djpeg = pin + ["djpeg", "-outfile", "/dev/null", photo]
        decode = min(measure(djpeg)[0] for _ in range(runs))
        with open("/proc/loadavg") as f:
            load = f.read().split()[0]
        print(f"photo {photo}, {cores} cores, load average {load} at start")
        print(f"decode (djpeg) {decode * 1000:.0f} ms\n")
        print("| kinds | time (median of %d) | × decode | peak memory, all processes |" % runs)
        print("|---|---|---|---|")
        for kind in KINDS:
            times, peaks = [], []
            for _ in range(runs):
                t, p = measure(pin + [cli, "detect", photo, "--find", kind])
                times.append(t)
                peaks.append(p)
            if times[0] is None:
                print(f"| {kind} | – | – | – |")
                continue
            t = statistics.median(times)
            print(f"| {kind} | {t * 1000:.0f} ms | {t / decode:.1f} | {max(peaks) / 2**20:.0f} MiB |")
        with open("/proc/loadavg") as f:
            print(f"\nload average {f.read().split()[0]} at the end")


if __name__ == "__main__":
    main()
