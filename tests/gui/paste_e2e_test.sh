#!/usr/bin/env bash
# Pastes into the desktop program's prompt on an Xvfb screen, with real keys
# and the real X clipboard and primary selection. On a fresh desktop
# neither has an owner: Ctrl+V, Edit ▸ Paste and the middle button insert
# nothing, and the program goes on. Then many pastes, from an empty
# clipboard and from the program's own, while lines are sent and their
# answers arrive, with text selected in the Response pane; afterwards a
# copied text still pastes as it was copied.
# Usage: paste_e2e_test.sh WEXEL_GUI GUI_XWAIT [ITERATIONS]
set -euo pipefail
export WEXEL_GUI=$1 XWAIT=$2
iterations=${3:-40}
source "$(dirname "$0")/xvfb_harness.sh"

xvfb_start 1280x800
step() { echo "== $*"; }

# The window is 720x560 at the screen's origin: the Response pane at the
# top, the prompt at the bottom, the Edit menu second in the bar.
response_click() { xdotool mousemove --window "$GUI_WIN" 300 120 click 1; }
prompt_click() { xdotool mousemove --window "$GUI_WIN" 300 520 click "${1:-1}"; }
# Edit ▸ Paste, the Edit menu's last item, once its pop-up is there.
edit_paste() {
  xdotool mousemove --window "$GUI_WIN" 55 12 click 1
  "$XWAIT" map "=wexel-gui" 30 >/dev/null || die "the Edit menu did not open"
  xdotool key Up Return
}
paste_by() {  # HOW: ctrl+v, menu or middle
  case $1 in
    ctrl+v) xdotool key ctrl+v ;;
    menu) edit_paste ;;
    middle) prompt_click 2 ;;
  esac
}

# A line that pastes into a raw string typed in the emptied prompt and
# stores what it holds under NAME.
store_paste() {  # NAME HOW
  gui_focus
  prompt_click
  xdotool key --delay 20 ctrl+a BackSpace
  xdotool type --delay 10 '`'
  paste_by "$2"
  xdotool type --delay 10 "\` \"$1\" Prefs.setString^"
  xdotool key Return
  wait_until 60 prefs_has "$1" || die "the line storing $1 did not run"
}

pasted() {  # NAME WANT
  local got
  got=$(pref_value "$1")
  [[ $got == "$2" ]] || die "$1 pasted \"$got\", not \"$2\""
}

step 1: a fresh desktop: nothing to paste, three ways
gui_start
gui_sync started
for how in ctrl+v menu middle; do
  "$XWAIT" clear
  store_paste "empty-$how" "$how"
  pasted "empty-$how" ""
done

step 2: "$iterations" rounds of pastes while answers arrive
# Every round selects the Response pane's text (the primary selection) and
# pastes into the prompt with Ctrl+V and the middle button, now and then
# from Edit ▸ Paste; the clipboard is emptied or holds the pane's text by
# turns. The round's line replaces what was pasted and is sent without
# waiting for the answer: it arrives while the next round pastes, into a
# pane that may hold a selection then. A line typed while the last one
# still runs goes nowhere, as the prompt is disabled.
for i in $(seq "$iterations"); do
  case $((i % 4)) in
    1) "$XWAIT" clear ;;
    3)
      response_click
      xdotool key --delay 5 ctrl+a ctrl+c
      ;;
  esac
  gui_focus
  response_click
  xdotool key ctrl+a
  prompt_click
  xdotool key ctrl+v
  prompt_click 2
  ((i % 8 == 0)) && edit_paste
  xdotool key --delay 5 ctrl+a
  xdotool type --delay 5 "$i \"last\" Prefs.setInt^ $i \$"
  xdotool key Return
done
gui_sync stressed
[[ $(pref_value last) =~ ^[0-9]+$ ]] || die "no line of the rounds ran"

step 3: a copied text pastes as it was copied
"$XWAIT" clear
gui_focus
prompt_click
xdotool key --delay 20 ctrl+a BackSpace
xdotool type --delay 10 'copied <b>as</b>  typed & kept'
xdotool key --delay 20 ctrl+a ctrl+c
"$XWAIT" owned 30 || die "Ctrl+C in the prompt reached no clipboard"
for how in ctrl+v menu; do
  store_paste "copied-$how" "$how"
  pasted "copied-$how" 'copied <b>as</b>  typed & kept'
done

kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
echo "paste e2e: ok"
