#!/usr/bin/env bash
# Before/after check for changes that are only about speed: converts a few pictures (colour,
# colour with transparency, black and white, an odd width) to every listed format with two
# builds of tessaro-cli and compares the files byte for byte.
# Usage: bench/same_files.sh OLD_CLI NEW_CLI [formats...]
set -euo pipefail
old=$1 new=$2
shift 2
formats=${*:-ppm pgm pbm bmp tga pcx psd ico wbmp jpg tif png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 1201x803 plasma:fractal -depth 8 "$work/colour.ppm"
convert -size 257x190 plasma:fractal \( -size 257x190 gradient: \) -alpha off -compose CopyOpacity -composite \
  -depth 8 "$work/alpha.png"
convert -size 333x211 pattern:checkerboard -monochrome "$work/bw.pbm"
convert -size 3x5 xc:red -depth 8 "$work/tiny.ppm"
status=0
for src in "$work"/colour.ppm "$work"/alpha.png "$work"/bw.pbm "$work"/tiny.ppm; do
  for f in $formats; do
    b=$(basename "$src")
    "$old" convert "$src" "$work/old-$b.$f" >/dev/null 2>&1 || { echo "old build cannot write $b as $f"; continue; }
    "$new" convert "$src" "$work/new-$b.$f" >/dev/null 2>&1 || { echo "FAIL new build cannot write $b as $f"; status=1; continue; }
    if cmp -s "$work/old-$b.$f" "$work/new-$b.$f"; then
      echo "same      $b -> $f"
    else
      # Not the same bytes: the same pixels as ImageMagick reads them?
      if [ "$(convert "$work/old-$b.$f" rgba:- | md5sum)" = "$(convert "$work/new-$b.$f" rgba:- | md5sum)" ]; then
        echo "pixels    $b -> $f (bytes differ, pixels the same)"
      else
        echo "FAIL      $b -> $f"
        status=1
      fi
    fi
  done
done
exit $status
