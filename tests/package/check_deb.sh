#!/usr/bin/env bash
# The Debian package as a user gets it: built with cpack from this build tree, its file list, its
# computed dependencies, and the programs run from the unpacked files (nothing is installed).
# Usage: check_deb.sh CPACK BUILD_DIR [SOURCE_DIR]. Exit 77 (skipped) without cpack or dpkg-deb.
set -euo pipefail
cpack=$1
build=$2
source=${3:-}
for tool in "$cpack" dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/tessaro-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/out/tessaro_*_*.deb)
[ -f "$deb" ] || fail "no tessaro_<version>_<arch>.deb"

# --- contents ---
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/list"
for f in ./usr/bin/tessaro ./usr/bin/tessaro-cli \
  ./usr/share/tessaro/help/zelkor_guide.html ./usr/share/tessaro/help/zelkor_guide_en.html \
  ./usr/share/applications/tessaro.desktop \
  ./usr/share/icons/hicolor/scalable/apps/tessaro.svg \
  ./usr/share/man/man1/tessaro.1.gz ./usr/share/man/man1/tessaro-cli.1.gz \
  ./usr/share/metainfo/tessaro.metainfo.xml; do
  grep -qx "$f" "$work/list" || fail "$f is missing from the package"
done
# The codec modules the build made, loaded from lib/tessaro/ beside bin/.
modules=""
if [ -d "$build/lib/tessaro" ]; then
  for m in "$build"/lib/tessaro/*.so; do
    [ -e "$m" ] || continue
    modules="$modules $(basename "$m")"
    grep -qx "./usr/lib/tessaro/$(basename "$m")" "$work/list" || fail "module $(basename "$m") is missing from the package"
  done
fi
# The helper program the proposals are searched in.
helper=""
if [ -x "$build/lib/tessaro/tessaro-finder" ]; then
  helper=lib/tessaro/tessaro-finder
  grep -qx "./usr/$helper" "$work/list" || fail "$helper is missing from the package"
fi
# Nothing else: no headers, static libraries or build paths.
allowed='^\./usr/(|bin/|bin/tessaro|bin/tessaro-cli|lib/|lib/tessaro/|lib/tessaro/[^/]+\.so|lib/tessaro/tessaro-finder|share/.*)$'
if grep -v -E "$allowed" "$work/list" | grep -q .; then
  fail "unexpected files: $(grep -v -E "$allowed" "$work/list" | tr '\n' ' ')"
fi
if grep -E '\.(a|h|o)$|/include/' "$work/list" | grep -q .; then fail "build files in the package"; fi

# --- dependencies: the package of every shared library the programs link directly ---
dpkg-deb -x "$deb" "$work/root"
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends"
command -v readelf >/dev/null 2>&1 || fail "readelf is missing"
for exe in bin/tessaro bin/tessaro-cli $helper $(for m in $modules; do echo "lib/tessaro/$m"; done); do
  bin="$work/root/usr/$exe"
  needed=$(readelf -d "$bin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
  [ -n "$needed" ] || fail "$exe links no shared library"
  for name in $needed; do
    # "name => /path (address)", or for the dynamic loader "/path/name (address)"
    # (awk reads to the end: with pipefail, ldd killed by a closed pipe would fail the script)
    lib=$(ldd "$bin" | awk -v n="$name" '!found && $1 == n && $3 ~ /^\// {print $3; found = 1}
                                         !found && $1 ~ /^\// && substr($1, length($1) - length(n)) == "/" n {print $1; found = 1}')
    [ -n "$lib" ] || fail "$exe: $name is not found"
    owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$owner" ] || owner=$(dpkg -S "$lib" 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$owner" ] || continue  # a library no package owns cannot be depended on
    echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$owner" ||
      fail "$exe links $lib of package $owner, which Depends does not name: $depends"
  done
done

# --- no path of the build tree in the programs: codec modules come from lib/tessaro/ beside bin/
# only, never from a folder of the checkout the package was built in ---
# (A compiled-in path may be split where the compiler builds it from pieces: the checkout's
# folder is looked for as well as the build folder.)
# Sanitized builds name their source files in their reports, so the check is for the builds
# users get.
sanitized=$(sed -n 's/^TESSARO_SANITIZE:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
command -v strings >/dev/null 2>&1 || fail "strings is missing"
paths=("$(cd "$build" && pwd -P)" "$build")
[ -n "$source" ] && paths+=("$(cd "$source" && pwd -P)" "$source")
patterns=()
for p in "${paths[@]}"; do patterns+=(-e "$p"); done
for exe in bin/tessaro bin/tessaro-cli $helper $(for m in $modules; do echo "lib/tessaro/$m"; done); do
  [ "$sanitized" = "ON" ] && break
  found=$(strings -a "$work/root/usr/$exe" | grep -F "${patterns[@]}" | head -3 | tr '\n' ' ') || true
  [ -z "$found" ] || fail "$exe holds a path of the build tree or checkout: $found"
done

# --- the unpacked command-line tool works, in both languages ---
cli="$work/root/usr/bin/tessaro-cli"
out=$(env -u LC_ALL -u LC_MESSAGES LANG=C "$cli" --help) || fail "tessaro-cli --help"
echo "$out" | grep -q '^Usage: tessaro-cli COMMAND' || fail "English help: $out"
out=$(env -u LC_ALL -u LC_MESSAGES LANG=zh_CN.UTF-8 "$cli" --help) || fail "tessaro-cli --help (zh)"
echo "$out" | grep -q '^用法：tessaro-cli 命令' || fail "Chinese help: $out"
# A 4 x 2 picture (binary PPM), converted and mosaicked.
printf 'P6\n4 2\n255\n' >"$work/in.ppm"
printf '\377\000\000\000\377\000\000\000\377\377\377\377\000\000\000\200\200\200\020\040\060\377\377\000' >>"$work/in.ppm"
"$cli" convert "$work/in.ppm" "$work/out.png" || fail "convert"
info=$("$cli" info "$work/out.png") || fail "info"
[ "$info" = "$work/out.png	Portable Network Graphics	4x2	ie24RGB	1" ] || fail "info printed: $info"
"$cli" mosaic "$work/in.ppm" "$work/m.png" --factor 1 --rect 0,0,4,2 || fail "mosaic"
set +e
env -u LC_ALL -u LC_MESSAGES LANG=C "$cli" info "$work/missing.png" 2>"$work/err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "info on a missing file exits $status"
grep -q "^Cannot open file: $work/missing.png (no such file)$" "$work/err" || fail "message: $(cat "$work/err")"

# The search runs in the unpacked helper: no kind is left out for want of it.
if [ -n "$helper" ]; then
  env -u LC_ALL -u LC_MESSAGES LANG=C "$cli" detect "$work/in.ppm" --find codes >"$work/found" 2>"$work/err" ||
    fail "detect exits $?: $(cat "$work/err")"
  if grep -q "cannot find" "$work/err"; then fail "detect did not find its helper: $(cat "$work/err")"; fi
fi

# A DICOM file written and read back through the unpacked module, not the build tree's.
if echo "$modules" | grep -q dicom; then
  LD_DEBUG=files "$cli" convert "$work/in.ppm" "$work/out.dcm" 2>"$work/ld.log" || fail "convert to DICOM"
  grep -q "$work/root/usr/lib/tessaro/libtessaro_codec_dicom.so" "$work/ld.log" ||
    fail "the DICOM module was not loaded from the package: $(grep -m3 tessaro_codec "$work/ld.log")"
  info=$("$cli" info "$work/out.dcm") || fail "info on DICOM"
  echo "$info" | grep -q "	4x2	" || fail "DICOM info printed: $info"
fi

# --- manual pages and metadata ---
for page in tessaro tessaro-cli; do
  gz="$work/root/usr/share/man/man1/$page.1.gz"
  gzip -t "$gz" || fail "$page.1.gz is not gzip"
  zcat "$gz" | head -1 | grep -q "^\.TH $(echo "$page" | tr a-z A-Z) 1" || fail "$page.1 has no title line"
  if command -v man >/dev/null 2>&1; then
    warnings=$(MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null) || fail "man $page"
    [ -z "$warnings" ] || fail "man $page: $warnings"
  fi
done
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
    "$work/root/usr/share/metainfo/tessaro.metainfo.xml" >"$work/as.log" 2>&1 || { cat "$work/as.log" >&2; fail "metainfo"; }
fi
desktop="$work/root/usr/share/applications/tessaro.desktop"
exec_prog=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$work/root/usr/bin/$exec_prog" ] || fail "the launcher runs '$exec_prog', which the package does not hold"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$work/root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the launcher's icon '$icon' is not in the package"
grep -q "<launchable type=\"desktop-id\">tessaro.desktop</launchable>" "$work/root/usr/share/metainfo/tessaro.metainfo.xml" ||
  fail "the metainfo does not name the launcher"
echo "package $(basename "$deb") checked"
