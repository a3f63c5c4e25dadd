#!/usr/bin/env bash
# The desktop program end to end on a 3840x2160 Xvfb screen, with real keys:
# the scale invitation and its refusal, a stored UI scale, the busy status,
# a queue flooded by Ctrl+Q while a line spins, Ctrl+B, interrupt and
# terminate, the newcomer's example loaded with Ctrl+L, two programs
# sharing the preferences file, a flush lost at the end, and a preferences
# file nested too deep.
# Usage: gui_e2e_test.sh WEXEL_GUI GUI_XWAIT EXAMPLE
set -euo pipefail
export WEXEL_GUI=$1 XWAIT=$2
example=$3
source "$(dirname "$0")/xvfb_harness.sh"

xvfb_start 3840x2160
step() { echo "== $*"; }

# 1. The first start invites to enlarge the UI; declined, it says so in the
#    preferences and never asks again.
step 1: invitation
gui_start
invite=$("$XWAIT" map "=Display scale" 60) || die "no invitation on the first start"
gui_focus "$invite"
xdotool key Escape  # the invitation's No
wait_until 60 prefs_has ui.scale.nagDismissed || die "the refusal was not stored"
gui_keys ctrl+q
gui_wait_exit
[[ $GUI_RC == 0 ]] || die "Ctrl+Q: status $GUI_RC"

gui_start
gui_sync started
"$XWAIT" none "=Display scale" || die "invited again after a refusal"
gui_line '2.0 "ui.scale" Prefs.setFloat^'
gui_sync scaleStored
gui_keys ctrl+q
gui_wait_exit
[[ $GUI_RC == 0 ]] || die "Ctrl+Q: status $GUI_RC"

# 2. The stored scale takes effect at the next start; the environment wins.
step 2: stored scale
gui_start
size_is() { [[ $(window_size "$GUI_WIN") == "$1" ]]; }
wait_until 60 size_is 1440x1120 || die "scaled window is $(window_size "$GUI_WIN")"
scaled_corner_painted() { [[ $(pixel 1400 1100) != "0 0 0" ]]; }
wait_until 60 scaled_corner_painted || die "the scaled window does not reach (1400, 1100)"
kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"

gui_start QT_SCALE_FACTOR=1
wait_until 60 size_is 720x560 || die "QT_SCALE_FACTOR=1 window is $(window_size "$GUI_WIN")"

# 3. A spinning line: the status turns red; 200 Ctrl+Q overflow the event
#    queue while the window keeps answering; Ctrl+B breaks the line and the
#    queued Quit ends the program.
step 3: a spinning line, a full queue, Ctrl+B
gui_line '1 "spinning" Prefs.setInt^ : spin begin again ; spin'
wait_until 60 prefs_has spinning || die "the spinning line did not start"
busy_red() { has_colour_near 560 0 160 560 192 0 0 40; }
wait_until 60 busy_red || die "no busy colour while the line runs"
for _ in $(seq 10); do gui_keys ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q \
  ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q ctrl+q; done
xdotool windowsize "$GUI_WIN" 900 700
grown_area_painted() { [[ $(pixel 880 680) != "0 0 0" ]]; }
wait_until 60 grown_area_painted || die "the window stopped answering while the queue was full"
kill -0 "$GUI_PID" || die "the program ended before the break"
gui_keys ctrl+b
gui_wait_exit
[[ $GUI_RC == 0 ]] || die "Ctrl+B then the queued Quit: status $GUI_RC"

# 4. An interrupt breaks a running line; a terminate ends with status 143,
#    what an open file still buffers handed over (5,000 lines, 145,000
#    bytes: more than two buffers' worth); a hang-up likewise, with 129; a
#    file still being written ends on a whole line.
step 4: interrupt and terminate
gui_start
gui_line '1 "spin2" Prefs.setInt^ : spin begin again ; spin'
wait_until 60 prefs_has spin2 || die "the second spinning line did not start"
kill -INT "$GUI_PID"
gui_sync afterInterrupt
log_lines() {
  gui_line "\`$HARNESS_TMP/$1\` TextWriter.newFromFileTruncateOrCreate^ const: $2 : fill$2 1 5000 range foreach \"0123456789 a line of the log\" $2.writeLine^ /foreach ; fill$2"
  gui_sync "$2Written"
}
log_lines term.log termLog
kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
[[ $(wc -c <"$HARNESS_TMP/term.log") == 145000 ]] || die "terminate: $(wc -c <"$HARNESS_TMP/term.log") bytes of the log"
gui_start
log_lines hup.log hupLog
kill -HUP "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 129 ]] || die "hang-up: status $GUI_RC"
[[ $(wc -c <"$HARNESS_TMP/hup.log") == 145000 ]] || die "hang-up: $(wc -c <"$HARNESS_TMP/hup.log") bytes of the log"
# A terminate while a loaded file still writes: the file ends on a whole
# line, however far the writer got. Each line is longer than a writer's
# buffer, so it reaches the file as soon as it is written: a line begun
# after the exit's flush would show as the file's end.
lines=$HARNESS_TMP/lines.txt
printf '`%s` TextWriter.newFromFileTruncateOrCreate^ const: out\n"x" 6000 str::repeat const: pad\n: fill 0 begin 1 + dup cast::toText " " str::+ pad str::+ out.writeLine^ true while repeat ;\nfill\n' \
  "$lines" >"$HARNESS_TMP/writer.wxl"
twenty_lines() { [[ -f $lines && $(stat -c %s "$lines") -gt $((20 * 6006)) ]]; }
for round in 1 2 3; do
  rm -f "$lines"
  gui_start
  gui_line "\`$HARNESS_TMP/writer.wxl\` compileFromFile"
  # Keys typed into a window only just mapped can be lost: typed again.
  wait_until 30 twenty_lines || { gui_keys ctrl+a; gui_line "\`$HARNESS_TMP/writer.wxl\` compileFromFile"; }
  wait_until 60 twenty_lines || die "terminate while writing, round $round: the writer did not start"
  kill -TERM "$GUI_PID"
  gui_wait_exit
  [[ $GUI_RC == 143 ]] || die "terminate while writing, round $round: status $GUI_RC"
  cut=$(awk '$1 != NR || NF != 2 || length($2) != 6000 { print "line " NR " of " length($0) " bytes"; exit }' "$lines")
  [[ -z $cut && $(tail -c 1 "$lines" | od -An -tx1) == " 0a" ]] ||
    die "terminate while writing, round $round: the file ends inside a line (${cut:-the last line has no line feed})"
done

# 5. The newcomer's example, loaded with Ctrl+L by typing its path, counts
#    its runs across restarts.
step 5: the example
runs() { grep -A2 '"runs"' "$(prefs_file)" 2>/dev/null | awk -F': ' '/"value"/ { print $2 + 0 }'; }
runs_is() { [[ $(runs) == "$1" ]]; }
# A path typed into a dialog that has only just mapped can lose keys on a
# loaded machine: while the count has not moved and the dialog is still
# open, it is closed and the load done again.
load_example() {
  local try dialog
  for try in 1 2 3; do
    gui_focus
    gui_keys ctrl+l
    dialog=$("$XWAIT" map "=Load" 60) || continue
    gui_focus "$dialog"
    xdotool type --delay 10 "$example"
    xdotool key Return
    wait_until 30 runs_is "$1" && return 0
    # The dialog has gone: the load went ahead and is only slow.
    "$XWAIT" none "=Load" >/dev/null && { wait_until 60 runs_is "$1"; return; }
    gui_focus "$dialog"
    xdotool key Escape
  done
  return 1
}
for n in 1 2; do
  gui_start
  load_example "$n" || die "run $n: runs is $(runs)"
  kill -TERM "$GUI_PID"
  gui_wait_exit
  [[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
done
# 6. Two programs at once, each storing a key of its own: each write lays
#    its changes over what the file holds, so after a restart both keys are
#    there.
step 6: two programs, one preferences file
gui_start
first_pid=$GUI_PID
"$WEXEL_GUI" >>"$HARNESS_TMP/gui.out" 2>>"$HARNESS_TMP/gui.err" &
second_pid=$!
second_win=""
second_mapped() {
  second_win=$(xdotool search --onlyvisible --name '^Wexel$' 2>/dev/null | grep -vx "$GUI_WIN" | head -1)
  [[ -n $second_win ]]
}
wait_until 120 second_mapped || die "no second shell window"
gui_sync fromFirst
GUI_WIN=$second_win
gui_sync fromSecond
prefs_has fromFirst || die "the second program's write lost the first one's key"
kill -TERM "$first_pid" "$second_pid"
second_rc=0
wait "$second_pid" || second_rc=$?
[[ $second_rc == 143 ]] || die "the second program: status $second_rc"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "terminate: status $GUI_RC"
gui_start
gui_line '"fromFirst" 0 Prefs.getInt^ "fromSecond" 0 Prefs.getInt^ + "bothFound" Prefs.setInt^'
both_found() { [[ $(pref_value bothFound) == 2 ]]; }
wait_until 60 both_found || die "after a restart the program finds $(pref_value bothFound) of the two keys"
kill -TERM "$GUI_PID"
gui_wait_exit

# 7. A file a line opened and never closed, whose bytes cannot be written
#    (a full device): the end names it on standard error and is a failed
#    one; a terminate names it too and keeps its status. A preferences file
#    with an entry nested 100,000 deep is set aside as damaged, and the
#    program starts.
step 7: a lost flush, a preferences file nested too deep
new_err() { tail -c +$((err_from + 1)) "$HARNESS_TMP/gui.err"; }
if [[ -w /dev/full ]]; then
  for how in quit terminate; do
    err_from=$(stat -c %s "$HARNESS_TMP/gui.err")
    gui_start
    gui_store "full$how" "\`/dev/full\` TextWriter.newFromFileTruncateOrCreate^ const: full$how \"a line\" full$how.writeLine^ 1 \"full$how\" Prefs.setInt^"
    want=143
    if [[ $how == quit ]]; then
      gui_keys ctrl+q
      want=1
    else
      kill -TERM "$GUI_PID"
    fi
    gui_wait_exit
    [[ $GUI_RC == "$want" ]] || die "a lost flush at $how: status $GUI_RC"
    new_err | grep -qF "/dev/full: exit flush: write /dev/full: No space left on device" ||
      die "a lost flush at $how: standard error '$(new_err)'"
  done
fi
python3 -c 'd = 100000; print("{\"deep\": {\"type\": \"intList\", \"value\": " + "[" * d + "]" * d + "}}")' >"$(prefs_file)"
err_from=$(stat -c %s "$HARNESS_TMP/gui.err")
gui_start
# Starting empty, it invites to enlarge the UI again, as at a first start.
invite=$("$XWAIT" map "=Display scale" 60) || die "no invitation after the deep file was set aside"
gui_focus "$invite"
xdotool key Escape
gui_sync afterDeep
[[ -s "$(prefs_file).bad" ]] || die "the deep preferences file was not set aside"
new_err | grep -qF "unreadable (nesting deeper than 128 at offset" || die "deep preferences: '$(new_err)'"
kill -TERM "$GUI_PID"
gui_wait_exit
[[ $GUI_RC == 143 ]] || die "after deep preferences: status $GUI_RC"
echo "gui e2e: ok"
