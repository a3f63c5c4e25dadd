#!/usr/bin/env bash
# One interrupt through the terminal program, for each way a script can be
# stuck: the run ends (well within a bound far above the time it takes: a
# hang check, not a timing test), the script goes no further, and standard
# error ends with the row's message; the status is the one of a failed run.
# Usage: break_table_test.sh WEXEL
set -u
wexel=$(realpath "$1")
# shellcheck source=../lib/background.sh
. "$(dirname "$0")/../lib/background.sh"
work=$(mktemp -d)
guard rm -rf "$work"
cd "$work"
failures=0
bound=15

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# row NAME SETUP MESSAGE SCRIPT
# SETUP runs in this shell in the work folder first (a fifo, a module, a
# stand-in server started with start_bg, which ends with the test). The
# script says "ready" before SCRIPT and "after" once past it; one SIGINT
# goes a moment after "ready", so that SCRIPT has begun to wait. A row whose
# SCRIPT fails by itself before then simply ends with its own message.
row() {
  local name=$1 setup=$2 want=$3 script=$4
  eval "$setup" || { fail "$name: setup failed"; return; }
  printf '"ready" $ nl\n%s\n"after" $ nl\n' "$script" >row.wxl
  start_bg "$wexel" - <row.wxl >out.txt 2>err.txt
  local pid=$bg_pid i
  for ((i = 0; i < bound * 20; i++)); do
    grep -q ready out.txt 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  sleep 0.3
  kill -INT "$pid" 2>/dev/null
  wait_bg "$pid" "$bound"
  local status=$?
  if [[ $status == 124 ]]; then
    fail "$name: still running $bound s after one interrupt"
    return
  fi
  [[ $status == 1 ]] || fail "$name: status $status, want 1"
  grep -q after out.txt && fail "$name: the script went on after the break"
  [[ "$(tail -n 1 err.txt)" == "$want" ]] || fail "$name: stderr '$(cat err.txt)', want its last line '$want'"
}

# A sound file that is a fifo is refused before anything waits on it.
row "sound from a fifo" "mkfifo x.wav" "decode x.wav: not a regular file" '`x.wav` Sound.new^'
# A fifo with no writer, read through the text readers.
row "text reader on a fifo" "mkfifo r.fifo" interrupted '`r.fifo` TextReader.newFromFile^ .readLine^'
row "whole text of a fifo" "mkfifo t.fifo" interrupted '`t.fifo` File.readText^'
# Work the compiler runs for the line, cut short: a compound name's root,
# an island of a definition, and a module's file compiled by install.
row "compound root" "" interrupted ': db begin 1 drop again "x" ;
db.len $'
row "island of a definition" "" interrupted ': spin begin 1 drop again ;
: w [imm spin imm] ;'
row "module being installed" \
  "mkdir -p spinmod && printf '{\"name\":\"spinmod\",\"wexel\":\"0.0.10\",\"version\":\"1\",\"files\":[\"a.wxl\"]}' >spinmod/_MODULE_ &&
   printf ': spin begin 1 drop again ;\nspin\n' >spinmod/a.wxl" \
  interrupted '"spinmod" DynamicObject.new^ install'

((failures == 0)) && echo "all break rows passed"
exit $((failures > 0))
