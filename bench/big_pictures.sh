#!/usr/bin/env bash
# Big pictures through `tessaro-cli mosaic`, each figure against a baseline taken in the same run:
#  - peak resident memory (GNU time's maximum RSS) against the decoded picture's bytes, for a
#    whole-picture mosaic of a 24 MP PPM, a region of a 24 MP JPEG (quality 92) and, with --big,
#    a whole-picture mosaic of a 400 MP PNG;
#  - the whole-picture mosaic PPM -> PPM (24 MP) against `cp` of a file of the output's size
#    followed by `sync`, the two run in turns;
#  - the same mosaic with picture buffers on transparent huge pages (TESSARO_HUGE_PAGES=1)
#    against without (=0), in turns, median and 90th percentile, at 24 and 100 MP and, with
#    --big, at 400 MP.
# The pictures are photo-like (bench/photo_like.py, needs numpy), made in $TMPDIR (default /tmp)
# and removed at the end. --big needs about 4 GB of free disk and 4 GB of free memory.
#
# Usage: bench/big_pictures.sh [--cores all|2] [--big] [--runs N] [--cli PATH]
#   --cores 2   every command pinned to processors 0 and 1 (taskset -c 0,1); default: all
#   --runs N    runs per timed figure (default 9; at least 7 for the huge-page rows)
#   --cli PATH  the tessaro-cli to measure (default: build/bench, else build/release-tests,
#               else build/release)
# Output, one line per row:
#   ROW | <row name> | cores=<all|2> | now <value> | baseline <value> | ratio <x.xx> | goal <text>
set -euo pipefail
cd "$(dirname "$0")/.."

cores=all big=0 runs=9 cli=
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --big) big=1; shift ;;
    --runs) runs=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$cores" = all ] || [ "$cores" = 2 ] || { echo "--cores takes all or 2" >&2; exit 2; }
if [ -z "$cli" ]; then
  for c in build/bench/cli/tessaro-cli build/release-tests/cli/tessaro-cli build/release/cli/tessaro-cli; do
    [ -x "$c" ] && { cli=$c; break; }
  done
fi
[ -x "${cli:-}" ] || { echo "no tessaro-cli (build the bench or release preset, or give --cli)" >&2; exit 1; }
cli=$(realpath "$cli")
command -v cjpeg >/dev/null || { echo "cjpeg (libjpeg-turbo-progs) is needed" >&2; exit 1; }
/usr/bin/python3 -c 'import numpy' 2>/dev/null || { echo "numpy for /usr/bin/python3 is needed" >&2; exit 1; }

pin=()
[ "$cores" = 2 ] && pin=(taskset -c 0,1)
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-big-pictures.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "# $(date -u '+%F %T') UTC, load $(cut -d' ' -f1-3 /proc/loadavg), $cli, cores=$cores" >&2

picture() {  # picture W H NAME: a photo-like PPM in the work folder
  [ -f "$work/$3.ppm" ] || /usr/bin/python3 bench/photo_like.py "$1" "$2" "$work/$3.ppm"
}
ms() {  # wall time of a command in milliseconds (three decimals)
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  awk -v d=$((t1 - t0)) 'BEGIN {printf "%.3f\n", d / 1e6}'
}
peak() {  # maximum resident memory of a command, KiB
  local f="$work/time.txt"
  /usr/bin/time -o "$f" -f %M "$@" >/dev/null 2>&1
  tail -1 "$f"
}
stat_of() {  # median|p90|min of the numbers on standard input
  sort -g | awk -v s="$1" '{a[NR] = $1} END {
    if (s == "median") i = int((NR + 1) / 2); else if (s == "p90") { i = int(NR * 0.9 + 0.999); if (i > NR) i = NR } else i = 1
    print a[i] }'
}
row() {  # row NAME NOW BASELINE UNIT GOAL
  awk -v n="$1" -v a="$2" -v b="$3" -v u="$4" -v g="$5" -v c="$cores" \
    'BEGIN {printf "ROW | %s | cores=%s | now %.1f %s | baseline %.1f %s | ratio %.2f | goal %s\n", n, c, a, u, b, u, b ? a / b : 0, g}'
}
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# --- peak memory against the picture ---
picture 6000 4000 p24
picture_mib=$(awk 'BEGIN {printf "%.1f", 6000 * 4000 * 3 / 1048576}')
peaks() {  # the median of three peaks of a command, MiB
  local k
  k=$(for _ in 1 2 3; do peak "$@"; done | stat_of median)
  mib "$k"
}
p=$(peaks "${pin[@]}" "$cli" mosaic "$work/p24.ppm" "$work/out.ppm" --rect 0,0,6000,4000)
row "mosaic peak / picture PPM" "$p" "$picture_mib" MiB "≤ 1.2"
cjpeg -quality 92 "$work/p24.ppm" >"$work/p24.jpg"
p=$(peaks "${pin[@]}" "$cli" mosaic "$work/p24.jpg" "$work/out.jpg" --rect 1000,1000,3000,2500)
row "mosaic peak / picture JPEG region" "$p" "$picture_mib" MiB "≤ 1.2"
rm -f "$work/p24.jpg" "$work/out.jpg"
if [ "$big" = 1 ]; then
  picture 20000 20000 p400
  "$cli" convert "$work/p400.ppm" "$work/p400.png" >/dev/null
  rm -f "$work/p400.ppm"
  p=$(peaks "${pin[@]}" "$cli" mosaic "$work/p400.png" "$work/out.png" --rect 0,0,20000,20000)
  row "PNG 400 MP whole peak / picture" "$p" "$(awk 'BEGIN {printf "%.1f", 20000 * 20000 * 3 / 1048576}')" MiB "≤ 1.2"
  rm -f "$work/p400.png" "$work/out.png"
fi

# --- whole-picture PPM -> PPM against cp + sync ---
# The baseline runs through a shell; so does the command measured, for the same start costs.
sync
ours=() base=()
for _ in $(seq "$runs"); do
  ours+=("$(ms bash -c "${pin[*]} '$cli' mosaic '$work/p24.ppm' '$work/out.ppm' --rect 0,0,6000,4000")")
  rm -f "$work/copy.ppm"
  base+=("$(ms bash -c "${pin[*]} cp '$work/p24.ppm' '$work/copy.ppm' && sync")")
done
row "whole-picture PPM→PPM vs cp+sync" "$(printf '%s\n' "${ours[@]}" | stat_of median)" \
  "$(printf '%s\n' "${base[@]}" | stat_of median)" ms "≤ 1.5 (medians)"
rm -f "$work/copy.ppm"

# --- huge pages against none ---
huge() {  # huge W H LABEL: the picture is $work/hLABEL.ppm
  local on=() off=() i
  for i in $(seq "$(( runs < 7 ? 7 : runs ))"); do
    # In turns, each first every other time, so that neither always finds the other's freed memory.
    if [ $((i % 2)) = 1 ]; then
      on+=("$(TESSARO_HUGE_PAGES=1 ms "${pin[@]}" "$cli" mosaic "$work/h$3.ppm" "$work/out.ppm" --rect 0,0,"$1","$2")")
      off+=("$(TESSARO_HUGE_PAGES=0 ms "${pin[@]}" "$cli" mosaic "$work/h$3.ppm" "$work/out.ppm" --rect 0,0,"$1","$2")")
    else
      off+=("$(TESSARO_HUGE_PAGES=0 ms "${pin[@]}" "$cli" mosaic "$work/h$3.ppm" "$work/out.ppm" --rect 0,0,"$1","$2")")
      on+=("$(TESSARO_HUGE_PAGES=1 ms "${pin[@]}" "$cli" mosaic "$work/h$3.ppm" "$work/out.ppm" --rect 0,0,"$1","$2")")
    fi
  done
  for s in median p90; do
    row "huge pages $3 MP $s" "$(printf '%s\n' "${on[@]}" | stat_of $s)" "$(printf '%s\n' "${off[@]}" | stat_of $s)" ms \
      "kept only if ≤ 1.00 at every size, median and p90"
  done
  rm -f "$work/h$3.ppm" "$work/out.ppm"
}
mv "$work/p24.ppm" "$work/h24.ppm"
huge 6000 4000 24
picture 10000 10000 h100
huge 10000 10000 100
if [ "$big" = 1 ]; then
  picture 20000 20000 h400
  huge 20000 20000 400
fi
echo "# done, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
