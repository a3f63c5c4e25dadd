#!/usr/bin/env bash
# A game end to end on an Xvfb screen: examples/gui-bounce.wxl loaded with
# Ctrl+L shows its 640x480 field, its sprites move and bounce (the script
# counts the hits it acknowledges), and after the game's close none of its
# clock, engine or frame-timer threads is left.
# Usage: bounce_e2e_test.sh WEXEL_GUI GUI_XWAIT EXAMPLE
set -euo pipefail
export WEXEL_GUI=$1 XWAIT=$2
example=$3
source "$(dirname "$0")/xvfb_harness.sh"

xvfb_start 1280x800
step() { echo "== $*"; }

# One pixel of a window's own area: "R G B".
win_pixel() {  # WIN X Y
  import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- |
    awk 'NR == 2 { s = $0; sub(/^[^(]*\(/, "", s); split(s, c, /[,)]/); print int(c[1]), int(c[2]), int(c[3]) }'
}
# The game's threads still running, by the names they give themselves.
game_threads() {
  local n=0 t
  for t in /proc/"$GUI_PID"/task/*/comm; do
    case $(cat "$t" 2>/dev/null) in wexel-simclock | wexel-simengine | wexel-timer) n=$((n + 1)) ;; esac
  done
  echo "$n"
}

step 1: the example, loaded with Ctrl+L
gui_start
gui_sync started
game=$(gui_load_window "$example" "Bounce") || die "no Bounce window"
sized() { [[ $(window_size "$game") == 640x480 ]]; }
wait_until 60 sized || die "the Bounce window is $(window_size "$game")"

step 2: the field, the still block, the moving sprites
red_block() { [[ $(win_pixel "$game" 308 38) == "255 0 0" ]]; }
wait_until 60 red_block || die "(308, 38) is $(win_pixel "$game" 308 38), not red"
[[ $(win_pixel "$game" 600 60) == "0 0 0" ]] || die "(600, 60) is $(win_pixel "$game" 600 60), not black"
import -window "$game" -crop 640x200+0+100 "$HARNESS_TMP/a.png"
sleep 0.2
import -window "$game" -crop 640x200+0+100 "$HARNESS_TMP/b.png"
moved=$(compare -metric AE "$HARNESS_TMP/a.png" "$HARNESS_TMP/b.png" null: 2>&1 || true)
[[ $moved =~ ^[0-9]+$ && $moved -gt 0 ]] || die "nothing moved within y 100..300 in 200 ms ($moved)"

step 3: sprites meet and bounce apart, and the script hears of it
gui_focus
hit() {
  gui_line 'bounce.hits "hits" Prefs.setInt^'
  sleep 0.5
  [[ $(pref_value hits) =~ ^[1-9][0-9]*$ ]]
}
wait_until 60 hit || die "no hit reported (hits: $(pref_value hits))"

step 4: close ends the game threads
[[ $(game_threads) -gt 0 ]] || die "no game threads while it runs"
gui_line 'bounceGame.close^  1 "closed" Prefs.setInt^'
wait_until 60 stored closed || die "the close line did not run"
none_left() { [[ $(game_threads) == 0 ]]; }
wait_until 30 none_left || die "$(game_threads) game threads left after close"

kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
echo "bounce e2e: ok"
