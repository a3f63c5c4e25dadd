#!/usr/bin/env bash
# A script's list view end to end on an Xvfb screen: a real click on the
# row "gamma" of a ListView over ( "alpha" "beta" "gamma" s) reaches the
# script's handler as one event whose params are [2]; after row 0 is picked,
# removed and the view refreshed, a click on the row now first picks it
# again and posts [0].
# Usage: views_e2e_test.sh WEXEL_GUI GUI_XWAIT
set -euo pipefail
export WEXEL_GUI=$1 XWAIT=$2
source "$(dirname "$0")/xvfb_harness.sh"

xvfb_start 1280x800
step() { echo "== $*"; }

# The middle rows of the lines of text drawn in a window's left part, top
# first: each band of at least three pixel rows that hold dark pixels. The
# row height is the font's, so the rows are found on the screen.
text_lines() {  # WIN
  import -window "$1" -crop 100x300+3+0 -depth 8 txt:- 2>/dev/null |
    awk 'NR > 1 { s = $0; split(s, xy, /[,:]/); sub(/^[^(]*\(/, "", s); split(s, c, /[,)]/)
                  if (c[1] + c[2] + c[3] < 300) dark[xy[2] + 0] = 1 }
         END { start = -1
               for (y = 0; y <= 300; y++) {
                 if (y in dark) { if (start < 0) start = y }
                 else if (start >= 0) { if (y - start >= 3) print int((start + y - 1) / 2); start = -1 }
               } }'
}

step 1: a window with a list view
gui_start
gui_sync started
gui_line 'List.new^ const: got  ( "alpha" "beta" "gamma" s) const: names  names ListRef.new^ ListView.new^ const: lv  got.append~ 1 lv.setOnSelected^  App.app "Views demo" Window.new^ const: vw  lv vw.setContent^  240 160 vw.resize^  vw.show^'
views=$("$XWAIT" map "=Views demo" 60) || die "no views window"
lines=""
three_lines() {
  lines=$(text_lines "$views" | tr '\n' ' ')
  (($(wc -w <<<"$lines") >= 3))
}
wait_until 60 three_lines || die "the list shows no three rows (text at rows: $lines)"
alpha_y=$(awk '{ print $1 }' <<<"$lines")
gamma_y=$(awk '{ print $3 }' <<<"$lines")

step 2: a click on gamma, at row "$gamma_y"
# On a loaded machine a click that arrives while the window is still being
# set up can be lost: the count is checked and the click tried once more.
clicked_once() {  # ATTEMPT [Y [EVENTS]]: true once the script has EVENTS events
  xdotool mousemove --window "$views" 30 "${2:-$gamma_y}" click 1
  sleep 0.3
  gui_focus
  gui_line "got.len \"count$1\" Prefs.setInt^"
  wait_until 60 stored "count$1" || die "the count's line did not run"
  (($(pref_value "count$1") >= ${3:-1}))
}
clicked_once 1 || clicked_once 2 || die "the clicks reached no handler"
gui_line '0 got@().params const: ps  ( got.len ps.len 0 ps@() ) "%d %d %d" fmt "picked" Prefs.setString^'
wait_until 60 stored picked || die "the params' line did not run"
[[ $(pref_value picked) == "1 1 2" ]] || die "events, params, row: $(pref_value picked), not 1 1 2"

step 3: alpha picked, removed, and the row now first picked again
clicked_once 3 "$alpha_y" 2 || clicked_once 4 "$alpha_y" 2 || die "the click on alpha reached no handler"
gui_line '0 names.deleteAt^ lv.refresh^'
gui_sync refreshed
clicked_once 5 "$alpha_y" 3 || clicked_once 6 "$alpha_y" 3 || die "a click on row 0 after the refresh posted nothing (events: $(pref_value count5))"
gui_line '2 got@().params const: ps2  ( got.len ps2.len 0 ps2@() ) "%d %d %d" fmt "repicked" Prefs.setString^'
wait_until 60 stored repicked || die "the params' line did not run"
[[ $(pref_value repicked) == "3 1 0" ]] || die "events, params, row: $(pref_value repicked), not 3 1 0"

kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
echo "views e2e: ok"
