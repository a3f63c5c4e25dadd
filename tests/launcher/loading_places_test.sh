#!/usr/bin/env bash
# A file that loads a file, and a file that loads itself through another,
# loaded in every way a user loads a file: the script path, a piped
# compileFromFile, -i on a terminal, the plain prompt on a terminal, the
# full-screen shell's Ctrl+L (tmux), the desktop's File ▸ Load
# (gui-load-run), a project and a manifest. The first prints what the file
# it loads defines; the second is refused with the files of its cycle, and
# the prompt goes on after it.
# Usage: loading_places_test.sh WEXEL GUI_LOAD_RUN
set -uo pipefail
wexel=$(realpath "$1")
gui_load_run=$(realpath "$2")
source "$(dirname "$0")/../shell/tmux_pane.sh" wxplaces
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# nest/a.wxl loads lib/b.wxl by its whole path and uses what it defines;
# cycle/s1.wxl loads cycle/s2.wxl, which loads s1.wxl again.
mkdir -p "$work/lib" "$work/nest" "$work/cycle"
# Both begin with a forget mark, so the desktop's loads of a.wxl one after
# another (by itself, by a project, by a manifest) each replace the last.
printf 'forget: bMark\n: greet "hi from b" $ nl ;\n' >"$work/lib/b.wxl"
printf 'forget: aMark\n"%s/lib/b.wxl" compileFromFile\ngreet\n' "$work" >"$work/nest/a.wxl"
printf '"top of s1" $ nl\n"%s/cycle/s2.wxl" compileFromFile\n' "$work" >"$work/cycle/s1.wxl"
printf '"%s/cycle/s1.wxl" compileFromFile\n' "$work" >"$work/cycle/s2.wxl"
for d in nest cycle; do
  first=$([[ $d == nest ]] && echo a.wxl || echo s1.wxl)
  printf '{"name":"p","version":"1","files":["%s"]}' "$first" >"$work/$d/p.wxlp"
  printf '%s\n' "$first" >"$work/$d/m.wxlm"
done

# check PLACE CASE OUTPUT: what a load showed, held against its case.
check() {
  local place=$1 case=$2 out=$3
  [[ $out == *transaction* ]] && fail "$place/$case: the engine's own text: $out"
  if [[ $case == nest ]]; then
    [[ $out == *"hi from b"* && $out != *Error* ]] || fail "$place/$case: '$out'"
  else
    local s1=$work/cycle/s1.wxl s2=$work/cycle/s2.wxl
    [[ $out == *"$s1 loads itself: $s1 -> $s2 -> $s1"* ]] || fail "$place/$case: no cycle named: '$out'"
    # The file that was loaded ran once: refused before it ran again.
    (($(grep -o "top of s1" <<<"$out" | wc -l) <= 1)) || fail "$place/$case: s1.wxl ran twice: '$out'"
    # A manifest or a project names the file that failed before the
    # located error, and so shows the fault report of any failed file.
    [[ $place != *Manifest* && $place != *Project* && $out == *"Return Stack"* ]] &&
      fail "$place/$case: a refusal shows a stack dump: '$out'"
  fi
  echo "ok: $place/$case"
}

file_of() { [[ $1 == nest ]] && echo "$work/nest/a.wxl" || echo "$work/cycle/s1.wxl"; }
want_status() { [[ $1 == nest ]] && echo 0 || echo 1; }
on_tty() { script -qec "$*" /dev/null </dev/null | tr -d '\r'; }
# Lines typed at the plain prompt on a terminal, then bye.
at_prompt() { printf '%s\n"after" $ nl\nbye\n' "$1" | script -qec "'$wexel' -headless" /dev/null | tr -d '\r'; }

for c in nest cycle; do
  f=$(file_of "$c")
  out=$("$wexel" "$f" 2>&1)
  st=$?
  check script-path "$c" "$out"
  [[ $st == "$(want_status "$c")" ]] || fail "script-path/$c: status $st"

  for how in "\"$f\" compileFromFile" "\"$work/$c/p.wxlp\" loadProject" "\"$work/$c/m.wxlm\" compileFromManifest"; do
    out=$(printf '%s\n' "$how" | "$wexel" - 2>&1)
    st=$?
    check "piped ${how##* }" "$c" "$out"
    [[ $st == "$(want_status "$c")" ]] || fail "piped ${how##* }/$c: status $st"
    out=$(at_prompt "$how")
    check "prompt ${how##* }" "$c" "$out"
    [[ $out == *$'\nafter'* ]] || fail "prompt ${how##* }/$c: the prompt did not go on: '$out'"
  done

  out=$(on_tty "'$wexel' -i '$f'")
  check "-i" "$c" "$out"

  # The desktop: each load's Response pane.
  out=$("$gui_load_run" "$f" "$work/$c/p.wxlp" "$work/$c/m.wxlm")
  places=("File Load" "File Load Project" "File Load Manifest")
  for i in 0 1 2; do
    shown=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["loads"][int(sys.argv[2])]["response"])' "$out" "$i")
    check "${places[i]}" "$c" "$shown"
  done
done

# The full-screen shell: Ctrl+L, the folder's one file, Enter.
tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 36 "env -u DISPLAY -u WAYLAND_DISPLAY bash --norc --noprofile"
tmux -L "$sock" set-option -t t remain-on-exit on >/dev/null
for c in nest cycle; do
  f=$(file_of "$c")
  mkdir -p "$work/shell-$c"
  cp "$f" "$work/shell-$c/"
  send "clear; cd '$work/shell-$c'; export TERM=xterm-256color; '$wexel'; echo status=\$?" Enter
  wait_for " Response " || fail "shell/$c: no shell window"
  send C-l
  wait_for " Load File " || fail "shell/$c: Ctrl+L did not open the browser"
  send Tab
  sleep 0.3
  send Enter
  if [[ $c == nest ]]; then wait_for "hi from b" 300; else wait_for "loads itself" 300; fi
  wait_for "idle  |" 300 || fail "shell/$c: busy after the load"
  # The pane wraps long lines: the cycle's files are checked elsewhere.
  shown=$(screen)
  [[ $shown == *transaction* || $shown == *"Return Stack"* ]] && fail "shell/$c: '$shown'"
  [[ $c == cycle && $shown != *"loads itself"* ]] && fail "shell/$c: no refusal: '$shown'"
  echo "ok: shell/$c"
  send C-q
  wait_for "status=0" || fail "shell/$c: did not end"
done

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
