#!/usr/bin/env bash
# The detection libraries (OpenCV, Tesseract with Leptonica, zxing-cpp, and TBB under OpenCV) are
# loaded only by the helper program lib/tessaro/tessaro-finder: neither tessaro nor tessaro-cli
# links them, and a mosaic without --auto, or the window's start, neither loads them nor starts the
# helper. Nor do they link the libraries of the codecs loaded on first use (lib/tessaro/*.so:
# cairo and libwmf, GDCM, libheif, LibRaw). Usage: check_links.sh BUILD_DIR
set -euo pipefail
build=$1
cli=$build/cli/tessaro-cli
window=$build/app/tessaro
helper=$build/lib/tessaro/tessaro-finder
finder_libs='lib(opencv_[a-z0-9_]*|tesseract|lept|leptonica|ZXing|tbb)\.so'
module_libs='lib(cairo|wmf-0\.2|wmflite-0\.2|gdcm[A-Za-z]*|heif|raw_r)\.so'
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$cli" ] || fail "no $cli"
command -v ldd >/dev/null 2>&1 || { echo "skipped: ldd is not installed"; exit 77; }
work=$(mktemp -d /tmp/tessaro-links-test-XXXXXX)
trap 'rm -rf "$work"' EXIT

# --- what the programs link, with everything their libraries link in turn ---
for exe in "$cli" "$window"; do
  [ -x "$exe" ] || continue
  found=$(ldd "$exe" | grep -E -o "$finder_libs[.0-9]*" | sort -u | tr '\n' ' ') || true
  [ -z "$found" ] || fail "$(basename "$exe") links detection libraries: $found"
  found=$(ldd "$exe" | grep -E -o "$module_libs[.0-9]*" | sort -u | tr '\n' ' ') || true
  [ -z "$found" ] || fail "$(basename "$exe") links the libraries of a codec module: $found"
done
# The same check finds them in the helper when the build has any finder library at all.
if [ -x "$helper" ] && grep -qE '^(TESSARO_OPENCV_CORE:FILEPATH=/|TESSERACT_FOUND:INTERNAL=1|ZXing_DIR:PATH=/)' \
     "$build/CMakeCache.txt" 2>/dev/null; then
  ldd "$helper" | grep -qE "$finder_libs" || fail "the check does not see the detection libraries in the helper either"
fi

# --- a mosaic without --auto: no helper, no detection library loaded ---
# The helper is replaced by a program that only leaves a mark that it was started.
printf '#!/bin/sh\necho started >>"%s/started"\nexit 1\n' "$work" >"$work/helper"
chmod +x "$work/helper"
printf 'P6\n4 2\n255\n' >"$work/in.ppm"
printf '\377\000\000\000\377\000\000\000\377\377\377\377\000\000\000\200\200\200\020\040\060\377\377\000' >>"$work/in.ppm"
TESSARO_FINDER=$work/helper LD_DEBUG=files "$cli" mosaic "$work/in.ppm" "$work/out.png" --factor 1 --rect 0,0,4,2 \
  2>"$work/ld.log" || fail "mosaic: $(grep -v 'file=\|^ *[0-9]*: *$' "$work/ld.log" | head -3)"
[ -s "$work/out.png" ] || fail "mosaic wrote nothing"
[ ! -e "$work/started" ] || fail "a mosaic without --auto started the helper"
if grep -E "file=[^ ]*$finder_libs" "$work/ld.log" | grep -q .; then
  fail "a mosaic without --auto loaded: $(grep -E -o "file=[^ ]*$finder_libs" "$work/ld.log" | sort -u | tr '\n' ' ')"
fi
# The same mark appears when the search is asked for (so that its absence above means something).
TESSARO_FINDER=$work/helper "$cli" mosaic "$work/in.ppm" "$work/out2.png" --factor 1 --auto codes >/dev/null 2>&1 || true
[ -e "$work/started" ] || fail "the mosaic with --auto did not start the program named by TESSARO_FINDER"
rm -f "$work/started"

# --- the window's start, up to its first paint ---
if [ -x "$window" ]; then
  TESSARO_FINDER=$work/helper QT_QPA_PLATFORM=offscreen TESSARO_QUIT_AFTER_FIRST_PAINT=1 LD_DEBUG=files \
    timeout 60 "$window" 2>"$work/ld-window.log" >/dev/null || fail "the window did not start and quit"
  [ ! -e "$work/started" ] || fail "the window's start started the helper"
  if grep -E "file=[^ ]*$finder_libs" "$work/ld-window.log" | grep -q .; then
    fail "the window's start loaded: $(grep -E -o "file=[^ ]*$finder_libs" "$work/ld-window.log" | sort -u | tr '\n' ' ')"
  fi
fi
echo "no detection library outside the helper"
