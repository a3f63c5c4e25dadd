#!/usr/bin/env bash
# The shell's pages end to end on a real terminal (tmux): the prompt and
# field dialogs answering a waiting script, the file browser's listing,
# filter and load, the View menu, Help > About and Help > Words (reached by
# mouse, as no key moves the focus to the menu bar). Usage: shell_pages_test.sh WEXEL
set -uo pipefail
wexel=$(realpath "$1")
source "$(dirname "$0")/tmux_pane.sh" wxpages
wait_count() {  # wait_count TEXT N: until TEXT shows on N lines
  for _ in $(seq 150); do
    (( $(screen | grep -cF -- "$1") == $2 )) && return 0
    sleep 0.1
  done
  return 1
}
click() { tmux -L "$sock" send-keys -t t -l $'\e[<0;'"$1;$2"'M'$'\e[<0;'"$1;$2"'m'; }

mkdir -p "$work/dir/sub" "$work/dir/Zed"
printf '"compiled-b" $\n' > "$work/dir/b.wxl"
printf '// empty\n' > "$work/dir/A.WXLM"
echo text > "$work/dir/c.txt"
touch "$work/dir/.hidden"

tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 36 "env -u DISPLAY -u WAYLAND_DISPLAY bash --norc --noprofile"
tmux -L "$sock" set-option -t t remain-on-exit on >/dev/null
send "cd '$work/dir'; export TERM=xterm-256color; '$wexel'; echo status=\$?" Enter
wait_for " Response " || fail "no shell window"

# ---- prompt dialog: Enter chooses Ok, Tab Enter and Escape Cancel
# The typed line itself holds "Go?", so wait for the page's own Cancel button:
# a key sent while the line is still starting is dropped as busy input.
ask() { send "\"Go?\" Dialog.showDefaultPrompt^ \"<\" \$ \$ \">\" \$" Enter; wait_for "Cancel" || fail "no prompt page"; }
ask; send Enter;        wait_for "║<1>" || fail "Enter did not answer 1"
ask; send Tab Enter;    wait_for "║<0>" || fail "Tab Enter did not answer 0"
send '"x" $' Enter;     wait_for "║x" || fail "shell not back"
ask; send Escape;       wait_count "║<0>" 2 || fail "Escape did not answer 0"
echo "ok: the prompt dialog answers 1, 0 and 0"

# ---- field dialog: 4.2 is refused for an Int field, 42 accepted
send '{ { 7 "age" } "fields" } Dialog.showFieldDialog^ "[" $ $ " " $ .age $ "]" $' Enter
wait_for "age: 7" || fail "no field page"
send BSpace '4.2' Tab Enter
wait_for "age: not an integer" || fail "4.2 was not refused"
send BSpace BSpace BSpace '42' Tab Enter
wait_for "║[true 42]" || fail "42 was not accepted"
echo "ok: the field dialog refuses 4.2 and accepts 42"

# ---- the browser: folders first, the filter, loading b.wxl
send C-l
wait_for " Load File " || fail "Ctrl+L did not open the browser"
rows=$(screen | sed -n 's/.*║║\([^ ║]*\) *║║\([^ ║]*\) *║║.*/\1|\2/p' | head -3 | tr '\n' ' ')
[[ $rows == "..|A.WXLM Zed/|b.wxl sub/| " ]] || fail "listing is: '$rows'"
send BTab BTab Down
sleep 0.3
send Down Enter
wait_for "c.txt" || fail "All files did not add c.txt"
send Tab Tab Tab Down Enter
wait_for "║compiled-b" || fail "choosing b.wxl did not compile it"
screen | grep -qF "compileFromFile" || fail "the compile script is not in History"
echo "ok: the browser lists, filters and loads"

# ---- View menu and About
click 35 1
wait_for "Stdout/Stderr" || fail "the View menu did not open"
send Down Down Enter
wait_for " \$, Errors (Stdout) " || fail "View did not switch to Stdout/Stderr"
wait_for "[true 42]compiled-b" 20 || fail "the Stdout pane does not show the output written before the switch"
click 54 1
send Down Down Down Enter
wait_for "Wexel version: 0.0.10" || fail "About does not show the version"
send Escape
sleep 0.3
screen | grep -qF "Wexel version" && fail "Escape did not close About"
echo "ok: View switches the panes, About shows the version"

# ---- Help > Words sends `list`: the words of the search order reach the
# Response pane, module by module (the view is back on Response first).
click 35 1
wait_for "Stdout/Stderr" || fail "the View menu did not open again"
send Down Enter
wait_for " Response " || fail "View did not switch back to Response"
click 54 1
send Down Enter
wait_for "║list " || fail "Help > Words did not send list"
# The listing ends with the core types, wrapped and indented.
wait_for "║  HttpServeJob " || fail "the listing did not reach its last type"
screen | grep -qE "║  .*StringBuilder" || fail "the core types are not listed"
screen | grep -qF "unknown word" && fail "Help > Words failed: unknown word"
echo "ok: Help > Words lists the words in the Response pane"
send C-q
wait_for "status=0" || fail "Ctrl+Q did not end the shell"
echo "all shell page checks passed"
