#!/usr/bin/env bash
# End-to-end checks of the terminal program: launch modes, refusals and
# exit statuses, interrupt and terminate handling, and the plain prompt on a
# real terminal (tmux). Usage: launcher_test.sh WEXEL
set -u
wexel=$(realpath "$1")
# shellcheck source=../lib/background.sh
. "$(dirname "$0")/../lib/background.sh"
need tmux python3
# The panes are read as UTF-8 (borders are box-drawing characters), so the
# terminal and the program run in a UTF-8 locale whatever the caller's: a
# fresh system sets none.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
sock="wexel-test-$$"
guard rm -rf "$work"
guard tmux -L "$sock" kill-server
cd "$work"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect NAME WANT_STATUS WANT_STDOUT WANT_STDERR_SUBSTRING -- command...
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  "$@" >out.txt 2>err.txt
  local status=$?
  [[ $status == "$want_status" ]] || fail "$name: status $status, want $want_status"
  [[ "$(cat out.txt)" == "$want_out" ]] || fail "$name: stdout '$(cat out.txt)', want '$want_out'"
  if [[ -n $want_err ]]; then
    grep -qF -- "$want_err" err.txt || fail "$name: stderr lacks '$want_err': $(cat err.txt)"
  fi
}

# On a terminal: `script` gives the program a pseudo-terminal as stdin.
on_tty() { script -qec "$*" /dev/null </dev/null; }

printf '"hello from demo" $ nl\nsys.params "|" str::join $ nl\n' >demo.wxl

expect piped 0 49 "" -- bash -c "printf ': sq dup * ;\n7 sq \$ nl\n' | '$wexel'"
expect piped-error 1 "" oops -- bash -c "printf '\"oops\" error\n' | '$wexel'"
expect version 0 0.0.10 "" -- bash -c "'$wexel' -headless -version extra.wxl </dev/null"
expect unknown-flag 2 "" "flag provided but not defined: -zz" -- "$wexel" -zz
grep -qF -- "-cpuprofile string" err.txt || fail "usage lists the flags"
expect help 0 "" "Usage of wexel:" -- "$wexel" -h
# A script path wins over a redirected or piped standard input, which the
# script can still read; `-` (or no argument) reads the script from it.
printf '"/dev/stdin" TextReader.newFromFile^ const: in\nin.readLine^ drop $ sp sys.params "|" str::join $ nl\n' >reads-stdin.wxl
expect path-wins 0 "$(printf 'hello from demo\ndemo.wxl|x')" "" -- bash -c "'$wexel' demo.wxl x <reads-stdin.wxl"
expect path-empty-stdin 0 "$(printf 'hello from demo\ndemo.wxl')" "" -- bash -c "printf '' | '$wexel' demo.wxl"
expect path-reads-stdin 0 "IN reads-stdin.wxl" "" -- bash -c "printf 'IN\n' | '$wexel' reads-stdin.wxl"
expect path-missing 1 "" "open nosuch.wxl: No such file or directory" -- bash -c "'$wexel' nosuch.wxl </dev/null"
expect dash-reads-stdin 0 "PIPE" "" -- bash -c "printf '\"PIPE\" \$' | '$wexel' - a"
expect i-with-path-and-pipe 1 "" "wexel: -i cannot be used with stdin (pipe, redirect, or -)" -- bash -c "'$wexel' -i demo.wxl <demo.wxl"
expect i-with-pipe 1 "" "wexel: -i cannot be used with stdin (pipe, redirect, or -)" -- bash -c "'$wexel' -i <demo.wxl"
expect m-with-pipe 1 "" "wexel: -m cannot be combined with a script file or stdin" -- bash -c "'$wexel' -m x.wxlm <demo.wxl"
# A refused definition is a fault: the message alone, nothing of its body.
# It says where, as compile errors do.
expect refused-definition 1 "" 'bootstrapCreate("sq"): name already exists' -- \
  bash -c "printf ': sq dup + ;\n: sq dup * ;\n\"after\" \$ nl' | '$wexel'"
[[ "$(cat err.txt)" == $'Error compiling; line 2; column 3 :\n> : sq\n>   ^\nError: bootstrapCreate("sq"): name already exists' ]] ||
  fail "refused definition: stderr '$(cat err.txt)'"
expect unlocated-walk 1 "" "Map.Get: key 5 not found" -- bash -c "printf 'Map.new^ const: M 5 M@{}\n' | '$wexel'"
grep -q "Error compiling" err.txt && fail "a walk fault is not located"

# A CPU profile of the run, and its refusal.
expect cpuprofile 0 "$(printf 'hello from demo\n-')" "" -- bash -c "'$wexel' -cpuprofile prof.out - <demo.wxl"
[[ -s prof.out ]] || fail "cpuprofile: no profile written"
expect cpuprofile-bad 1 "" "open nodir/prof.out: No such file or directory" -- bash -c "'$wexel' -cpuprofile nodir/prof.out - <demo.wxl"

# On a terminal.
out=$(on_tty "'$wexel' demo.wxl a -i" | tr -d '\r')
[[ $out == "$(printf 'hello from demo\ndemo.wxl|a|-i')" ]] || fail "script file on a terminal: '$out'"
out=$(on_tty "'$wexel' -i; echo status=\$?" | tr -d '\r')
[[ $out == *"wexel: -i requires a script file on a terminal stdin"*"status=1"* ]] || fail "-i alone: '$out'"
out=$(on_tty "'$wexel' -m x.wxlm demo.wxl; echo status=\$?" | tr -d '\r')
[[ $out == *"wexel: -m cannot be combined with a script file or stdin"*"status=1"* ]] || fail "-m with a file: '$out'"
out=$(on_tty "'$wexel' nosuch.wxl; echo status=\$?" | tr -d '\r')
[[ $out == *"open nosuch.wxl: No such file or directory"*"status=1"* ]] || fail "missing file: '$out'"

# Signals. The script says it is ready, then spins until broken. A blank
# line on standard error after "ready" sends it out at once: what standard
# output gathers goes before anything written to standard error.
printf '"ready" $ nl "\\n" $$\n: spin begin 1 drop again ;\nspin\n"after the break" $ nl\n' >spin.wxl
start_spin() {
  start_bg "$wexel" - <spin.wxl >out.txt 2>err.txt
  pid=$bg_pid
  for _ in $(seq 200); do
    grep -q ready out.txt 2>/dev/null && return
    sleep 0.05
  done
  fail "spin script never started"
}

# One interrupt: the break's notice, then the run's failure, on standard
# error; standard output holds the script's bytes alone.
broken=$'\nReceived interrupt - calling session.Break()\ninterrupted'
start_spin
kill -INT "$pid"
wait_bg "$pid" 60
status=$?
[[ "$(cat out.txt)" == ready ]] || fail "one interrupt: stdout '$(cat out.txt)'"
[[ $status == 1 ]] || fail "one interrupt: status $status"
# (After the blank line the script itself wrote there.)
[[ "$(cat err.txt)" == $'\n'"$broken" ]] || fail "one interrupt: stderr '$(cat err.txt)'"

# The same while the script prints without a pause (a line in two writes),
# its standard output a file and a pipe: what reaches it is a start of the
# script's own text, no line cut or joined by the notice.
printf '"ready" $ nl\n: count 0 begin 1 + dup $ " of the script" $ nl again ;\ncount\n' >count.wxl
mkfifo count.out
for to in file pipe; do
  if [[ $to == file ]]; then
    start_bg "$wexel" count.wxl </dev/null >out.txt 2>err.txt
  else
    start_bg cat count.out >out.txt
    reader=$bg_pid
    start_bg "$wexel" count.wxl </dev/null >count.out 2>err.txt
  fi
  pid=$bg_pid
  for _ in $(seq 200); do
    grep -q ready out.txt 2>/dev/null && break
    sleep 0.05
  done
  sleep 0.2
  kill -INT "$pid"
  wait_bg "$pid" 60
  status=$?
  [[ $to == pipe ]] && wait_bg "$reader" 10
  [[ $status == 1 ]] || fail "one interrupt while printing to a $to: status $status"
  [[ "$(cat err.txt)" == "$broken" ]] || fail "one interrupt while printing to a $to: stderr '$(cat err.txt)'"
  python3 - out.txt <<'PY' || fail "one interrupt while printing to a $to: stdout is not the script's alone"
import sys
got = open(sys.argv[1], "rb").read()
lines = got.count(b"\n")
want = b"ready\n" + b"".join(b"%d of the script\n" % n for n in range(1, lines + 1))
if lines < 10 or not want.startswith(got):
    cut = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), len(want))
    print("%d lines; first difference at byte %d: %r" % (lines, cut, got[max(0, cut - 40):cut + 60]))
    sys.exit(1)
PY
done

# A break inside a nested run (a file compiled by the script) stops the
# whole script, not only the inner run.
printf ': spin begin 1 drop again ;\nspin\n"after inner" $ nl\n' >inner.wxl
printf '"ready" $ nl "\\n" $$\n`%s/inner.wxl` compileFromFile\n"after outer" $ nl\n' "$work" >spin.wxl
start_spin
kill -INT "$pid"
wait_bg "$pid" 60
status=$?
grep -q "after" out.txt && fail "nested break: the script went on: $(cat out.txt)"
[[ $status == 1 ]] || fail "nested break: status $status"
# A boot defer word aimed at itself loops through exec alone; a break still
# stops it.
printf '"ready" $ nl "\\n" $$\n&of WarmBoot warmBootTarget ! WarmBoot\n"after" $ nl\n' >spin.wxl
start_spin
kill -INT "$pid"
wait_bg "$pid" 60
status=$?
[[ $status == 1 ]] || fail "exec chain: status $status"
grep -q "after" out.txt && fail "exec chain: the script went on"

printf '"ready" $ nl "\\n" $$\n: spin begin 1 drop again ;\nspin\n"after the break" $ nl\n' >spin.wxl

# Two signals 0.1 s apart are a double Ctrl+C only if they land inside the
# break delay; on a loaded machine the shell itself can be held past it, and
# then the first signal's single break is the right answer. Such a round
# (the single break's notice on stderr) is tried again, up to three times.
for round in 1 2 3; do
  start_spin
  kill -INT "$pid"
  sleep 0.1
  kill -INT "$pid"
  wait_bg "$pid" 60
  status=$?
  grep -q "Received interrupt" err.txt || break
  echo "double interrupt: round $round: the two signals landed apart (a loaded machine); again"
done
[[ $status == 130 ]] || fail "double interrupt: status $status"
grep -qF "Double Ctrl+C detected - forcing shutdown..." err.txt || fail "double interrupt: '$(cat err.txt)'"
[[ "$(cat out.txt)" == ready ]] || fail "double interrupt: stdout '$(cat out.txt)'"
grep -q "Received interrupt" err.txt && fail "double interrupt broke the script first"

start_spin
kill -TERM "$pid"
wait_bg "$pid" 60
status=$?
[[ $status == 143 ]] || fail "terminate: status $status"
grep -qF "Received SIGTERM - exiting" err.txt || fail "terminate: '$(cat err.txt)'"
[[ "$(cat out.txt)" == ready ]] || fail "terminate: stdout '$(cat out.txt)'"

# A terminate or a hang-up ends the program with what the script's files
# still buffer handed over: 5,000 lines (145,000 bytes, more than two
# buffers' worth) reach the disk whole.
for sig in TERM HUP; do
  rm -f log.txt
  printf ': log 1 5000 range foreach "0123456789 a line of the log" x:.writeLine^ /foreach ;\n`%s/log.txt` TextWriter.newFromFileTruncateOrCreate^ >xs log\n"ready" $ nl "\\n" $$\n: spin begin 1 drop again ;\nspin\n' "$work" >spin.wxl
  start_spin
  kill -"$sig" "$pid"
  wait_bg "$pid" 60
  status=$?
  want=143
  [[ $sig == HUP ]] && want=129
  [[ $status == "$want" ]] || fail "$sig with a file open: status $status"
  grep -qF "Received SIG$sig - exiting" err.txt || fail "$sig with a file open: '$(cat err.txt)'"
  [[ $(wc -c <log.txt) == 145000 ]] || fail "$sig with a file open: $(wc -c <log.txt) of 145000 bytes written"
done

# A file the script never closed is flushed at the end: bytes that cannot
# be written there (a full device) are lost, and the program says so, naming
# the file on standard error after the run's own failure; a run that went
# well then ends as a failed one. So are the bytes of a writer the script
# dropped without closing it. A writer with nothing buffered loses nothing;
# one the script closed already said its failure there. A terminate says it
# too, and keeps its own status.
if [[ -w /dev/full ]]; then
  lost='/dev/full: exit flush: write /dev/full: No space left on device'
  writer='"/dev/full" TextWriter.newFromFileTruncateOrCreate^ const: w'
  # lost_flush NAME STATUS STDOUT STDERR SCRIPT (the whole standard error)
  lost_flush() {
    printf '%s\n' "$5" >lost.wxl
    expect "lost flush: $1" "$2" "$3" "" -- "$wexel" lost.wxl
    [[ "$(cat err.txt)" == "$4" ]] || fail "lost flush: $1: stderr '$(cat err.txt)', want '$4'"
  }
  lost_flush text 1 done "$lost" "$writer \"a line\" w.writeLine^ \"done\" \$"
  lost_flush bytes 1 done "$lost" '"/dev/full" ByteWriter.newFromFileTruncateOrCreate^ const: b 65 b.writeNextByte^ "done" $'
  lost_flush after-a-fault 1 "" "$(printf 'oops\n%s' "$lost")" "$writer \"a line\" w.writeLine^ \"oops\" error"
  lost_flush nothing-buffered 0 done "" "$writer \"done\" \$"
  lost_flush dropped 1 done "/dev/full: drop flush: write /dev/full: No space left on device" \
    '"/dev/full" TextWriter.newFromFileTruncateOrCreate^ >xs "a line" x:.writeLine^ xs> drop "done" $'
  lost_flush closed 1 "" "/dev/full: close flush: write /dev/full: No space left on device" \
    "$writer \"a line\" w.writeLine^ w.close^ \"after\" \$"
  printf '%s "a line" w.writeLine^\n"ready" $ nl "\\n" $$\n: spin begin 1 drop again ;\nspin\n' "$writer" >spin.wxl
  start_spin
  kill -TERM "$pid"
  wait_bg "$pid" 60
  status=$?
  [[ $status == 143 ]] || fail "lost flush on a terminate: status $status"
  [[ "$(cat err.txt)" == "$(printf '\n\nReceived SIGTERM - exiting\n%s' "$lost")" ]] ||
    fail "lost flush on a terminate: stderr '$(cat err.txt)'"
fi

# A terminate while the script still writes: the file ends on a whole line,
# however far the script got. Each line is longer than a writer's buffer,
# so it reaches the file as soon as it is written: a line begun after the
# exit's flush would show as the file's end.
printf '`%s/lines.txt` TextWriter.newFromFileTruncateOrCreate^ const: out\n"x" 6000 str::repeat const: pad\n: fill 0 begin 1 + dup cast::toText " " str::+ pad str::+ out.writeLine^ dup 20 == if "ready" $ nl "\\n" $$ then true while repeat ;\nfill\n' \
  "$work" >spin.wxl
for round in $(seq 20); do
  rm -f lines.txt
  start_spin
  kill -TERM "$pid"
  wait_bg "$pid" 60
  status=$?
  [[ $status == 143 ]] || fail "terminate while writing, round $round: status $status"
  cut=$(awk '$1 != NR || NF != 2 || length($2) != 6000 { print "line " NR " of " length($0) " bytes"; exit }' lines.txt)
  [[ -z $cut && $(tail -c 1 lines.txt | od -An -tx1) == " 0a" ]] ||
    fail "terminate while writing, round $round: the file ends inside a line (${cut:-the last line has no line feed}, $(wc -c <lines.txt) bytes)"
done

# Opening a named pipe that nobody writes waits for a writer, and one
# interrupt ends that wait as it ends any other, and says so as a break:
# reading it as a file, as a reader, as source, and as a module's file.
mkfifo fifo.wxl
mkdir -p fifomod
mkfifo fifomod/a.wxl
printf '{"name":"fifomod","wexel":"0.0.10","version":"1","files":["a.wxl"]}' >fifomod/_MODULE_
for opener in '`fifo.wxl` File.readText^' '`fifo.wxl` TextReader.newFromFile^ .readLine^' \
  "\`$work/fifo.wxl\` compileFromFile" '"fifomod" DynamicObject.new^ install'; do
  printf '"ready" $ nl\n%s\n"after" $ nl\n' "$opener" >spin.wxl
  start_spin
  sleep 0.2
  kill -INT "$pid"
  wait_bg "$pid" 60
  status=$?
  [[ $status == 1 ]] || fail "break in '$opener': status $status"
  grep -q "after" out.txt && fail "break in '$opener': the script went on"
  [[ "$(cat err.txt)" == "$broken" ]] || fail "break in '$opener': stderr '$(cat err.txt)'"
done
# A read never waits on a source that always has bytes ready, so it looks
# at the break before each chunk: one interrupt ends whole reads and the
# compile of a pipe whose writer trickles blanks forever (every 2 ms, far
# sooner than a wait's poll gives up, and far too slowly to come near the
# allocation limit).
mkfifo trickle
for opener in '`trickle` File.readText^' '`trickle` File.readBytes^' '`trickle` TextReader.newFromFile^ .readLine^' \
  "\`$work/trickle\` compileFromManifest" "\`$work/trickle\` compileFromFile"; do
  printf '"ready" $ nl\n%s\n"after" $ nl\n' "$opener" >spin.wxl
  start_bg python3 -c 'import time
with open("trickle", "wb", buffering=0) as w:
    while True: w.write(b" " * 4096); time.sleep(0.002)' 2>/dev/null
  writer=$bg_pid
  start_spin
  sleep 0.2
  kill -INT "$pid"
  wait_bg "$pid" 60
  status=$?
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  [[ $status == 1 ]] || fail "break in '$opener': status $status"
  grep -q "after" out.txt && fail "break in '$opener': the script went on"
done
# A compile of /dev/zero fails at its first byte and reads no further.
expect compile-dev-zero 1 "" "dangerous character U+0000" -- bash -c "printf '\"/dev/zero\" compileFromFile \"after\" \$' | '$wexel'"
# With a writer the pipe reads as it always did.
printf '"ready" $ nl\n`fifo.wxl` File.readText^ $ nl\n' >spin.wxl
start_spin
printf 'from the pipe' >fifo.wxl
wait_bg "$pid" 60
[[ "$(cat out.txt)" == "$(printf 'ready\nfrom the pipe')" ]] || fail "reading a pipe: '$(cat out.txt)'"
# A write to a pipe whose reader has gone fails the run and says so; the
# program is not ended unreported by the broken-pipe signal (status 141):
# its own standard output, a named pipe written whole, and a writer of one.
printf ': go 1 100000 range foreach "line" $ nl /foreach ; go\n' >lines.wxl
expect stdout-reader-gone 1 "" "Broken pipe" -- bash -c "'$wexel' lines.wxl | head -c 1 >/dev/null; exit \${PIPESTATUS[0]}"
for writer in '`fifo.wxl` BIG File.writeText^' '`fifo.wxl` TextWriter.newFromFileAppendOrCreate^ >xs BIG x:.writeString^ x:.close^'; do
  printf '%s\n"after" $ nl\n' "${writer//BIG/\"x\" 100000 str::repeat}" >spin.wxl
  head -c 1 fifo.wxl >/dev/null &
  reader=$!
  expect "fifo-reader-gone: $writer" 1 "" "Broken pipe" -- "$wexel" spin.wxl
  wait "$reader"
done

# The plain prompt on a real terminal.
tmux -L "$sock" new-session -d -x 100 -y 20 "'$wexel' -headless; echo exited=\$?; sleep 30"
screen() { tmux -L "$sock" capture-pane -p -S -500; }
wait_for() {
  for _ in $(seq 200); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "prompt: never showed '$1': $(screen)"
}
wait_for "Type 'bye' to exit"
screen | grep -qF "Wexel v0.0.10" || fail "prompt: no banner"
tmux -L "$sock" send-keys '1 2 + $' Enter
wait_for 3
# Errors name the lines as typed (the banner's line is not counted); a
# refused definition is reported and the prompt goes on.
for line in nosuch2 '1 drop' nosuch4 nosuch5 ': sq dup + ;' ': sq dup * ;' '"x" "y" str::+ $ nl' nosuch9 bye; do
  tmux -L "$sock" send-keys -l "${line/%;/\\;}"  # tmux reads a bare trailing ; as its own separator
  tmux -L "$sock" send-keys Enter
done
wait_for exited=0
lines=$(screen | grep -o 'Error compiling; line [0-9]*;' | grep -o '[0-9]*' | tr '\n' ' ')
[[ $lines == "2 4 5 7 9 " ]] || fail "prompt: error lines '$lines', want '2 4 5 7 9 '"
screen | grep -qF 'bootstrapCreate("sq"): name already exists' || fail "prompt: no refusal: $(screen)"
screen | grep -qx xy || fail "prompt: did not go on after the refusal: $(screen)"

((failures == 0)) && echo "all launcher checks passed"
exit $((failures > 0))
