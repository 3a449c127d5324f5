#!/usr/bin/env bash
# Makes the labelled pictures and prints the quality table of the proposals of what to hide.
# usage: bench/detect_quality.sh [BUILD_DIR]   (default build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$root/tests/detect/make_fixtures.py" "$dir"
"$build/bench/tessaro_detect_quality" "$dir"
