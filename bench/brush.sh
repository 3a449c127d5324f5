#!/usr/bin/env bash
# The brush's mouse moves in both directions of a stroke: bench/brush.sh [--cores all|2] [--runs N] [exe]
# Runs tessaro_bench_brush (6000 x 4000 picture, 3000 moves; see bench/bench_brush.cpp) N times
# (default 3) and prints, per stroke, the median over the runs of the 99th percentile of a move's
# wall time (segment step plus drawing what it changed). Each row's baseline is the same stroke
# run the other way in the same run:
# ratio 1.00 means both directions cost the same; the goal is the absolute budget of a move.
# --cores 2 pins the whole run to processors 0 and 1 (taskset -c 0,1).
# Build first: cmake --preset bench && cmake --build --preset bench -j 4 --target tessaro_bench_brush
set -euo pipefail
cd "$(dirname "$0")/.."
cores=all
runs=3
exe=build/bench/bench/tessaro_bench_brush
while [ $# -gt 0 ]; do
    case "$1" in
        --cores) cores=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        *) exe=$1; shift ;;
    esac
done
[ -x "$exe" ] || { echo "no executable at $exe (build the bench preset first)" >&2; exit 1; }
case "$cores" in
    all) pin=() ;;
    2) pin=(taskset -c 0,1) ;;
    *) echo "--cores takes all or 2" >&2; exit 1 ;;
esac

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for i in $(seq "$runs"); do
    "${pin[@]}" "$exe" --benchmark_filter='BM_BrushStroke/.*irreversible:0' --benchmark_format=json \
        >"$out/run$i.json" 2>/dev/null
done

python3 - "$cores" "$out"/run*.json <<'EOF'
import json, statistics, sys

cores, files = sys.argv[1], sys.argv[2:]
names = {0: "left-to-right", 1: "right-to-left", 2: "top-to-bottom", 3: "bottom-to-top"}
p99 = {}  # (dir, pen, cell) -> wall p99 of each run
for f in files:
    for b in json.load(open(f))["benchmarks"]:
        args = dict(kv.split(":") for kv in b["name"].split("/")[1:] if ":" in kv)
        key = (int(args["dir"]), int(args["pen"]), int(args["cell"]))
        p99.setdefault(key, []).append(b["move_wall_p99_ms"])
for (d, pen, cell), values in sorted(p99.items(), key=lambda kv: (kv[0][1] != 90 or kv[0][2] != 60, -kv[0][2], kv[0][1], kv[0][0])):
    other = p99.get((d ^ 1, pen, cell))
    if not other:
        continue
    now, base = statistics.median(values), statistics.median(other)
    label = names[d] + ("" if (pen, cell) == (90, 60) else f", pen {pen}, cell {cell}")
    print(f"ROW | brush move p99 {label} | cores={cores} | now {now:.2f} ms | baseline {base:.2f} ms "
          f"| ratio {now / base if base else 0:.2f} | goal < 4 ms")
EOF
