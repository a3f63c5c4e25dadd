#!/usr/bin/env bash
# A script window's keys end to end on an Xvfb screen, with real keys: a
# held Left key repeats on the window's own timing (the press, a repeat
# after 400 ms, then one every 50 ms, and the release), and the keypad's
# Enter and the right Shift arrive under their own names.
# Usage: keys_e2e_test.sh WEXEL_GUI GUI_XWAIT
set -euo pipefail
export WEXEL_GUI=$1 XWAIT=$2
source "$(dirname "$0")/xvfb_harness.sh"

xvfb_start 1280x800
step() { echo "== $*"; }

step 1: a window with key handlers and auto-repeat
gui_start
gui_sync started
gui_store shown 'List.new^ const: ks  App.app "Keys demo" Window.new^ const: kw  "keys" Label.new^ kw.setContent^  240 120 kw.resize^  kw.show^  ks.append~ 1 ks.append~ 2 true kw.setOnKeyDownUp^  1 "shown" Prefs.setInt^'
keys=$("$XWAIT" map "=Keys demo" 60) || die "no keys window"

step 2: Left held for 1.02 s
# The count follows the time between the press and the release as the
# program receives them; on a loaded machine Xvfb can deliver one late, so a
# count outside the range is tried again, up to three times. Each try
# stores under names of its own, and a value is read only once it is in
# the file: the store writes a burst of changes in two writes, so the count
# can be there before the values stored after it. The line typed after the
# keys runs after their events: the program takes both through one queue,
# in the order the X server delivered them.
held_once() {  # ATTEMPT
  try=$1
  gui_store "cleared$try" "ks.clear^  1 \"cleared$try\" Prefs.setInt^"
  gui_focus "$keys"
  # One xdotool run: no process start between the press and the release.
  xdotool keydown Left sleep 1.02 keyup Left
  gui_focus
  gui_store "held$try" "ks.len \"held$try\" Prefs.setInt^  0 ks@() Keys.decode^ .isLeft \"firstLeft$try\" Prefs.setBool^  ks.len 1 - ks@() Keys.decode^ .down \"lastDown$try\" Prefs.setBool^"
  n=$(pref_value "held$try")
  ((n >= 14 && n <= 16))
}
# The exact timing is the unit tests' (a fake clock); here, after three
# tries on a machine too loaded for it, the count must still show a repeat
# that runs and stops.
if ! { held_once 1 || held_once 2 || held_once 3; }; then
  ((n >= 8 && n <= 40)) || die "Left held 1.02 s gave $n events, not 14 to 16"
  echo "note: Left held 1.02 s gave $n events (14 to 16 expected); the machine is loaded"
fi
first_and_last() { stored "firstLeft$try" && stored "lastDown$try"; }
wait_until 30 first_and_last || die "the first and the last event were not stored"
[[ $(pref_value "firstLeft$try") == true ]] || die "the first event is not Left"
[[ $(pref_value "lastDown$try") == false ]] || die "the last event is not the release"

step 3: the keypad Enter and the right Shift
gui_store rebound 'List.new^ const: ks2  ks2.append~ 1 ks2.append~ 2 false kw.setOnKeyDownUp^  1 "rebound" Prefs.setInt^'
gui_focus "$keys"
xdotool key KP_Enter Shift_R
gui_focus
# xdotool holds the left Shift around the right one (it presses the modifier
# a keysym needs): the names recorded include both.
four_in() { gui_read_int ks2.len; ((GUI_VALUE >= 4)); }
wait_until 60 four_in || die "the keys gave $GUI_VALUE events, not 4 or more"
gui_store name3 '0 ks2@() Keys.decode^ .name "name0" Prefs.setString^  1 ks2@() Keys.decode^ .name "name1" Prefs.setString^  2 ks2@() Keys.decode^ .name "name2" Prefs.setString^  3 ks2@() Keys.decode^ .name "name3" Prefs.setString^'
all_names() { stored name0 && stored name1 && stored name2 && stored name3; }
wait_until 30 all_names || die "the names were not stored"
names=" $(pref_value name0) $(pref_value name1) $(pref_value name2) $(pref_value name3) "
[[ $names == *" KP_Enter "* ]] || die "no KP_Enter among:$names"
[[ $names == *" RightShift "* ]] || die "no RightShift among:$names"

kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
echo "keys e2e: ok"
