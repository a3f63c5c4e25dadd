#!/usr/bin/env bash
# The standard dialogs end to end on an Xvfb screen, with real keys: a
# confirmation that a script waits on, answered with Return and then with
# Escape, paints its canvas red and then blue; a save dialog answered by
# typing a path hands the script a writer, and what it writes reaches the
# file; a field dialog answered with Enter in its field refuses a bad number
# in red until the field is corrected, and Enter on its focused Ok submits;
# a form shown modally is submitted with Enter in its entry.
# Usage: std_dialogs_e2e_test.sh WEXEL_GUI GUI_XWAIT
set -euo pipefail
export WEXEL_GUI=$1 XWAIT=$2
source "$(dirname "$0")/xvfb_harness.sh"

xvfb_start 1280x800
step() { echo "== $*"; }

win_pixel() {  # WIN X Y: "R G B" of one pixel of the window's own area
  import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- |
    awk 'NR == 2 { s = $0; sub(/^[^(]*\(/, "", s); split(s, c, /[,)]/); print int(c[1]), int(c[2]), int(c[3]) }'
}
pref_value() {  # NAME: the stored value as the preferences file holds it
  grep -A2 "\"$1\"" "$(prefs_file)" 2>/dev/null | awk -F': ' '/"value"/ { v = $2; sub(/,$/, "", v); gsub(/"/, "", v); print v }'
}
stored() { [[ -n $(pref_value "$1") ]]; }

# Waits for the dialog titled TITLE, then presses KEY in it; on a loaded
# machine a key sent as the dialog maps can be lost, so while the dialog
# stays open the key is sent once more.
answer() {  # TITLE KEY...
  local title=$1
  shift
  local dialog
  dialog=$("$XWAIT" map "=$title" 60) || die "no \"$title\" dialog"
  gui_focus "$dialog"
  sleep 0.5
  xdotool key --delay 20 "$@"
  gone() { "$XWAIT" none "=$title"; }
  if ! wait_until 10 gone; then
    gui_focus "$dialog"
    xdotool key --delay 20 "$@"
    wait_until 30 gone || die "the \"$title\" dialog did not close"
  fi
}

step 1: a window with a canvas over a pixmap
gui_start
gui_sync started
gui_line '1 1 Pixmap.new^ const: pm  pm CanvasImage.new^ const: ci  App.app "Canvas demo" Window.new^ const: w  ci w.setContent^  320 200 w.resize^  w.show^'
canvas=$("$XWAIT" map "=Canvas demo" 60) || die "no canvas window"
sized() { [[ $(window_size "$canvas") == 320x200 ]]; }
wait_until 60 sized || die "the canvas window is $(window_size "$canvas")"

step 2: a confirmation answered with Return, then with Escape
gui_focus
gui_line ': ask w "Paint" "Fill red?" ConfirmationDialog.show^ 1 == if Color.red else Color.blue then pm.fill^ ci.refresh^ ;'
gui_sync defined
pixel_is() { [[ $(win_pixel "$canvas" 160 100) == "$1" ]]; }
gui_line 'ask'
answer Paint Return
wait_until 60 pixel_is "255 0 0" || die "after Return, (160, 100) is $(win_pixel "$canvas" 160 100), not red"
gui_focus
gui_line 'ask'
answer Paint Escape
wait_until 60 pixel_is "0 0 255" || die "after Escape, (160, 100) is $(win_pixel "$canvas" 160 100), not blue"

step 3: a save dialog answered by typing a path
saved=$HARNESS_TMP/saved.txt
gui_focus
# The path the line prints is also stored, to be compared.
gui_line 'w FileDialog.showSaveText^ drop >xs "hi" x:.writeString^ x:.close^ xs> drop dup "savedPath" Prefs.setString^ $'
dialog=$("$XWAIT" map "Save" 60) || die "no save dialog"
gui_focus "$dialog"
sleep 0.5
# The name field has the focus; a path typed too early loses characters,
# so it is checked by its result and typed once more while the dialog stays.
xdotool type --delay 10 "$saved"
xdotool key Return
closed() { "$XWAIT" none "Save"; }
if ! wait_until 10 closed; then
  gui_focus "$dialog"
  xdotool key ctrl+a
  xdotool type --delay 10 "$saved"
  xdotool key Return
  wait_until 30 closed || die "the save dialog did not close"
fi
wait_until 60 stored savedPath || die "the saving line did not finish"
[[ $(pref_value savedPath) == "$saved" ]] || die "the line printed $(pref_value savedPath), not $saved"
[[ $(cat "$saved") == hi ]] || die "the file holds '$(cat "$saved" 2>/dev/null)', not hi"

step 4: a field dialog answered with Enter
# The entry has the focus when the dialog opens.
shell_active() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$GUI_WIN" ]]; }
field_dialog() {  # NAME: a line that asks for the Int field age and stores it under NAME
  # Keys typed while the focus is still coming back from a closed dialog
  # are lost on a loaded machine: type once the shell window has it.
  gui_focus
  wait_until 30 shell_active || die "the shell window did not get the focus back"
  sleep 0.3
  gui_line "Dialog.newFieldDialogParams^ >xs 1 x:.fields.age! xs> Dialog.showFieldDialog^ drop .age \"$1\" Prefs.setInt^"
  dialog=$("$XWAIT" map "=Information Request" 60) || die "no field dialog"
  gui_focus "$dialog"
  sleep 0.5
}
# Red text (the refusal) in the dialog; grep reads every pixel (with -q it
# would stop at the first, and the pipe's writer would fail).
shows_red() {
  (($(import -window "$dialog" -depth 8 txt:- 2>/dev/null |
    grep -cE ': \((2[2-5][0-9]),([0-9]|[1-5][0-9]),([0-9]|[1-5][0-9])[,)]') > 0))
}
field_dialog age
xdotool key --delay 20 ctrl+a
xdotool type --delay 10 4x
xdotool key Return
wait_until 30 shows_red || die "no refusal shown after Enter with 4x"
"$XWAIT" none "=Information Request" && die "the dialog closed on a refused field"
xdotool key BackSpace
no_red() { ! shows_red; }
wait_until 30 no_red || die "the refusal stays after the field is corrected"
xdotool key Return
wait_until 60 stored age || die "Enter in the corrected field did not submit"
[[ $(pref_value age) == 4 ]] || die "age is $(pref_value age), not 4"

field_dialog ageByOk
xdotool key --delay 20 Tab Return  # Tab: from the entry to Ok
wait_until 60 stored ageByOk || die "Enter on the focused Ok did not submit"
[[ $(pref_value ageByOk) == 1 ]] || die "ageByOk is $(pref_value ageByOk), not 1"

step 5: a form shown modally, submitted with Enter in its entry
gui_focus
gui_line 'Form.new^ const: mf  Entry.new^ const: me  "Name" me mf.append^  w "Ask" mf.showModal^ "formAnswer" Prefs.setInt^ me.text "formName" Prefs.setString^'
dialog=$("$XWAIT" map "=Ask" 60) || die "no form dialog"
gui_focus "$dialog"
sleep 0.5
xdotool type --delay 10 Ann  # the first row has the focus
xdotool key Return
wait_until 60 stored formName || die "Enter in the form's entry did not submit it"
[[ $(pref_value formAnswer) == 1 && $(pref_value formName) == Ann ]] ||
  die "form answered $(pref_value formAnswer) with $(pref_value formName), not 1 with Ann"

kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
echo "std dialogs e2e: ok"
