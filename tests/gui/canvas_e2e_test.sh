#!/usr/bin/env bash
# A script's canvas end to end on an Xvfb screen: a 1x2 pixmap loaded with
# Ctrl+L fills a 320x200 window with two hard-edged halves, and a real
# click reaches the script as a button-down and a button-up event.
# Usage: canvas_e2e_test.sh WEXEL_GUI GUI_XWAIT
set -euo pipefail
export WEXEL_GUI=$1 XWAIT=$2
source "$(dirname "$0")/xvfb_harness.sh"

xvfb_start 1280x800
step() { echo "== $*"; }

# One pixel of a window's own area: "R G B" (the first bracket of
# ImageMagick's text form, which names common colours instead of srgb()).
win_pixel() {  # WIN X Y
  import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- |
    awk 'NR == 2 { s = $0; sub(/^[^(]*\(/, "", s); split(s, c, /[,)]/); print int(c[1]), int(c[2]), int(c[3]) }'
}

step 1: the demo, loaded with Ctrl+L
demo=$HARNESS_TMP/canvas-demo.wxl
cat >"$demo" <<'EOF'
1 2 Pixmap.new^ const: pm  Color.red 0 0 pm![]  Color.blue 0 1 pm![]  pm CanvasImage.new^ const: ci  List.new^ const: got  got.append~ 1 got.append~ 2 ci.setOnMouseDownUp^  App.app "Canvas demo" Window.new^ const: w  ci w.setContent^  320 200 w.resize^  w.show^
EOF
gui_start
gui_sync started
canvas=$(gui_load_window "$demo" "Canvas demo") || die "no canvas window"
sized() { [[ $(window_size "$canvas") == 320x200 ]]; }
wait_until 60 sized || die "the canvas window is $(window_size "$canvas")"

step 2: the pixels, a hard edge between the halves
# The window can have its size before it has drawn itself at that size: both
# halves are waited for, since a frame of another size can show red at 170.
halves() { [[ $(win_pixel "$canvas" 150 100) == "255 0 0" && $(win_pixel "$canvas" 170 100) == "0 0 255" ]]; }
wait_until 60 halves ||
  die "(150, 100) is $(win_pixel "$canvas" 150 100) and (170, 100) is $(win_pixel "$canvas" 170 100), not red and blue"
for x in 0 100 159 160 220 319; do
  p=$(win_pixel "$canvas" "$x" 100)
  [[ $p == "255 0 0" || $p == "0 0 255" ]] || die "($x, 100) is $p: a blended pixel"
done

step 3: a click
xdotool mousemove --window "$canvas" 10 5 click 1
gui_focus
both_in() { gui_read_int got.len; ((GUI_VALUE >= 2)); }
wait_until 60 both_in || die "the click gave $GUI_VALUE events, not 2"
gui_store kept '0 got@().params const: ps  1 "kept" Prefs.setInt^'
gui_store clicked '( got.len 0 ps@().position.xi 0 ps@().button ) "%d %d %d" fmt "clicked" Prefs.setString^'
[[ $(pref_value clicked) == "2 10 1" ]] || die "events, x, button: $(pref_value clicked), not 2 10 1"

kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
echo "canvas e2e: ok"
