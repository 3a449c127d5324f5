#!/usr/bin/env python3
"""Recall and false alarms of `tessaro-cli detect --find codes` on the pictures of make_codes.py,
for one or more builds side by side (scored as bench/detect_quality.cpp scores codes: a code is
found when the proposed regions cover at least 99 % of its box; a false alarm is a region that
touches no code).

usage: score_codes.py DIR CLI [CLI ...] [--jobs N] [--misses]

Prints a table per build, and per family; a build that crashes or hangs (60 s) on a picture
counts the picture's codes as missed and the picture as failed.
"""
import os
import subprocess
import sys
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor


def read_labels(d):
    by_file = defaultdict(list)
    for line in open(os.path.join(d, "labels.tsv"), encoding="utf-8"):
        parts = line.rstrip("\n").split("\t")
        if len(parts) < 3:
            continue
        x1, y1, x2, y2 = (int(v) for v in parts[2].split(","))
        by_file[parts[0]].append((parts[1], (x1, y1, x2, y2), parts[3] if len(parts) > 3 else ""))
    return by_file


def detect(cli, path):
    try:
        p = subprocess.run([cli, "detect", "--find", "codes", path], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None, "hang"
    if p.returncode != 0:
        return None, f"exit {p.returncode}"
    boxes = []
    for line in p.stdout.splitlines():
        kind, box, _ = line.split("\t")
        if kind == "code":
            boxes.append(tuple(int(v) for v in box.split(",")))
    return boxes, ""


def covered(label, boxes):
    x1, y1, x2, y2 = label
    area = (x2 - x1) * (y2 - y1)
    if area <= 0:
        return 0.0
    # Union of the boxes within the label, counted on a grid of the boxes' edges.
    xs = sorted({x1, x2} | {min(max(b[0], x1), x2) for b in boxes} | {min(max(b[2], x1), x2) for b in boxes})
    ys = sorted({y1, y2} | {min(max(b[1], y1), y2) for b in boxes} | {min(max(b[3], y1), y2) for b in boxes})
    inside = 0
    for i in range(len(xs) - 1):
        for j in range(len(ys) - 1):
            cx, cy = (xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2
            if any(b[0] <= cx < b[2] and b[1] <= cy < b[3] for b in boxes):
                inside += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j])
    return inside / area


def touches(b, l):
    return min(b[2], l[2]) > max(b[0], l[0]) and min(b[3], l[3]) > max(b[1], l[1])


def main():
    args = sys.argv[1:]
    jobs, misses = 4, "--misses" in args
    args = [a for a in args if a != "--misses"]
    if "--jobs" in args:
        i = args.index("--jobs")
        jobs = int(args[i + 1])
        del args[i:i + 2]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    d, clis = args[0], args[1:]
    labels = read_labels(d)
    files = sorted(labels)
    for cli in clis:
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            results = list(pool.map(lambda f: detect(cli, os.path.join(d, f)), files))
        n = found = proposals = false = failed = 0
        fam = defaultdict(lambda: [0, 0])
        for f, (boxes, err) in zip(files, results):
            codes = [l for l in labels[f] if l[0] == "code"]
            if boxes is None:
                failed += 1
                print(f"  {cli}: {f}: {err}", file=sys.stderr) if misses else None
                boxes = []
            for _, box, text in codes:
                family = text.split(":")[0]
                n += 1
                fam[family][0] += 1
                if covered(box, boxes) >= 0.99:
                    found += 1
                    fam[family][1] += 1
                elif misses:
                    print(f"  missed {f} {box} {text}", file=sys.stderr)
            for b in boxes:
                proposals += 1
                if not any(touches(b, box) for _, box, _ in codes):
                    false += 1
                    if misses:
                        print(f"  false {f} {b}", file=sys.stderr)
        print(f"## {cli}")
        print("| pictures | failed (crash/hang) | codes | found | recall | proposals | false alarms |")
        print("|---|---|---|---|---|---|---|")
        print(f"| {len(files)} | {failed} | {n} | {found} | {100.0 * found / max(1, n):.1f} % | {proposals} | {false} |")
        print("per family: " + ", ".join(f"{k} {v[1]}/{v[0]}" for k, v in sorted(fam.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
