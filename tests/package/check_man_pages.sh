#!/usr/bin/env bash
# The manual pages as man shows them: rendered by groff with every warning on, for a UTF-8
# terminal and for a terminal in the C locale (ASCII), neither may warn, and the window's button
# names must be readable in both (the Chinese names in UTF-8, their pinyin in ASCII; never an
# empty "()" where a name was dropped).
# Usage: check_man_pages.sh PAGE... Exit 77 (skipped) without groff.
set -euo pipefail
command -v groff >/dev/null 2>&1 || { echo "skipped: groff is not installed"; exit 77; }
work=$(mktemp -d /tmp/tessaro-man-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

for page in "$@"; do
  name=$(basename "$page")
  for device in utf8 ascii; do
    out="$work/$name.$device"
    LANG=C LC_ALL=C groff -ww -man -T"$device" "$page" >"$out" 2>"$out.err" || fail "$name (-T$device): groff failed"
    if [ -s "$out.err" ]; then
      fail "$name (-T$device) warns:"
      sed 's/^/  /' "$out.err" >&2
    fi
    # Overstrike and underline sequences of the terminal output removed: the text as read.
    sed -e 's/.\x08//g' "$out" >"$out.text"
    [ -s "$out.text" ] || fail "$name (-T$device): nothing rendered"
    if grep -n '()' "$out.text" >&2; then fail "$name (-T$device): an empty () where a name was dropped"; fi
  done
  if LC_ALL=C grep -n '[^ -~]' "$work/$name.ascii.text" >&2; then
    fail "$name (-Tascii): characters an ASCII terminal cannot show"
  fi
done

# The window's page names its buttons.
for page in "$@"; do
  [ "$(basename "$page")" = tessaro.1 ] || continue
  utf8="$work/tessaro.1.utf8.text"
  ascii="$work/tessaro.1.ascii.text"
  for zh in 画笔打码 区域打码 保存为 打开 撤销 恢复 全尺寸显示 帮助; do
    grep -q "$zh" "$utf8" || fail "tessaro.1 (-Tutf8): $zh is missing"
  done
  for py in "Huabi Dama" "Quyu Dama" "Baocun wei" "Dakai" "Chexiao" "Huifu" "Quan chicun xianshi" "Bangzhu"; do
    # The name may be broken across two lines.
    tr -s ' \n' '  ' <"$ascii" | grep -q "$py" || fail "tessaro.1 (-Tascii): $py is missing"
  done
done
[ "$failed" = 0 ] && echo "manual pages render without warnings"
exit "$failed"
