#!/usr/bin/env bash
# The table of limits: every row measured against its baseline in the same run, printed as
#   ROW | <row name> | cores=<all|2> | now <value unit> | baseline <value unit> | ratio <x.xx> | goal <text>
#
# Usage: bench/limits.sh [--cores all|2|both] [--quick]
#   --cores all   (default) on the processors this shell may use; 2: pinned with taskset -c 0,1;
#                 both: all, then 2.
#   --quick       fewer runs (for a check of the script, not for figures).
# Builds nothing: it runs the bench build (build/bench, or $TESSARO_BENCH_BUILD), made with
#   cmake --preset bench && cmake --build --preset bench
# and makes its test pictures in a temporary folder (the 12 MP text photo needs ImageMagick,
# qrencode, zint and the Noto CJK font, as tests/detect/make_fixtures.py does).
#
# Its own rows:
#   tessaro-cli --help          time and peak; baselines: tessaro_finder_libs_only (a program that
#                               links only OpenCV, Tesseract and zxing-cpp, as the command-line
#                               tool once did) and /bin/true.
#   mosaic pays for detection   a mosaic without --auto (640 x 480 PPM, one rectangle): time, CPU
#                               time and peak; baseline: the same command with the detection
#                               libraries the helper links loaded into it (LD_PRELOAD), which is
#                               what every mosaic paid while tessaro-cli linked them. Paying
#                               nothing means now stays below the baseline by all of their cost:
#                               the "saved" figure in the goal is baseline − now.
#   text + numbers on 2 cores   tessaro-cli detect --find text,numbers on a 12 MP text photo under
#                               taskset -c 0,1 (on every --cores); baseline: the same with
#                               TESSARO_DETECT_THREADS=2. Time, CPU time, and peak as the sum of
#                               the peaks of the command and its helper processes.
# Then the rows of the other scripts of the table, each run with --cores when it is there:
#   bench/keep_jpeg_blocks.sh, bench/big_pictures.sh, bench/brush.sh, bench/preview_click.sh
# (TESSARO_BENCH_QUICK=1 is set for them with --quick). `uptime` is printed at start and end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSARO_BENCH_BUILD:-$root/build/bench}
cores=all
quick=0
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=${2:-}; shift 2 || { echo "--cores needs all, 2 or both" >&2; exit 2; } ;;
    --cores=*) cores=${1#--cores=}; shift ;;
    --quick) quick=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see $0 --help)" >&2; exit 2 ;;
  esac
done
case $cores in all) passes=(all) ;; 2) passes=(2) ;; both) passes=(all 2) ;;
  *) echo "--cores takes all, 2 or both, not '$cores'" >&2; exit 2 ;; esac

measure=$build/bench/tessaro_measure_run
cli=$build/cli/tessaro-cli
libs_only=$build/bench/tessaro_finder_libs_only
helper=$build/lib/tessaro/tessaro-finder
for f in "$measure" "$cli"; do
  [ -x "$f" ] || { echo "no $f: build the bench preset first (cmake --preset bench && cmake --build --preset bench)" >&2; exit 1; }
done
command -v taskset >/dev/null || { echo "taskset is missing (util-linux)" >&2; exit 1; }

work=$(mktemp -d /tmp/tessaro-limits-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "# uptime at start: $(uptime)"
echo "# build: $build; processors usable: $(nproc); passes: ${passes[*]}; quick: $quick"

if [ "$quick" = 1 ]; then help_runs=7 mosaic_runs=5 text_runs=1; else help_runs=41 mosaic_runs=21 text_runs=5; fi

# --- helpers -----------------------------------------------------------------------------------
# field NAME LINE: the value of NAME=... in a line of tessaro_measure_run.
field() { echo "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
ms() { awk -v m="$1" 'BEGIN { if (m >= 1000) printf "%.2f s", m / 1000; else printf "%.1f ms", m }'; }
row() {  # row NAME CORES NOW BASELINE RATIO GOAL
  echo "ROW | $1 | cores=$2 | now $3 | baseline $4 | ratio $5 | goal $6"
}
# pin CORES: the command prefix of a pass.
pin() { if [ "$1" = 2 ]; then echo "taskset -c 0,1"; fi; }
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR) print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

# --- pictures ----------------------------------------------------------------------------------
# 640 x 480 binary PPM with smooth colours and some noise (no tool needed).
/usr/bin/python3 - "$work/small.ppm" <<'EOF'
import random, sys
w, h = 640, 480
rnd = random.Random(7)
rows = bytearray()
for y in range(h):
    for x in range(w):
        n = rnd.randrange(24)
        rows += bytes(((x * 255 // w + n) & 255, (y * 255 // h + n) & 255, ((x + y) * 255 // (w + h) + n) & 255))
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rows))
EOF
text_photo=""
if command -v convert >/dev/null && command -v qrencode >/dev/null && command -v zint >/dev/null &&
   python3 "$root/tests/detect/make_fixtures.py" "$work/fixtures" >/dev/null 2>&1; then
  convert "$work/fixtures/text_a.png" "$work/fixtures/text_b.png" +append -resize '4000x3000!' -quality 90 \
    "$work/text_12mp.jpg" && text_photo=$work/text_12mp.jpg
fi
[ -n "$text_photo" ] || echo "# no 12 MP text photo (ImageMagick, qrencode, zint or the fonts are missing): its rows are left out"

# The detection libraries the helper links, for the mosaic's baseline.
preload=""
if [ -x "$helper" ]; then
  for name in $(readelf -d "$helper" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' |
                grep -E '^lib(opencv_|tesseract|lept|ZXing)'); do
    path=$(ldd "$helper" | awk -v n="$name" '$1 == n && $3 ~ /^\// { print $3; exit }')
    [ -n "$path" ] && preload="$preload${preload:+:}$path"
  done
fi

# --- own rows ----------------------------------------------------------------------------------
own_rows() {
  local c=$1 p now base b2
  p=$(pin "$c")
  # tessaro-cli --help
  now=$($p "$measure" -n "$help_runs" -w 3 -- "$cli" --help)
  b2=$($p "$measure" -n "$help_runs" -w 3 -- /bin/true)
  if [ -x "$libs_only" ]; then
    base=$($p "$measure" -n "$help_runs" -w 3 -- "$libs_only")
    row "tessaro-cli --help, time (vs a program linking only OpenCV, Tesseract, ZXing)" "$c" \
      "$(ms "$(field ms "$now")")" "$(ms "$(field ms "$base")")" "$(ratio "$(field ms "$now")" "$(field ms "$base")")" "<= 8 ms"
    row "tessaro-cli --help, peak (vs a program linking only OpenCV, Tesseract, ZXing)" "$c" \
      "$(mib "$(field peak_kib "$now")")" "$(mib "$(field peak_kib "$base")")" \
      "$(ratio "$(field peak_kib "$now")" "$(field peak_kib "$base")")" "<= 8 MiB"
  else
    echo "# no $libs_only (the build found no OpenCV, Tesseract or zxing-cpp): its rows are left out"
  fi
  row "tessaro-cli --help, time (vs /bin/true)" "$c" "$(ms "$(field ms "$now")")" "$(ms "$(field ms "$b2")")" \
    "$(ratio "$(field ms "$now")" "$(field ms "$b2")")" "<= 8 ms"
  row "tessaro-cli --help, peak (vs /bin/true)" "$c" "$(mib "$(field peak_kib "$now")")" "$(mib "$(field peak_kib "$b2")")" \
    "$(ratio "$(field peak_kib "$now")" "$(field peak_kib "$b2")")" "<= 8 MiB"

  # mosaic pays for detection
  local cmd=("$cli" mosaic "$work/small.ppm" "$work/out.ppm" --rect 100,100,400,300)
  if [ -n "$preload" ]; then
    now=$($p "$measure" -n "$mosaic_runs" -w 2 -- "${cmd[@]}")
    base=$($p "$measure" -n "$mosaic_runs" -w 2 -e "LD_PRELOAD=$preload" -- "${cmd[@]}")
    local k saved
    for k in ms cpu_ms peak_kib; do
      case $k in
        ms) saved=$(ms "$(awk -v a="$(field ms "$base")" -v b="$(field ms "$now")" 'BEGIN { print a - b }')")
            row "mosaic pays for detection, time (vs the same with the detection libraries loaded)" "$c" \
              "$(ms "$(field ms "$now")")" "$(ms "$(field ms "$base")")" "$(ratio "$(field ms "$now")" "$(field ms "$base")")" \
              "pays nothing for detection: below the baseline by the libraries' whole cost (saved $saved)" ;;
        cpu_ms) saved=$(ms "$(awk -v a="$(field cpu_ms "$base")" -v b="$(field cpu_ms "$now")" 'BEGIN { print a - b }')")
            row "mosaic pays for detection, CPU time (vs the same with the detection libraries loaded)" "$c" \
              "$(ms "$(field cpu_ms "$now")")" "$(ms "$(field cpu_ms "$base")")" \
              "$(ratio "$(field cpu_ms "$now")" "$(field cpu_ms "$base")")" \
              "pays nothing for detection: below the baseline by the libraries' whole cost (saved $saved)" ;;
        peak_kib) saved=$(mib "$(awk -v a="$(field peak_kib "$base")" -v b="$(field peak_kib "$now")" 'BEGIN { print a - b }')")
            row "mosaic pays for detection, peak (vs the same with the detection libraries loaded)" "$c" \
              "$(mib "$(field peak_kib "$now")")" "$(mib "$(field peak_kib "$base")")" \
              "$(ratio "$(field peak_kib "$now")" "$(field peak_kib "$base")")" \
              "pays nothing for detection: below the baseline by the libraries' whole cost (saved $saved)" ;;
      esac
    done
  else
    echo "# the helper links no detection library: no baseline for the mosaic rows"
  fi
}

# text + numbers on 2 cores: both runs pinned; the two commands alternate so that a change of
# the machine's load falls on both.
text_rows() {
  [ -n "$text_photo" ] || return 0
  local cmd=("$cli" detect "$text_photo" --find text,numbers) i a b
  local nt=() nk=() nc=() bt=() bk=() bc=()
  taskset -c 0,1 "$measure" -n 1 -w 0 -t -- "${cmd[@]}" >/dev/null  # file cache, language data
  for i in $(seq "$text_runs"); do
    a=$(taskset -c 0,1 "$measure" -n 1 -w 0 -t -u TESSARO_DETECT_THREADS -- "${cmd[@]}")
    b=$(taskset -c 0,1 "$measure" -n 1 -w 0 -t -e TESSARO_DETECT_THREADS=2 -- "${cmd[@]}")
    nt+=("$(field ms "$a")") nk+=("$(field tree_kib "$a")") nc+=("$(field cpu_ms "$a")")
    bt+=("$(field ms "$b")") bk+=("$(field tree_kib "$b")") bc+=("$(field cpu_ms "$b")")
  done
  local mnt mnk mnc mbt mbk mbc
  mnt=$(printf '%s\n' "${nt[@]}" | median) mnk=$(printf '%s\n' "${nk[@]}" | median) mnc=$(printf '%s\n' "${nc[@]}" | median)
  mbt=$(printf '%s\n' "${bt[@]}" | median) mbk=$(printf '%s\n' "${bk[@]}" | median) mbc=$(printf '%s\n' "${bc[@]}" | median)
  row "text + numbers on 2 cores (taskset), time (vs TESSARO_DETECT_THREADS=2)" 2 "$(ms "$mnt")" "$(ms "$mbt")" \
    "$(ratio "$mnt" "$mbt")" "thread counts from the CPUs the process may use: ratio <= 1.05"
  row "text + numbers on 2 cores (taskset), CPU time of the process tree (vs TESSARO_DETECT_THREADS=2)" 2 "$(ms "$mnc")" \
    "$(ms "$mbc")" "$(ratio "$mnc" "$mbc")" "thread counts from the CPUs the process may use: ratio <= 1.05"
  row "text + numbers on 2 cores (taskset), peak of the process tree (vs TESSARO_DETECT_THREADS=2)" 2 "$(mib "$mnk")" \
    "$(mib "$mbk")" "$(ratio "$mnk" "$mbk")" "thread counts from the CPUs the process may use: ratio <= 1.05"
}

# Another script's rows: only its ROW lines reach the output; its whole output is kept in the
# temporary folder and its last lines shown when it fails.
other_rows() {
  local script=$1 c=$2 log rc=0
  if [ ! -x "$root/bench/$script" ]; then
    echo "# bench/$script is not there: its rows are missing"
    return 0
  fi
  log=$work/$script.$c.log
  (cd "$root" && TESSARO_BENCH_QUICK=$quick TESSARO_BENCH_BUILD=$build "bench/$script" --cores "$c") >"$log" 2>&1 || rc=$?
  grep '^ROW |' "$log" || echo "# bench/$script --cores $c printed no ROW line"
  if [ "$rc" != 0 ]; then
    echo "# bench/$script --cores $c failed (exit $rc); its last lines:"
    tail -5 "$log" | sed 's/^/#   /'
  fi
}

for c in "${passes[@]}"; do
  own_rows "$c"
done
text_rows
for c in "${passes[@]}"; do
  for script in keep_jpeg_blocks.sh big_pictures.sh brush.sh preview_click.sh; do other_rows "$script" "$c"; done
done
echo "# uptime at end: $(uptime)"
