#!/usr/bin/env bash
# The newcomer's first `scripts/run`: a fresh clone of this checkout, with the Debian packages
# present, from the command to the window's first paint (under a private Xvfb display, the window
# closing itself after that paint: TESSARO_QUIT_AFTER_FIRST_PAINT=1).
#
#   bench/first_run.sh [--cores all|2]
#
# Prints two rows:
#   the release build from clean (configure + build of the `release` preset) against the same tree
#   built with the benchmarks as well, as that preset did before (both in this run);
#   the whole first `scripts/run` (package check, configure, build, start, first paint) against
#   that release build alone.
# The face model in .deps/ (fetched by scripts/deps with npm) is linked from this checkout when it
# is there, so the network is not part of the figure. Needs git, Xvfb and the packages of
# scripts/deps. --cores 2 pins everything to processors 0 and 1 (taskset -c 0,1).
set -euo pipefail
cores=all
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=${2:?--cores all|2}; shift 2 ;;
    --cores=*) cores=${1#--cores=}; shift ;;
    *) echo "usage: bench/first_run.sh [--cores all|2]" >&2; exit 2 ;;
  esac
done
case "$cores" in
  all) pin=() ;;
  2) pin=(taskset -c 0,1) ;;
  *) echo "bench/first_run.sh: --cores all or 2" >&2; exit 2 ;;
esac
src=$(cd "$(dirname "$0")/.." && pwd)
command -v Xvfb >/dev/null || { echo "bench/first_run.sh: Xvfb is needed (scripts/deps --test)" >&2; exit 1; }

work=$(mktemp -d /tmp/tessaro-first-run-XXXXXX)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

git clone -q "$src" "$work/clone"
if [ -e "$src/.deps" ]; then ln -s "$(readlink -f "$src/.deps")" "$work/clone/.deps"; fi

# A display number nobody uses.
display=""
for n in $(seq 60 99); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "bench/first_run.sh: no free display between :60 and :99" >&2; exit 1; }
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# The first scripts/run, as a newcomer types it.
t0=$(now)
(cd "$work/clone" && DISPLAY=":$display" TESSARO_QUIT_AFTER_FIRST_PAINT=1 "${pin[@]}" scripts/run) \
  >"$work/run.log" 2>&1 || { tail -20 "$work/run.log" >&2; echo "bench/first_run.sh: scripts/run failed" >&2; exit 1; }
t1=$(now)
run_s=$(seconds "$t0" "$t1")
steps=$(grep -o '^\[[0-9]*/[0-9]*\]' "$work/run.log" | tail -1 | tr -d '[]' | cut -d/ -f2)
warnings=$(grep -c -i 'warning:' "$work/run.log" || true)

# The release build alone, from clean, in the same clone (packages checked already).
rm -rf "$work/clone/build/release"
t0=$(now)
(cd "$work/clone" && "${pin[@]}" cmake --preset release >/dev/null && "${pin[@]}" cmake --build --preset release) \
  >"$work/release.log" 2>&1
t1=$(now)
release_s=$(seconds "$t0" "$t1")

# Baseline: the same tree with the benchmarks built too, as the release preset did before.
t0=$(now)
(cd "$work/clone" && "${pin[@]}" cmake -S . -B build/with-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
   -DTESSARO_BUILD_TESTS=OFF -DTESSARO_BUILD_BENCH=ON >/dev/null && "${pin[@]}" cmake --build build/with-bench) \
  >"$work/bench.log" 2>&1
t1=$(now)
bench_s=$(seconds "$t0" "$t1")
bench_steps=$(grep -o '^\[[0-9]*/[0-9]*\]' "$work/bench.log" | tail -1 | tr -d '[]' | cut -d/ -f2)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "# load: $(cut -d' ' -f1-3 /proc/loadavg); first scripts/run: $steps build steps, $warnings warnings; with benchmarks: $bench_steps steps"
echo "ROW | release build from clean | cores=$cores | now $release_s s | baseline $bench_s s | ratio $(ratio "$release_s" "$bench_s") | goal <= 35 s wall on all cores, no warnings"
echo "ROW | first scripts/run to the first paint | cores=$cores | now $run_s s | baseline $release_s s | ratio $(ratio "$run_s" "$release_s") | goal <= 35 s wall on all cores"
