#!/usr/bin/env bash
# The text-mode shell end to end on a real terminal (tmux): the window and
# its legend, a sent line in Response and History, a failing line, Ctrl+B
# with nothing running, a loaded script reading standard input, a long
# output, a small terminal, Ctrl+Q, and the terminal given back (also after
# a terminate signal). Usage: shell_test.sh WEXEL
set -uo pipefail
wexel=$(realpath "$1")
source "$(dirname "$0")/tmux_pane.sh" wxshell

# One plain shell in a 100x40 pane, without a desktop (so no clipboard).
tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 40 "env -u DISPLAY -u WAYLAND_DISPLAY bash --norc --noprofile"
tmux -L "$sock" set-option -t t remain-on-exit on >/dev/null
cd "$work"
send "cd '$work'; export TERM=xterm-256color; stty -g > stty0; '$wexel'; echo status=\$?; stty -g > stty1; echo DONE\"\"-1" Enter

wait_for " Response " || fail "no shell window"
screen | grep -qF " History " || fail "no History pane"
screen | grep -qF " Prompt " || fail "no prompt box"
screen | grep -qE "^File +Edit +Run +View +Help" || fail "no menu bar"
legend=" idle  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  |  clipboard off — use terminal paste"
screen | grep -qF -- "$legend" || fail "legend is not: $legend"
echo "ok: window, menu bar and legend"

send '( 1 2 3 ) .len $' Enter
wait_for "║3 " || fail "3 not in Response"
screen | grep -qF "║( 1 2 3 ) .len \$ " || fail "line not in History"
echo "ok: a sent line answers in Response and goes to History"

send ': boom 1 0 / ; boom' Enter
wait_for "Fatal Error: " || fail "no fault report"
wait_for "idle  |" || fail "still busy after a failing line"
send '40 2 + $' Enter
wait_for "║42 " || fail "shell not usable after a failing line"
echo "ok: a failing line shows its report and the shell goes on"

send C-b
sleep 0.5
send '"after-break" $' Enter
wait_for "║after-break" || fail "Ctrl+B with nothing running ended the loop"
echo "ok: Ctrl+B while idle keeps the loop"

# A stop that ends an event handler (`exit`, or Ctrl+B on one that runs on)
# ends that handler only: the values left at the prompt stay, as for a
# handler that returns, and what the stopped handler pushed is dropped. So
# does Ctrl+B with nothing running. Each row: name, the handler's body
# (none: no handler; its source hands it no event, as a timer's does), when
# the user breaks. The handler's event is posted by the line itself, so it
# runs before the next line, which waits (BUSY) behind a handler that runs
# on; a Ctrl+C typed then changes nothing.
send 'TypedObject.newTypeDef^ >xs "Stopper" x:.name! xs> TypedObject.makeType^  Stopper.new^ const: stopper "typed-stopper" $' Enter
wait_for "║typed-stopper" || fail "no Stopper type"
while IFS='|' read -r name body breakIt; do
  if [[ -n $body ]]; then
    send ": Stopper#$name $body ;  \"defined-$name\" \$" Enter
    wait_for "║defined-$name" || fail "$name: no handler"
  fi
  send "42 7 \"left-$name\" \$" Enter
  wait_for "║left-$name" || fail "$name: 42 7 not taken"
  if [[ -n $body ]]; then
    send "stopper.$name~ EventAgain.new^ .again^ drop  \"posted-$name\" \$" Enter
    wait_for "║posted-$name" || fail "$name: the event was not posted"
  fi
  [[ $breakIt == idle ]] && { send C-b; sleep 0.5; }
  send "\"stack-$name \" \$ depth \$ sp \$ sp \$" Enter
  if [[ $breakIt == busy ]]; then
    wait_for "BUSY" || fail "$name: the handler does not run on"
    send C-c
    send C-b
  fi
  wait_for "║stack-$name 2 7 42" || fail "$name: the prompt's values are not 42 7"
done <<'ROWS'
Exit|99 exit "after exit" $|
Break|99 0 forever 1 + /forever|busy
Return|"returned" $|
Idle||idle
ROWS
send '"after-stops" $' Enter
wait_for "║after-stops" || fail "the shell does not take lines after the stops"
echo "ok: a stop in a handler or while idle keeps the prompt's values"

# The terminal is the shell's: a script loaded with Ctrl+L that reads its
# standard input (the guide's adding script, which opens /dev/stdin) meets
# the end of input at once, and the shell goes on taking lines.
cat > sum.wxl <<'EOF'
"/dev/stdin" TextReader.newFromFile^ const: in
: total 0 l.sum! 0 l.n!
  begin in.readLine^ while
    str::trim dup str::len 0 > if cast::toInt l.sum + l.sum! l.n 1 + l.n! else drop then
  repeat
  l.n $ " numbers, sum " $ l.sum $ nl ;
total
EOF
send C-l
wait_for " Load File " || fail "Ctrl+L did not open the browser"
wait_for "sum.wxl" || fail "sum.wxl is not listed"
send Tab
sleep 0.3
send Enter
wait_for "║0 numbers, sum 0" || fail "a script reading standard input did not meet its end"
wait_for "idle  |" || fail "busy after the script read standard input"
send '"after-stdin" $' Enter
wait_for "║after-stdin" || fail "shell not usable after a script read standard input"
echo "ok: a loaded script reading standard input gets its end at once"

# A long output: the buffers keep their last lines, the script is not held.
send ': many 1 100000 range foreach i $ "\n" $ /foreach ; many' Enter
wait_for "║100000 " 600 || fail "100000 lines did not reach the pane"
wait_for "idle  |" || fail "busy after the long output"
echo "ok: 100,000 lines reach the Response pane"

# A small terminal: History gives its rows up first, so the Response pane
# still shows an answer (its line starts at the pane's border).
# Each line is sent once the shell has drawn itself at the new size (a row
# as wide as the pane, ending in a border), and its answer is waited for as
# long as a loaded machine needs: nothing hangs on how soon the program
# gets to the resize.
drawn_at() {  # drawn_at WIDTH: a row of the screen is WIDTH wide and ends in a border
  screen | python3 -c '
import sys
w = int(sys.argv[1])
rows = sys.stdin.read().split("\n")
sys.exit(0 if any(len(r) == w and r.endswith("\u2551") for r in rows) else 1)' "$1"
}
wait_drawn() {  # wait_drawn WIDTH
  for _ in $(seq 600); do
    drawn_at "$1" && return 0
    sleep 0.1
  done
  return 1
}
for size in 60x15 40x10; do
  tmux -L "$sock" resize-window -t t -x "${size%x*}" -y "${size#*x}"
  wait_drawn "${size%x*}" || fail "the shell did not draw itself at $size"
  send "\"small-$size\" \$" Enter
  wait_for "║small-$size" 600 || fail "at $size the answer is not in Response"
  screen | grep -qF " Prompt " || fail "at $size no prompt box"
done
tmux -L "$sock" resize-window -t t -x 100 -y 40
wait_for " History " || fail "History not back at 100x40"
echo "ok: at 60x15 and 40x10 the Response pane shows the answer"

send C-q
wait_for "DONE-1" || fail "Ctrl+Q did not end the shell"
grep -q . stty0 || fail "no terminal modes recorded"
screen | grep -qF "status=0" || fail "Ctrl+Q: status is not 0"
screen | grep -qF "║" && fail "shell still on screen after Ctrl+Q"
[[ $(cat stty1) == "$(cat stty0)" ]] || fail "terminal modes not restored after Ctrl+Q"
echo "ok: Ctrl+Q exits 0 with the terminal restored"

# A terminate signal ends the shell with status 143, terminal given back.
# The shell records its own pid (bash execs the program in its place), so
# the signal reaches this wexel and no other.
send "clear; bash -c 'echo \$\$ > wpid; exec \"\$0\"' '$wexel'; echo status2=\$?; stty -g > stty2; echo DONE\"\"-2" Enter
wait_for " Response " || fail "second shell did not start"
pid=$(cat wpid) || fail "no pid recorded"
kill -TERM "$pid"
wait_for "DONE-2" || fail "terminate did not end the shell"
screen | grep -qF "status2=143" || fail "terminate: status is not 143"
screen | grep -qF "║" && fail "shell still on screen after terminate"
[[ $(cat stty2) == "$(cat stty0)" ]] || fail "terminal modes not restored after terminate"
echo "ok: terminate exits 143 with the terminal restored"
echo "all shell checks passed"
