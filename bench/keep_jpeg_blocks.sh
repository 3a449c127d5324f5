#!/usr/bin/env bash
# The block-keeping JPEG save as a whole command: `tessaro-cli mosaic --keep-jpeg-blocks` of one
# 600 x 400 region of a 24 MP (6000 x 4000) photo-like q95 4:2:0 JPEG, against, in the same run,
# the normal region save (the same command without the flag) and `jpegtran -copy all` of the
# same file. Wall time: median of the runs, the three commands taking turns; peak memory
# (maximum resident set, /usr/bin/time) of the same runs, with the picture's size for scale.
# The block-keeping command must keep the blocks (no note) and its file decode cleanly (djpeg);
# that its bytes are those of the block-keeping save of the whole decode is the tests' part.
#
# Usage: bench/keep_jpeg_blocks.sh [--cores all|2] [--runs N] [--cli path/to/tessaro-cli]
#   --cores 2 pins every command to CPUs 0 and 1 (taskset -c 0,1). Default: all, 9 runs,
#   build/release/cli/tessaro-cli (else build/release-tests/..., build/bench/...).
# Prints one line per row:
#   ROW | <row name> | cores=<all|2> | now <value> | baseline <value> | ratio <x.xx> | goal <text>
set -euo pipefail
cd "$(dirname "$0")/.."

cores=all
runs=9
cli=
while [ $# -gt 0 ]; do
    case $1 in
        --cores) cores=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --cli) cli=$2; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
[ "$cores" = all ] || [ "$cores" = 2 ] || { echo "--cores takes all or 2" >&2; exit 2; }
if [ -z "$cli" ]; then
    for c in build/release/cli/tessaro-cli build/release-tests/cli/tessaro-cli build/bench/cli/tessaro-cli; do
        [ -x "$c" ] && { cli=$c; break; }
    done
fi
[ -x "${cli:-}" ] || { echo "no tessaro-cli (build the release preset first, or give --cli)" >&2; exit 1; }
command -v jpegtran >/dev/null || { echo "jpegtran is needed (libjpeg-turbo-progs)" >&2; exit 1; }
command -v cjpeg >/dev/null || { echo "cjpeg is needed (libjpeg-turbo-progs)" >&2; exit 1; }

dir=${TMPDIR:-/tmp}/tessaro-bench-keep-jpeg-blocks
mkdir -p "$dir"
photo=$dir/photo-6000x4000-q95.jpg
if [ ! -s "$photo" ]; then
    # Photo-like: smooth light, shapes with edges, fine texture and sensor noise.
    /usr/bin/python3 - "$dir/photo.ppm" <<'EOF'
import sys
import numpy as np
w, h = 6000, 4000
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
rng = np.random.default_rng(7)
noise = rng.normal(0, 3.0, (h, w)).astype(np.float32)
fx, fy = x / w, y / h
red = 110 + 100 * fx + 12 * np.sin(x / 23.0) * np.cos(y / 31.0)
green = 80 + 110 * fy + 10 * np.sin((x + y) / 17.0)
blue = 70 + 90 * (1 - fx) * fy + 8 * np.cos(x / 11.0)
dx, dy = x - 2700, y - 1700
face = dx * dx + dy * dy < 700 * 700
red = np.where(face, 210 - dx / 15.0, red)
green = np.where(face, 160 + dy / 25.0, green)
blue = np.where(face, 120 + ((x // 7 + y // 5) % 2) * 18, blue)
blue = blue + np.where((x // 400 + y // 300) % 5 == 0, 40, 0)
rgb = np.stack([red + noise, green + noise, blue + noise], axis=-1)
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(np.clip(rgb, 0, 255).astype(np.uint8).tobytes())
EOF
    cjpeg -quality 95 -outfile "$photo.tmp" "$dir/photo.ppm"
    mv "$photo.tmp" "$photo"
    rm -f "$dir/photo.ppm"
fi

pin=()
[ "$cores" = 2 ] && pin=(taskset -c 0,1)
region=(--rect 2410,1500,3010,1900)
out=$dir/out-$$.jpg
trap 'rm -f "$out" "$dir"/time-$$' EXIT

# One run: wall milliseconds and peak KiB, as "ms kib".
run() {
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$dir/time-$$" "${pin[@]}" "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    echo "$(( (t1 - t0) / 1000000 )) $(tail -n 1 "$dir/time-$$")"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

keep=() normal=() tran=()
run "$cli" mosaic "$photo" "$out" --keep-jpeg-blocks "${region[@]}" >/dev/null  # warm the caches
for _ in $(seq "$runs"); do
    keep+=("$(run "$cli" mosaic "$photo" "$out" --keep-jpeg-blocks "${region[@]}")")
    normal+=("$(run "$cli" mosaic "$photo" "$out" "${region[@]}")")
    tran+=("$(run jpegtran -copy all -outfile "$out" "$photo")")
done
"$cli" mosaic "$photo" "$out" --keep-jpeg-blocks "${region[@]}" 2>"$dir/time-$$"
[ -s "$dir/time-$$" ] && { echo "the blocks were not kept: $(cat "$dir/time-$$")" >&2; exit 1; }
djpeg -outfile /dev/null "$out" 2>"$dir/time-$$"
[ -s "$dir/time-$$" ] && { echo "the output does not decode cleanly: $(cat "$dir/time-$$")" >&2; exit 1; }

col() { local i=$1; shift; printf '%s\n' "$@" | awk -v i="$i" '{print $i}' | median; }
k=$(col 1 "${keep[@]}") n=$(col 1 "${normal[@]}") t=$(col 1 "${tran[@]}")
km=$(col 2 "${keep[@]}") nm=$(col 2 "${normal[@]}") tm=$(col 2 "${tran[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b ? a / b : 0}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
picture=$((6000 * 4000 * 3 / 1024))  # KiB of the decoded picture
echo "ROW | region JPEG with --keep-jpeg-blocks | cores=$cores | now $k ms | baseline $n ms | ratio $(ratio "$k" "$n") | goal <= 0.50 (baseline: the normal region save)"
echo "ROW | region JPEG with --keep-jpeg-blocks against jpegtran -copy all | cores=$cores | now $k ms | baseline $t ms | ratio $(ratio "$k" "$t") | goal below 1 (baseline: jpegtran -copy all of the file)"
echo "ROW | peak memory, region JPEG with --keep-jpeg-blocks | cores=$cores | now $(mib "$km") | baseline $(mib "$nm") | ratio $(ratio "$km" "$nm") | goal below 1 (baseline: peak of the normal region save)"
echo "peak memory per picture (72,000,000 bytes decoded): --keep-jpeg-blocks $(ratio "$km" "$picture"), normal save $(ratio "$nm" "$picture"), jpegtran -copy all $(mib "$tm") = $(ratio "$tm" "$picture")"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); runs: $runs; cli: $cli"
