#!/usr/bin/env bash
# End to end on a real terminal (tmux): the demo shows a 60x10
# double-bordered " Prompt " box with Ok and Cancel; Tab then Enter chooses
# Cancel; the terminal modes and the main screen are back afterwards, also
# when the program dies of SIGABRT.
set -uo pipefail
demo=$1
command -v tmux >/dev/null || { echo "tmux missing"; exit 1; }
# The panes are read as UTF-8 (borders are box-drawing characters), so the
# terminal and the program run in a UTF-8 locale whatever the caller's: a
# fresh system sets none.
export LC_ALL=C.UTF-8
# shellcheck source=../lib/background.sh
. "$(dirname "$0")/../lib/background.sh"
work=$(mktemp -d)
sock="tkdemo$$"
guard rm -rf "$work"
guard tmux -L "$sock" kill-server
fail() { echo "FAIL: $*"; echo "--- screen"; tmux -L "$sock" capture-pane -p -t t 2>/dev/null; exit 1; }

wait_for() {  # wait_for TEXT: until the pane shows TEXT (at most ~10 s)
  for _ in $(seq 100); do
    tmux -L "$sock" capture-pane -p -t t | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

# One shell in an 80x24 pane; it runs the demo, then records the terminal modes.
tmux -L "$sock" -f /dev/null new-session -d -s t -x 80 -y 24 "bash --norc --noprofile"
tmux -L "$sock" set-option -t t remain-on-exit on >/dev/null
tmux -L "$sock" send-keys -t t "export TERM=xterm-256color; stty -g > '$work/stty0'; '$demo' > '$work/out'; stty -g > '$work/stty'; echo DONE\"\"-1" Enter
wait_for "Prompt" || fail "no prompt box"
screen=$(tmux -L "$sock" capture-pane -p -t t)
top=$(grep -n "╔" <<<"$screen" | head -1 | cut -d: -f1)
bottom=$(grep -n "╚" <<<"$screen" | head -1 | cut -d: -f1)
[[ -n $top && -n $bottom ]] || fail "no double border"
(( bottom - top + 1 == 10 )) || fail "box is $((bottom - top + 1)) rows high, not 10"
topline=$(sed -n "${top}p" <<<"$screen")
inner=${topline#*╔}; inner=${inner%╗*}
(( ${#inner} + 2 == 60 )) || fail "box is $(( ${#inner} + 2 )) columns wide, not 60"
grep -qF "═ Prompt ═" <<<"$topline" || fail "title missing from the top border"
grep -q "Ok" <<<"$screen" && grep -q "Cancel" <<<"$screen" || fail "buttons missing"
echo "$screen" | sed -n "${top},${bottom}p"

tmux -L "$sock" send-keys -t t Tab
tmux -L "$sock" send-keys -t t Enter
wait_for "DONE-1" || fail "demo did not end"
stty_before=$(cat "$work/stty0")
grep -qx "choice: Cancel" "$work/out" || fail "choice was: $(cat "$work/out")"
tmux -L "$sock" capture-pane -p -t t | grep -q "╔" && fail "box still on screen after exit"
[[ $(cat "$work/stty") == "$stty_before" ]] || fail "terminal modes not restored: $(cat "$work/stty") vs $stty_before"
echo "ok: Tab + Enter chose Cancel, terminal restored"

# Fatal signal: modes and screen are restored before the process dies.
tmux -L "$sock" send-keys -t t "clear; '$demo' --abort 2>/dev/null; echo status=\$?; stty -g > '$work/stty2'; echo DONE\"\"-2" Enter
wait_for "DONE-2" || fail "aborting demo did not end"
tmux -L "$sock" capture-pane -p -t t | grep -q "status=134" || fail "demo did not die of SIGABRT"
tmux -L "$sock" capture-pane -p -t t | grep -q "╔" && fail "box still on screen after abort"
[[ $(cat "$work/stty2") == "$stty_before" ]] || fail "terminal modes not restored after SIGABRT"
echo "ok: SIGABRT restored the terminal"
