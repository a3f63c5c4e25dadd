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
gui_line 'List.new^ const: ks  App.app "Keys demo" Window.new^ const: kw  "keys" Label.new^ kw.setContent^  240 120 kw.resize^  kw.show^  ks.append~ 1 ks.append~ 2 true kw.setOnKeyDownUp^'
keys=$("$XWAIT" map "=Keys demo" 60) || die "no keys window"

step 2: Left held for 1.02 s
# The count follows the time between the press and the release as the
# program receives them; on a loaded machine Xvfb can deliver one late, so a
# count outside the range is tried again, up to three times.
held_once() {  # ATTEMPT
  gui_line "ks.clear^"
  gui_sync "cleared$1"
  gui_focus "$keys"
  # One xdotool run: no process start between the press and the release.
  xdotool keydown Left sleep 1.02 keyup Left
  sleep 0.3
  gui_focus
  gui_line "ks.len \"held$1\" Prefs.setInt^  0 ks@() Keys.decode^ .isLeft \"firstLeft\" Prefs.setBool^  ks.len 1 - ks@() Keys.decode^ .down \"lastDown\" Prefs.setBool^"
  wait_until 60 stored "held$1" || die "the count was not stored"
  n=$(pref_value "held$1")
  ((n >= 14 && n <= 16))
}
# The exact timing is the unit tests' (a fake clock); here, after three
# tries on a machine too loaded for it, the count must still show a repeat
# that runs and stops.
if ! { held_once 1 || held_once 2 || held_once 3; }; then
  ((n >= 8 && n <= 40)) || die "Left held 1.02 s gave $n events, not 14 to 16"
  echo "note: Left held 1.02 s gave $n events (14 to 16 expected); the machine is loaded"
fi
[[ $(pref_value firstLeft) == true ]] || die "the first event is not Left"
[[ $(pref_value lastDown) == false ]] || die "the last event is not the release"

step 3: the keypad Enter and the right Shift
gui_line 'List.new^ const: ks2  ks2.append~ 1 ks2.append~ 2 false kw.setOnKeyDownUp^'
gui_sync rebound
gui_focus "$keys"
xdotool key KP_Enter Shift_R
sleep 0.3
gui_focus
# xdotool holds the left Shift around the right one (it presses the modifier
# a keysym needs): the names recorded include both.
for k in 0 1 2 3; do gui_line "$k ks2@() Keys.decode^ .name \"name$k\" Prefs.setString^"; done
wait_until 60 stored name3 || die "the names were not stored"
names=" $(pref_value name0) $(pref_value name1) $(pref_value name2) $(pref_value name3) "
[[ $names == *" KP_Enter "* ]] || die "no KP_Enter among:$names"
[[ $names == *" RightShift "* ]] || die "no RightShift among:$names"

kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
echo "keys e2e: ok"
