#!/usr/bin/env bash
# A script's list view end to end on an Xvfb screen: a real click on the
# row "gamma" of a ListView over ( "alpha" "beta" "gamma" s) reaches the
# script's handler as one event whose params are [2]; after row 0 is picked,
# removed and the view refreshed, row 0 is still picked and, now showing the
# next row, posts [0] (the Down key then picks row 1 and posts [1]); when
# the script removes that row, now the last, and refreshes, the view posts
# [-1].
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
asked=0
has_events() {  # N: true once the script has N events
  asked=$((asked + 1))
  gui_line "got.len \"events$asked\" Prefs.setInt^"
  wait_until 60 stored "events$asked" || die "the count's line did not run"
  (($(pref_value "events$asked") >= $1)) || { sleep 0.2; return 1; }
}
clicked_once 1 || clicked_once 2 || die "the clicks reached no handler"
gui_line '0 got@().params const: ps  ( got.len ps.len 0 ps@() ) "%d %d %d" fmt "picked" Prefs.setString^'
wait_until 60 stored picked || die "the params' line did not run"
[[ $(pref_value picked) == "1 1 2" ]] || die "events, params, row: $(pref_value picked), not 1 1 2"

# The last event's params, as "EVENTS PARAMS ROW", stored under NAME.
last_event() {  # NAME
  gui_line "got.len 1 - got@().params const: ps$1  ( got.len ps$1.len 0 ps$1@() ) \"%d %d %d\" fmt \"$1\" Prefs.setString^"
  wait_until 60 stored "$1" || die "the params' line did not run"
  pref_value "$1"
}

step 3: alpha picked, removed, and row 0 still picked across the refresh
clicked_once 3 "$alpha_y" 2 || clicked_once 4 "$alpha_y" 2 || die "the click on alpha reached no handler"
gui_line '0 names.deleteAt^ lv.refresh^'
gui_sync refreshed
# Row 0 now shows beta: the view posts it as if beta had been picked.
wait_until 60 has_events 3 || die "the refresh that moved beta under the selection posted nothing"
got=$(last_event moved)
[[ $got == "3 1 0" ]] || die "events, params, row after the refresh: $got, not 3 1 0"
# Down from the row picked: row 1. Had the refresh let go of row 0, Down
# would pick row 0 again.
pressed_once() {  # ATTEMPT
  gui_focus "$views"
  xdotool key --delay 20 Down
  sleep 0.3
  gui_focus
  gui_line "got.len \"keys$1\" Prefs.setInt^"
  wait_until 60 stored "keys$1" || die "the count's line did not run"
  (($(pref_value "keys$1") >= 4))
}
pressed_once 1 || pressed_once 2 || die "the Down key posted nothing"
got=$(last_event down)
[[ $got == "4 1 1" ]] || die "events, params, row after Down: $got, not 4 1 1"

step 4: the row picked removed by the script: the view says so
gui_line '1 names.deleteAt^ lv.refresh^'
wait_until 60 has_events 5 || die "the refresh that took the picked row posted nothing"
got=$(last_event gone)
[[ $got == "5 1 -1" ]] || die "events, params, row after the row went: $got, not 5 1 -1"

kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
echo "views e2e: ok"
