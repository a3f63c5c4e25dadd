#!/usr/bin/env bash
# The README's first example as a newcomer follows it, on an Xvfb screen
# with real keys and a fresh configuration: in the source tree, start the
# program, press Ctrl+L, type examples/gui-hello.wxl and press Enter; the
# Response pane shows "hello, run 1", and the next load "hello, run 2",
# now (the dialog then opens in examples/, where the same path is typed)
# or after a restart. While the Load dialog is open it alone takes the
# keys: a second Ctrl+L opens no second dialog, and a line typed at the
# window behind it reaches no prompt.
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
# Ctrl+A, Ctrl+C, a click that lets the selection go (a pane holding a
# selection shows no new answer), then a click in the prompt and a line
# that pastes it into a raw string and stores it under NAME. The clipboard
# is left without an owner first, so a copy that has not reached it (keys
# that came while the Load dialog was still going) is seen and made again.
# A load still running keeps the prompt disabled and the pane on its last
# answer: until the pane shows TEXT, it is copied and stored again, under
# NAME-2, NAME-3 ...
response_shows() {  # NAME TEXT
  local try=0 copy name
  local end=$((SECONDS + 120))
  while ((SECONDS < end)); do
    try=$((try + 1))
    name=$1-$try
    for copy in 1 2 3; do
      "$XWAIT" clear
      gui_focus
      xdotool mousemove --window "$GUI_WIN" 300 120 click 1
      xdotool key --delay 20 ctrl+a ctrl+c
      xdotool click 1
      "$XWAIT" owned 10 && break
    done
    xdotool mousemove --window "$GUI_WIN" 300 520 click 1
    xdotool key --delay 20 ctrl+a
    xdotool type --delay 10 '`'
    xdotool key ctrl+v
    xdotool type --delay 10 "\` \"$name\" Prefs.setString^"
    xdotool key Return
    wait_until 20 prefs_has "$name" && response_holds "$name" "$2" && return 0
  done
  die "the Response pane does not show $2: $(grep -A2 "\"$1-" "$(prefs_file)")"
}
response_holds() {  # NAME TEXT
  grep -A2 "\"$1\"" "$(prefs_file)" | grep -qF "$2"
}

terminate() {
  kill -TERM "$GUI_PID"
  gui_wait_exit
  [[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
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
response_shows response1 "hello, run 1"

step 4: the next load, now, from the folder of the last one
load_example
response_shows response2 "hello, run 2"

step 5: for a newcomer again, the next load after a restart
terminate
rm -rf "${XDG_CONFIG_HOME:?}"/*
gui_start
gui_sync newcomer
load_example
response_shows response3 "hello, run 1"
terminate
gui_start
gui_sync restarted
load_example
response_shows response4 "hello, run 2"

terminate
echo "load e2e: ok"
