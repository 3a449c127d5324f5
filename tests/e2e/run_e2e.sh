#!/usr/bin/env bash
# End-to-end test of the real window: starts a private Xvfb display, runs `tessaro` on it and
# drives it with xdotool the way a person would: the open dialog (typing a path), a rectangle
# dragged in region mode, the status line and the undo button, "save as" PNG through the save
# dialog, a brush stroke and its undo, a file that cannot be opened, and closing with unsaved
# changes answered with each of the three buttons; a picture named on the command line, zoom keys,
# help without a browser and a bad file named on the command line. Every step leaves a screenshot
# in OUTDIR/shots.
#
#   run_e2e.sh TESSARO E2E_TOOL OUTDIR
set -uo pipefail

TESSARO=$1
TOOL=$2
OUT=$3
rm -rf "$OUT"
mkdir -p "$OUT/app" "$OUT/shots" "$OUT/pictures" "$OUT/saved"
# The program keeps its settings file beside itself when that folder is writable: a copy in this
# test's folder keeps the file away from the build tree and lets the test read it.
cp "$TESSARO" "$OUT/app/tessaro"
APP="$OUT/app/tessaro"
INI="$OUT/app/Options.ini"
export XDG_CONFIG_HOME="$OUT/config"
export QT_QPA_PLATFORM=xcb
# The steps click at unscaled window coordinates, whatever the desktop this runs from scales.
export QT_SCALE_FACTOR=1
unset QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR
# Leaks of the program itself count; the caches of system libraries do not.
HERE=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export LSAN_OPTIONS="suppressions=$HERE/lsan.supp"
unset QT_QPA_PLATFORMTHEME
LOG="$OUT/e2e.log"
: >"$LOG"

STEP=0
APP_PID=""
XVFB_PID=""

log() { echo "[e2e] $*" | tee -a "$LOG"; }

cleanup() {
    if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then kill "$APP_PID" 2>/dev/null; fi
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; fi
}
trap cleanup EXIT

shot() {
    STEP=$((STEP + 1))
    local name
    name=$(printf "%02d_%s.png" "$STEP" "$1")
    "$TOOL" shot "$OUT/shots/$name" || log "screenshot $name failed"
    LAST_SHOT="$OUT/shots/$name"
}

fail() {
    log "FAIL: $*"
    shot "failure"
    exit 1
}

# shot_until NAME DESCRIPTION CONDITION... : screenshots until the condition holds (the window
# may still be repainting after an action), then checks it.
shot_until() {
    local name=$1 what=$2
    shift 2
    for _ in $(seq 1 12); do
        STEP_SAVE=$STEP
        shot "$name"
        if "$@"; then log "ok: $what"; return 0; fi
        rm -f "$LAST_SHOT"
        STEP=$STEP_SAVE
        sleep 0.5
    done
    shot "$name"
    fail "$what"
}

check() {  # check DESCRIPTION CONDITION...
    local what=$1
    shift
    if "$@"; then log "ok: $what"; else fail "$what"; fi
}

# ---- a display of our own ----
DISP=""
for n in $(seq 91 199); do
    [ -e "/tmp/.X$n-lock" ] && continue
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$OUT/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 50); do
        if xdpyinfo -display ":$n" >/dev/null 2>&1; then DISP=$n; break; fi
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$DISP" ] && break
    kill "$XVFB_PID" 2>/dev/null
    XVFB_PID=""
done
[ -n "$DISP" ] || { echo "no free X display"; exit 1; }
export DISPLAY=":$DISP"
log "display $DISPLAY"

# ---- helpers ----
wait_window() {  # wait_window TITLE [seconds] -> prints the window id
    local title=$1 secs=${2:-20} id=""
    for _ in $(seq 1 $((secs * 10))); do
        id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | tail -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
window_gone() {  # window_gone TITLE [seconds]
    local title=$1 secs=${2:-10}
    for _ in $(seq 1 $((secs * 10))); do
        xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}
settle() { sleep "${1:-0.6}"; }

start_app() {  # start_app [ARGUMENT...] : the program's own command-line arguments
    "$APP" "$@" >>"$OUT/tessaro.log" 2>&1 &
    APP_PID=$!
    WID=$(wait_window "Tessaro 1.0.0.0" 60) || fail "the main window did not appear"
    settle 1.5
    eval "$(xdotool getwindowgeometry --shell "$WID")"
    WX=$X
    WY=$Y
    WW=$WIDTH
    WH=$HEIGHT
    log "window $WID at $WX,$WY size ${WW}x$WH"
    # Screen rectangles of the view, the hint line and the undo/redo pictures.
    VX=$((WX + 9)); VY=$((WY + 46)); VW=$((WW - 18)); VH=$((WH - 101))
    HX=$((WX + 40)); HY=$((WY + WH - 48)); HW=600; HH=17
}
click_at() { xdotool mousemove "$1" "$2"; sleep 0.15; xdotool click 1; }
click_tool() {  # click_tool X Y (relative to the window)
    click_at $((WX + $1)) $((WY + $2))
    settle
}
park_mouse() { xdotool mousemove $((WX + WW - 30)) $((WY + WH - 20)); settle 0.4; }
undo_enabled() {  # the undo picture is blue when enabled, grey when disabled
    local s
    s=$("$TOOL" saturation "$LAST_SHOT" $((WX + 717)) $((WY + 11)) 23 23)
    [ "$s" -gt 15 ]
}
redo_enabled() {
    local s
    s=$("$TOOL" saturation "$LAST_SHOT" $((WX + 747)) $((WY + 11)) 23 23)
    [ "$s" -gt 15 ]
}
not() { ! "$@"; }
alive() { kill -0 "$APP_PID" 2>/dev/null; }
type_into() {  # type_into WINDOW_ID TEXT : replaces the focused line's text
    xdotool windowfocus "$1" 2>/dev/null
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 "$2"
    settle 0.8
}
confirm_dialog() {  # confirm_dialog TITLE : Return until the dialog has gone (a completion list may take the first)
    for _ in 1 2 3; do
        xdotool key Return
        window_gone "$1" 3 && return 0
    done
    return 1
}
same_region() {  # same_region IMG_A AX AY IMG_B BX BY W H
    local n
    n=$("$TOOL" region-diff "$@")
    [ "$n" = "0" ] || { log "  $n pixels differ"; return 1; }
}

# ---- the pictures ----
PHOTO="$OUT/pictures/photo.png"
PW=480
PH=320
"$TOOL" make-photo "$PHOTO" $PW $PH || fail "cannot write the test photo"
echo "not a picture" >"$OUT/pictures/junk.png"

# =====================================================================================
# Run 1: open, region mosaic, save as PNG, brush and undo, close answering Cancel then No.
# =====================================================================================
start_app
shot "start"
START_SHOT=$LAST_SHOT
check "undo disabled at start" not undo_enabled
check "redo disabled at start" not redo_enabled

click_tool 42 22  # 打开
DLG=$(wait_window "打开图片") || fail "the open dialog did not appear"
settle 1
shot "open_dialog"
type_into "$DLG" "$PHOTO"
shot "open_dialog_typed"
confirm_dialog "打开图片" || fail "the open dialog did not accept the typed path"
settle 1.5
park_mouse
shot "opened"
OPENED_SHOT=$LAST_SHOT

# Where the picture is on the screen: what changed in the view since the start.
read -r PX PY PBW PBH _ <<<"$("$TOOL" diffbox "$START_SHOT" "$OPENED_SHOT" $VX $VY $VW $VH)"
log "picture shown at $PX,$PY size ${PBW}x$PBH"
check "the whole picture is shown at 100 %" [ "$PBW" = "$PW" -a "$PBH" = "$PH" ]
check "the view shows the file's pixels" same_region "$PHOTO" 0 0 "$OPENED_SHOT" "$PX" "$PY" $PW $PH
check "the hint line changed after opening" not same_region "$START_SHOT" $HX $HY "$OPENED_SHOT" $HX $HY $HW $HH
check "nothing to undo after opening" not undo_enabled

click_tool 565 22  # 区域打码 (rectangle, the shape at start)
park_mouse
shot "region_mode"
check "the hint line shows the region hint" not same_region "$OPENED_SHOT" $HX $HY "$LAST_SHOT" $HX $HY $HW $HH

# Drag a rectangle over picture pixels (100, 80) .. (260, 200).
RX1=100; RY1=80; RX2=260; RY2=200
xdotool mousemove $((PX + RX1)) $((PY + RY1)); settle 0.3
xdotool mousedown 1; settle 0.2
for f in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((PX + RX1 + (RX2 - RX1) * f / 8)) $((PY + RY1 + (RY2 - RY1) * f / 8))
    sleep 0.05
done
settle 0.3
xdotool mouseup 1
settle 1
park_mouse
shot_until "rectangle_pixelated" "undo enabled after the region mosaic" undo_enabled
RECT_SHOT=$LAST_SHOT
check "redo still disabled" not redo_enabled
read -r DX DY DW DH DN <<<"$("$TOOL" diffbox "$OPENED_SHOT" "$RECT_SHOT" $VX $VY $VW $VH)"
log "changed on screen: $DX,$DY ${DW}x$DH ($DN pixels)"
check "only the dragged rectangle changed on screen" \
    [ "$DX" = $((PX + RX1)) -a "$DY" = $((PY + RY1)) -a "$DW" = $((RX2 - RX1)) -a "$DH" = $((RY2 - RY1)) ]

# Save as PNG through the save dialog.
click_tool 116 22  # 保存为
SDLG=$(wait_window "保存图片") || fail "the save dialog did not appear"
settle 1
shot "save_dialog"
SAVED="$OUT/saved/result.png"
type_into "$SDLG" "$SAVED"
shot "save_dialog_typed"
confirm_dialog "保存图片" || fail "the save dialog did not accept the typed path"
settle 1.5
park_mouse
shot_until "saved" "nothing to undo after saving" not undo_enabled
check "the file was written" [ -s "$SAVED" ]
read -r SX SY SW SH SN <<<"$("$TOOL" diffbox "$PHOTO" "$SAVED")"
log "saved file differs from the photo in $SX,$SY ${SW}x$SH ($SN pixels)"
check "exactly the dragged area is mosaic in the saved file" \
    [ "$SX" = $RX1 -a "$SY" = $RY1 -a "$SW" = $((RX2 - RX1)) -a "$SH" = $((RY2 - RY1)) ]
CELL1=$("$TOOL" run "$SAVED" $RX1 $((RY1 + 1)))
log "mosaic cells with the default factor: $CELL1 pixels"
check "cells of the default factor are small" [ "$CELL1" -ge 2 -a "$CELL1" -le 6 ]
check "the dragged area is mosaic throughout" [ "$SN" -gt $(((RX2 - RX1) * (RY2 - RY1) * 8 / 10)) ]
SAVED_SHOT=$LAST_SHOT

# A brush stroke, then undo.
click_tool 379 22  # 画笔打码
xdotool mousemove $((PX + 40)) $((PY + 260)); settle 0.3
xdotool mousedown 1; settle 0.2
for f in $(seq 1 12); do xdotool mousemove $((PX + 40 + f * 30)) $((PY + 260 - f * 4)); sleep 0.05; done
xdotool mouseup 1
settle 1
park_mouse
shot_until "brush_stroke" "undo enabled after the stroke" undo_enabled
check "the stroke changed the picture" not same_region "$SAVED_SHOT" $VX $VY "$LAST_SHOT" $VX $VY $VW $VH
click_tool 728 22  # 撤销
park_mouse
shot_until "stroke_undone" "redo enabled after undoing the stroke" redo_enabled
check "undo disabled after undoing the stroke" not undo_enabled
check "the picture is back as saved" same_region "$SAVED_SHOT" $VX $VY "$LAST_SHOT" $VX $VY $VW $VH
click_tool 758 22  # 恢复
park_mouse
shot_until "stroke_redone" "undo enabled again after redo" undo_enabled
REDONE_SHOT=$LAST_SHOT

# Zoom in, then back to full size.
click_tool 237 22  # 放大
park_mouse
shot "zoomed_in"
check "zooming in changes the zoom label" not same_region "$REDONE_SHOT" $((WX + 168)) $((WY + 12)) \
    "$LAST_SHOT" $((WX + 168)) $((WY + 12)) 60 22
check "zooming in enlarges the picture" not same_region "$REDONE_SHOT" $VX $VY "$LAST_SHOT" $VX $VY $VW $VH
click_tool 298 22  # 全尺寸显示
park_mouse
shot "zoomed_back"
check "full size shows the picture as before" same_region "$REDONE_SHOT" $VX $VY "$LAST_SHOT" $VX $VY $VW $VH
check "the zoom label reads 100% again" same_region "$REDONE_SHOT" $((WX + 168)) $((WY + 12)) \
    "$LAST_SHOT" $((WX + 168)) $((WY + 12)) 60 22

# The ellipse from the shape menu beside the region button.
BEFORE_ELLIPSE=$LAST_SHOT
click_tool 637 22  # 切换选择方式
settle 0.5
shot "shape_menu"
xdotool key Down Down Return  # 矩形选取, 圆形选取
settle 0.6
park_mouse
shot "ellipse_chosen"
ELLIPSE_SHOT=$LAST_SHOT; ELLIPSE_BX=$((WX + 613)); ELLIPSE_BY=$((WY + 8))  # BtnSelDown's picture
check "the hint line shows the ellipse hint" not same_region "$BEFORE_ELLIPSE" $HX $HY "$LAST_SHOT" $HX $HY $HW $HH
EX1=380; EY1=40; EX2=440; EY2=70  # clear of the earlier edits
xdotool mousemove $((PX + EX1)) $((PY + EY1)); settle 0.3
xdotool mousedown 1
for f in 1 2 3 4 5 6; do xdotool mousemove $((PX + EX1 + (EX2 - EX1) * f / 6)) $((PY + EY1 + (EY2 - EY1) * f / 6)); sleep 0.05; done
xdotool mouseup 1
settle 1
park_mouse
shot "ellipse_pixelated"
read -r QX QY QW QH QN <<<"$("$TOOL" diffbox "$BEFORE_ELLIPSE" "$LAST_SHOT" $VX $VY $VW $VH)"
QX=$((QX - PX)); QY=$((QY - PY))
log "ellipse changed picture pixels $QX,$QY ${QW}x$QH ($QN pixels)"
near() { [ $(($1 - $2)) -le 2 -a $(($2 - $1)) -le 2 ]; }
# The ellipse is drawn about the point pressed, out to where the mouse was let go.
check "the ellipse lies about the point pressed" \
    near $QX $((2 * EX1 - EX2)) && near $QY $((2 * EY1 - EY2)) && near $QW $((2 * (EX2 - EX1))) && near $QH $((2 * (EY2 - EY1)))
AREA=$((QW * QH))
check "an ellipse, not its box, is mosaic" [ "$QN" -gt $((AREA * 7 / 10)) -a "$QN" -lt $((AREA * 86 / 100)) ]

# Close with unsaved changes: Cancel keeps the window, No closes without saving.
"$TOOL" close "$WID"
Q=$(wait_window "提示") || fail "no question on closing a modified picture"
settle 0.8
shot "close_question"
xdotool windowfocus "$Q" 2>/dev/null
xdotool key Escape
window_gone "提示" 5 || fail "the question did not go away on Escape"
settle 0.8
shot "close_cancelled"
check "Cancel keeps the window" alive
check "Cancel leaves the settings file unwritten" [ ! -e "$INI" ]
"$TOOL" close "$WID"
Q=$(wait_window "提示") || fail "no question on the second close"
settle 0.8
xdotool windowfocus "$Q" 2>/dev/null
xdotool key n
for _ in $(seq 1 100); do alive || break; sleep 0.1; done
check "No closes the program" not alive
wait "$APP_PID" 2>/dev/null
RC=$?
APP_PID=""
check "the program ended normally" [ "$RC" = 0 ]
check "the settings file was written on closing" [ -s "$INI" ]
log "settings: $(tr '\n' ' ' <"$INI")"
check "it remembers the open folder" grep -qx "CurOpenPath=$OUT/pictures/" "$INI"
check "it remembers the save folder" grep -qx "CurSavePath=$OUT/saved/" "$INI"
check "it holds the default factor" grep -qx "Size=0.01" "$INI"
check "it remembers the pen" grep -qx "PenSize=20" "$INI"
check "it remembers the ellipse as the region shape" grep -qx "SelectionShape=1" "$INI"

# =====================================================================================
# Run 2: a file that cannot be opened, the open folder remembered, close answering Yes.
# =====================================================================================
start_app
park_mouse
shot "shape_restored"
check "the region shape of the last run comes back" \
    same_region "$ELLIPSE_SHOT" $ELLIPSE_BX $ELLIPSE_BY "$LAST_SHOT" $((WX + 613)) $((WY + 8)) 48 29
click_tool 42 22
DLG=$(wait_window "打开图片") || fail "the open dialog did not appear (run 2)"
settle 1
type_into "$DLG" "junk.png"  # a bare name: the dialog starts in the remembered folder
confirm_dialog "打开图片" || fail "the open dialog did not accept junk.png"
M=$(wait_window "提示" 10) || fail "no message for a file that cannot be opened"
settle 0.8
shot "cannot_open"
xdotool windowfocus "$M" 2>/dev/null
xdotool key Return
window_gone "提示" 5 || fail "the message did not close"
settle 0.5

click_tool 42 22
DLG=$(wait_window "打开图片") || fail "the open dialog did not appear (run 2, second open)"
settle 1
type_into "$DLG" "photo.png"
confirm_dialog "打开图片" || fail "the open dialog did not accept photo.png"
settle 1.5
park_mouse
shot "opened_again"
# The size dialog: 25 typed into the field is clamped to 10, the coarsest cells.
click_tool 687 22  # 马赛克参数设置
OPT=$(wait_window "设置") || fail "the size dialog did not appear"
settle 0.8
eval "$(xdotool getwindowgeometry --shell "$OPT")"
OX=$X
OY=$Y
shot "size_dialog"
xdotool windowfocus "$OPT" 2>/dev/null
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "25"
settle 0.3
shot "size_dialog_typed"
click_at $((OX + 205)) $((OY + 134))  # 确定
window_gone "设置" 5 || fail "确定 did not close the size dialog"
settle 0.5

click_tool 637 22  # 切换选择方式: back to the rectangle
settle 0.5
xdotool key Down Return  # 矩形选取
settle 0.6
click_tool 565 22
RX1=260; RY1=20; RX2=420; RY2=140
xdotool mousemove $((PX + RX1)) $((PY + RY1)); settle 0.3
xdotool mousedown 1
for f in 1 2 3 4 5 6; do xdotool mousemove $((PX + RX1 + (RX2 - RX1) * f / 6)) $((PY + RY1 + (RY2 - RY1) * f / 6)); sleep 0.05; done
xdotool mouseup 1
settle 1
park_mouse
shot_until "second_edit" "undo enabled after the second edit" undo_enabled

"$TOOL" close "$WID"
Q=$(wait_window "提示") || fail "no question on closing (run 2)"
settle 0.8
xdotool windowfocus "$Q" 2>/dev/null
xdotool key Return  # Yes, the default button
SDLG=$(wait_window "保存图片") || fail "Yes did not lead to the save dialog"
settle 1
shot "close_yes_save_dialog"
SAVED2="$OUT/saved/on_close.png"
type_into "$SDLG" "$SAVED2"
confirm_dialog "保存图片" || fail "the save dialog did not accept the typed path (run 2)"
for _ in $(seq 1 100); do alive || break; sleep 0.1; done
check "Yes saves and closes" not alive
wait "$APP_PID" 2>/dev/null
RC=$?
APP_PID=""
check "the program ended normally (run 2)" [ "$RC" = 0 ]
check "the file was saved on closing" [ -s "$SAVED2" ]
read -r _ _ _ _ N2 <<<"$("$TOOL" diffbox "$PHOTO" "$SAVED2")"
check "the file saved on closing holds the edit" [ "${N2:-0}" -gt 0 ]
CELL2=$("$TOOL" run "$SAVED2" $RX1 $((RY1 + 1)))
log "mosaic cells with the factor 0.05: $CELL2 pixels"
check "the coarsest factor gives cells of about a twentieth of the picture" [ "$CELL2" -ge 20 -a "$CELL2" -le 21 ]
check "the new factor is in the settings file" grep -qx "Size=0.05" "$INI"
# =====================================================================================
# Run 3: a picture named on the command line, keys typed on the real keyboard, a help page
# without a browser, and a file named on the command line that cannot be opened.
# =====================================================================================
# A desktop opener that finds no browser, whatever this machine has.
mkdir -p "$OUT/nobrowser"
printf '#!/bin/sh\nexit 3\n' >"$OUT/nobrowser/xdg-open"
chmod +x "$OUT/nobrowser/xdg-open"
SAVED_PATH=$PATH
export PATH="$OUT/nobrowser:$PATH"
shows_photo() { same_region "$PHOTO" 0 0 "$LAST_SHOT" "$PX" "$PY" $PW $PH; }
start_app "$PHOTO"
park_mouse
shot_until "opened_from_command_line" "the picture named on the command line is shown at 100 %" shows_photo
# Keys go to the active window: a click on the status line makes it so (no window manager here).
xdotool windowfocus "$WID" 2>/dev/null
click_at $((WX + WW - 30)) $((WY + WH - 20))
settle 0.4
xdotool key --clearmodifiers ctrl+minus
park_mouse
shot_until "key_zoom_out" "Ctrl+- zooms out" not shows_photo
xdotool key --clearmodifiers ctrl+0
park_mouse
shot_until "key_full_size" "Ctrl+0 shows the picture at 100 % again" shows_photo
xdotool key --clearmodifiers ctrl+plus
park_mouse
shot_until "key_zoom_in" "Ctrl++ zooms in" not shows_photo
xdotool key --clearmodifiers ctrl+0
park_mouse
shot_until "key_full_size_again" "Ctrl+0 once more" shows_photo
xdotool key --clearmodifiers F1
M=$(wait_window "提示" 10) || fail "F1 without a browser gives no message"
settle 0.8
shot "help_without_browser"
xdotool windowfocus "$M" 2>/dev/null
xdotool key Return
window_gone "提示" 5 || fail "the help message did not close"
"$TOOL" close "$WID"
for _ in $(seq 1 100); do alive || break; sleep 0.1; done
check "an unchanged picture closes without a question" not alive
wait "$APP_PID" 2>/dev/null
APP_PID=""

start_app "$OUT/pictures/junk.png"
M=$(wait_window "提示" 10) || fail "no message for a bad file named on the command line"
settle 0.8
shot "cannot_open_from_command_line"
xdotool windowfocus "$M" 2>/dev/null
xdotool key Return
window_gone "提示" 5 || fail "the message did not close (run 3)"
settle 0.5
park_mouse
shot "empty_after_bad_argument"
check "the view is empty after the bad file" same_region "$START_SHOT" $VX $VY "$LAST_SHOT" $VX $VY $VW $VH
"$TOOL" close "$WID"
for _ in $(seq 1 100); do alive || break; sleep 0.1; done
check "the empty window closes" not alive
wait "$APP_PID" 2>/dev/null
RC=$?
APP_PID=""
check "the program ended normally (run 3)" [ "$RC" = 0 ]
export PATH=$SAVED_PATH

log "all steps passed; screenshots in $OUT/shots"
exit 0
