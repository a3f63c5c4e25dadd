#!/usr/bin/env bash
# Standard output that is not a terminal is gathered and written together.
# For every way a run can end, with standard output a pipe and a regular
# file, every byte the script printed arrives, once and in order: what it
# printed before the end, what it still gathered when a signal came, what a
# child task printed. And standard output and standard error, sent to one
# pipe, keep the order in which the script wrote them.
# Usage: stdout_order_test.sh WEXEL
set -u
wexel=$(realpath "$1")
# shellcheck source=../lib/background.sh
. "$(dirname "$0")/../lib/background.sh"
work=$(mktemp -d)
guard rm -rf "$work"
cd "$work"
failures=0
bound=20

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Every row's script prints lines 1 to 3000 ("line N"), more than the
# buffer holds, says "ready" on standard error (which first sends out what
# standard output gathers), prints lines 3001 to 3100 (still gathered when
# the row's ending comes), then ends the row's way. A child task's row has
# the child print the first 3000.
prelude='// ( from to -- ) "line N" for each N from..to
: lines 1 + swap begin over over > while "line " $ dup $ nl 1 + repeat drop drop ;
: spin begin again ;'
seq 1 3100 | sed 's/^/line /' >want.txt

# row NAME ENDING STATUS STDERR [SIGNALS] [FIRST]
# ENDING is the script's text after its lines. SIGNALS, when given, are
# sent once "ready" is on standard error, a moment apart (the script spins
# meanwhile). STDERR is the last line standard error must end with. FIRST
# replaces the first 3000 lines' printing.
row() {
  local name=$1 ending=$2 want=$3 wantErr=$4 signals=${5:-} first=${6:-'1 3000 lines'} how
  printf '%s\n%s "ready\\n" $$ 3001 3100 lines\n%s\n' "$prelude" "$first" "$ending" >row.wxl
  for how in pipe file; do
    rm -f out.txt err.txt
    if [[ $how == pipe ]]; then
      start_bg "$wexel" row.wxl 2>err.txt > >(cat >out.txt)
    else
      start_bg "$wexel" row.wxl >out.txt 2>err.txt
    fi
    local pid=$bg_pid i sig
    if [[ -n $signals ]]; then
      for ((i = 0; i < bound * 20; i++)); do
        grep -q ready err.txt 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
      done
      sleep 0.3
      for sig in $signals; do
        kill -"$sig" "$pid" 2>/dev/null
        sleep 0.1
      done
    fi
    wait_bg "$pid" "$bound"
    local status=$?
    # The reader of the pipe has all once the program's end closed it.
    for ((i = 0; i < 40; i++)); do
      [[ $(wc -l <out.txt 2>/dev/null) -ge 3100 ]] && break
      sleep 0.05
    done
    # The break's own notice, where it is written to standard output, is
    # not the script's.
    grep -v -e '^$' -e '^Received interrupt - calling session.Break()$' out.txt >lines.txt
    [[ $status == "$want" ]] || fail "$name ($how): status $status, want $want; stderr: $(cat err.txt)"
    cmp -s lines.txt want.txt ||
      fail "$name ($how): standard output is not lines 1 to 3100 in order: $(wc -l <lines.txt) lines, $(cmp lines.txt want.txt 2>&1)"
    [[ "$(tail -n 1 err.txt)" == "$wantErr" ]] || fail "$name ($how): stderr '$(cat err.txt)', want its last line '$wantErr'"
  done
}

row "normal end" '' 0 ready
row "a throw no try catches" '"boom" throw' 1 boom
row "a fault" '"no such thing" error' 1 "no such thing"
row "bye" 'bye' 0 ready
row "a break" 'spin' 1 interrupted INT
row "a second Ctrl+C" 'spin' 130 "Double Ctrl+C detected - forcing shutdown..." "INT INT"
row "SIGTERM" 'spin' 143 "Received SIGTERM - exiting" TERM
row "SIGHUP" 'spin' 129 "Received SIGHUP - exiting" HUP
row "a child task's lines" '' 0 ready '' \
  '1 pipe::new const: done
: child drop 1 3000 lines true done >pipe ;
: start Pip.newPipParams^ spawn: child done pipe> drop ;
start'

# A write the destination refuses ends the run with the refusal; what was
# written before it arrived whole. A reader that takes the first line and
# goes; a device that is always full.
cat >refused.wxl <<EOF
$prelude
1 300000 lines
EOF
start_bg sh -c '"$1" refused.wxl 2>err.txt | head -n 1 >out.txt' sh "$wexel"
wait_bg "$bg_pid" "$bound"
[[ "$(cat out.txt)" == "line 1" ]] || fail "a reader gone: it got '$(cat out.txt)', want 'line 1'"
grep -q 'Broken pipe' err.txt || fail "a reader gone: stderr '$(cat err.txt)', want the broken pipe"
"$wexel" refused.wxl >/dev/full 2>err.txt
status=$?
[[ $status == 1 ]] || fail "a full device: status $status, want 1"
grep -q 'No space left on device' err.txt || fail "a full device: stderr '$(cat err.txt)'"
# Nothing gathered is still to go when the write was refused: a short
# script's one line, refused only at the run's end, fails the run too.
printf '"one line" $ nl\n' >short.wxl
"$wexel" short.wxl >/dev/full 2>err.txt
status=$?
[[ $status == 1 ]] || fail "a full device at the run's end: status $status, want 1"
grep -q 'No space left on device' err.txt || fail "a full device at the run's end: stderr '$(cat err.txt)'"

# Standard output and standard error into one pipe: the order written.
cat >both.wxl <<'EOF'
: both 1 begin dup 500 <= while
    "out " $ dup $ nl  "err " $$ dup $$ "\n" $$  "more out " $ dup $ nl
    1 + repeat drop ;
both
EOF
"$wexel" both.wxl 2>&1 | cat >both.txt
for ((i = 1; i <= 500; i++)); do printf 'out %d\nerr %d\nmore out %d\n' "$i" "$i" "$i"; done >both.want
cmp -s both.txt both.want || fail "standard output and error in one pipe: out of order, $(cmp both.txt both.want 2>&1)"

((failures == 0)) && echo "all standard output rows passed"
exit $((failures > 0))
