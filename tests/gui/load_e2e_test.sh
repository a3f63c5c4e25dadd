#!/usr/bin/env bash
# The README's first example as a newcomer follows it, on an Xvfb screen
# with real keys and a fresh configuration: in the source tree, start the
# program, press Ctrl+L, type examples/gui-hello.wxl and press Enter; the
# Response pane shows "hello, run 1". While the Load dialog is open it alone
# takes the keys: a second Ctrl+L opens no second dialog, and a line typed at
# the window behind it reaches no prompt. After a restart, when Qt's dialog
# remembers the folder it showed last, the same steps show "hello, run 2".
# Usage: load_e2e_test.sh WEXEL_GUI GUI_XWAIT SOURCE_DIR
set -euo pipefail
export WEXEL_GUI=$1 XWAIT=$2
source "$(dirname "$0")/xvfb_harness.sh"
cd "$3"
[[ -f examples/gui-hello.wxl ]] || die "no examples/gui-hello.wxl in $3"

xvfb_start 1280x800
step() { echo "== $*"; }

load_dialogs() { xdotool search --onlyvisible --name '^Load$' 2>/dev/null | wc -l; }
load_closed() { "$XWAIT" none "=Load" >/dev/null; }

# The README's steps from Ctrl+L on. The dialog's name field can take keys a
# moment after the dialog maps (a path typed too early loses characters), so
# while the dialog stays open the path is typed once more; each try is the
# whole path and one Enter.
load_example() {
  gui_keys ctrl+l
  dialog=$("$XWAIT" map "=Load" 60) || die "no Load dialog"
  gui_focus "$dialog"
  sleep 0.7
  local try
  for try in 1 2; do
    ((try == 1)) || xdotool key ctrl+a
    xdotool type --delay 10 examples/gui-hello.wxl
    xdotool key Return
    wait_until 15 load_closed && return 0
    gui_focus "$dialog"
  done
  die "the Load dialog stays open after examples/gui-hello.wxl and Enter"
}

# What the Response pane shows, as the user copies it: a click in the pane,
# Ctrl+A, Ctrl+C, then a click in the prompt and a line that pastes it into
# a raw string and stores it under NAME.
response_as() {  # NAME
  gui_focus
  xdotool mousemove --window "$GUI_WIN" 300 120 click 1
  xdotool key --delay 20 ctrl+a ctrl+c
  xdotool mousemove --window "$GUI_WIN" 300 520 click 1
  xdotool type --delay 10 '`'
  xdotool key ctrl+v
  xdotool type --delay 10 "\` \"$1\" Prefs.setString^"
  xdotool key Return
  wait_until 60 prefs_has "$1" || die "the line storing the Response pane did not run"
}
response_holds() {  # NAME TEXT
  grep -A2 "\"$1\"" "$(prefs_file)" | grep -qF "$2"
}

step 1: Ctrl+L opens the Load dialog
gui_start
gui_sync started
gui_keys ctrl+l
dialog=$("$XWAIT" map "=Load" 60) || die "no Load dialog"

step 2: the dialog alone takes the keys
# Typed at the shell window without Enter: had it reached the prompt, it
# would run with the next line sent.
xdotool windowfocus "$GUI_WIN"
sleep 0.3
xdotool type --delay 10 '1 "stray" Prefs.setInt^ '
xdotool key --delay 20 ctrl+l
sleep 1
(($(load_dialogs) == 1)) || die "$(load_dialogs) Load dialogs after a second Ctrl+L"
gui_focus "$dialog"
xdotool key Escape
wait_until 30 load_closed || die "Escape did not close the Load dialog"
gui_sync afterDialog
prefs_has stray && die "a line typed behind the Load dialog reached the prompt"

step 3: the steps of the README
load_example
response_as response1
response_holds response1 "hello, run 1" || die "the Response pane does not show hello, run 1: $(grep -A2 '"response1"' "$(prefs_file)")"

step 4: after a restart, the same steps
kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
gui_start
gui_sync restarted
load_example
response_as response2
response_holds response2 "hello, run 2" || die "the Response pane does not show hello, run 2: $(grep -A2 '"response2"' "$(prefs_file)")"

kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
echo "load e2e: ok"
