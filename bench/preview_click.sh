#!/usr/bin/env bash
# The click on a 24 MP JPEG without a thumbnail in the open dialog (the preview it shows), against
# libjpeg-turbo's `djpeg -scale 1/8 -outfile /dev/null` of the same file, measured in turn in the
# same run; prints one ROW line for the photo and one for it saved progressive. The photos are made
# on the first run (in $TMPDIR/tessaro-bench-open).
#   bench/preview_click.sh [--cores all|2] [path/to/tessaro_bench_open]
# --cores 2 pins the run, djpeg included, to CPUs 0 and 1 (taskset -c 0,1).
set -euo pipefail
cd "$(dirname "$0")/.."
cores=all
exe=build/bench/bench/tessaro_bench_open
while [ $# -gt 0 ]; do
    case "$1" in
    --cores) cores=${2:?--cores takes all or 2}; shift 2 ;;
    *) exe=$1; shift ;;
    esac
done
[ -x "$exe" ] || { echo "no executable at $exe (cmake --preset bench && cmake --build --preset bench)" >&2; exit 1; }
command -v djpeg >/dev/null || { echo "djpeg is missing (apt-get install libjpeg-turbo-progs)" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen
case "$cores" in
all) exec "$exe" --preview-row all 2>/dev/null ;;
2) exec taskset -c 0,1 "$exe" --preview-row 2 2>/dev/null ;;
*) echo "--cores takes all or 2" >&2; exit 1 ;;
esac
