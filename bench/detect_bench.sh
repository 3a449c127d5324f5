#!/usr/bin/env bash
# The speed benchmark of the proposals of what to hide on a 12 MP photo, as ratios to a decode.
# usage: bench/detect_bench.sh [BUILD_DIR]   (default build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$root/tests/detect/make_fixtures.py" "$dir"
TESSARO_DETECT_FIXTURES="$dir" "$build/bench/tessaro_bench_detect"
