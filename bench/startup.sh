#!/usr/bin/env bash
# Start-up time of the whole program: from exec to the first paint of the empty window, under
# Xvfb, as wall time of the process (it quits itself after that paint). The baseline is the wall
# time of xdpyinfo against the same display in the same run: one X connection and round trips,
# what every client pays.
# Usage: bench/startup.sh [--cores all|2] [path/to/tessaro] [runs] [display]
#   --cores 2 pins the runs with taskset -c 0,1. Prints the median of both, then
#   ROW | window start-up to first paint (vs xdpyinfo) | cores=<all|2> | now … | baseline … | ratio … | goal < 400 ms
set -euo pipefail
cd "$(dirname "$0")/.."
cores=all
if [ "${1:-}" = "--cores" ]; then cores=${2:-}; shift 2; fi
case $cores in all) pin=() ;; 2) pin=(taskset -c 0,1) ;; *) echo "--cores takes all or 2" >&2; exit 2 ;; esac
exe=${1:-build/bench/app/tessaro}
runs=${2:-15}
disp=${3:-:57}
[ -x "$exe" ] || { echo "no executable at $exe (build the bench or release preset first)" >&2; exit 1; }

Xvfb "$disp" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo -display "$disp" >/dev/null 2>&1 && break; sleep 0.1; done

ms() { local t0 t1; t0=$(date +%s%N); timeout 20 "${pin[@]}" "$@" >/dev/null 2>&1 || true; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

export DISPLAY=$disp TESSARO_QUIT_AFTER_FIRST_PAINT=1
ms "$exe" >/dev/null  # warm the file cache
prog=$(for _ in $(seq "$runs"); do ms "$exe"; done | median)
base=$(for _ in $(seq "$runs"); do ms xdpyinfo -display "$disp"; done | median)
ratio=$(awk -v a="$prog" -v b="$base" 'BEGIN {printf "%.2f", b ? a / b : 0}')
echo "start-up to first paint: median ${prog} ms over ${runs} runs (target < 400 ms)"
echo "baseline xdpyinfo:       median ${base} ms; ratio $ratio"
echo "ROW | window start-up to first paint (vs xdpyinfo) | cores=$cores | now $prog ms | baseline $base ms | ratio $ratio | goal < 400 ms"
