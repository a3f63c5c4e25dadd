#!/usr/bin/env bash
# The event loop end to end through wexel-evloop: a set-up script arms
# event sources, the loop runs the library's root helper on the session, and
# what the handlers print is compared. Time bounds are generous on purpose.
set -u
tool=$1
fail=0

# check NAME WANT [tool args...]: the tool's standard output must be WANT;
# checkLike: must match the glob pattern WANT.
check() { compare exact "$@"; }
checkLike() { compare glob "$@"; }
compare() {
  local how=$1 name=$2 want=$3
  shift 3
  local got ok=1
  got=$("$tool" "$@" 2>&1)
  if [[ $how == exact ]]; then [[ "$got" == "$want" ]] || ok=0; else [[ "$got" == $want ]] || ok=0; fi
  if ((!ok)); then
    echo "--- $name: got"
    echo "$got"
    echo "--- want"
    echo "$want"
    fail=1
  fi
}

# Handlers on the test type; a probe is their receiver.
common='
TestProbe.nowMs^ const: t0
TestProbe.new^ const: probe
: closeAfter EventLoop.inst >xs x:.close~ EventTimer.new^ >ys TestProbe.ms^ y:.eventAfter^ xdrop ydrop ;
'

# An again handler that closes the loop makes the root word return; the
# events queued before the close are handled first.
check again-closes $'tick\nroot returned\nclosed true' \
  "$common"'
: TestProbe#tick "tick\n" $ ;
probe >xs x:.tick~ xdrop 0 EventLoop.inst.mintEvent^
EventLoop.inst >xs x:.close~ EventAgain.new^ .again^ drop xdrop
: root eventLoopRun "root returned\n" $ ;' root -after '"closed " $ EventLoop.inst.closed $'

# A timer armed with 50 ms fires once, not before 50 ms; re-arming replaces
# the pending firing; eventAt in the past fires at once; a stopped timer
# stays quiet. The loop closes once both live timers have fired (however
# late a loaded machine makes them), 200 ms later, so that a second firing
# or the stopped timer would still be seen.
check timer $'past\nfired 1 true\nrearmed 1' \
  "$common"'
Counter.new^ const: fired
Counter.new^ const: rearmed
: bothFired? fired.value 0 > rearmed.value 0 > && if 200 closeAfter then ;
: TestProbe#onTimer fired.inc^ "fired " $ fired.value $ " " $ TestProbe.nowMs^ t0 - 50 >= $ "\n" $ bothFired? ;
: TestProbe#onRearmed rearmed.inc^ bothFired? ;
: TestProbe#onPast "past\n" $ ;
: TestProbe#onStopped "stopped timer fired\n" $ ;
probe >xs x:.onTimer~ EventTimer.new^ >ys 50 TestProbe.ms^ y:.eventAfter^ xdrop ydrop
probe >xs x:.onPast~ EventTimer.new^ >ys TestProbe.inPast^ y:.eventAt^ xdrop ydrop
probe >xs x:.onStopped~ EventTimer.new^ >ys 100 TestProbe.ms^ y:.eventAfter^ y:.stop^ xdrop ydrop
probe >xs x:.onRearmed~ EventTimer.new^ >ys 20 TestProbe.ms^ y:.eventAfter^ 120 TestProbe.ms^ y:.eventAfter^ xdrop ydrop' \
  eventLoopRun -after '"rearmed " $ rearmed.value $'

# A ticker posts per period until stopped, never more often; closing it
# ends it for good. The loop closes 100 ms after the third tick, however
# late it comes.
check ticker $'ticks ok' \
  "$common"'
Counter.new^ const: ticks
: TestProbe#onTick ticks.inc^ ticks.value 3 == if 100 closeAfter then ;
probe >xs x:.onTick~ EventTicker.new^ const: tk xdrop
20 TestProbe.ms^ tk.eventEvery^' \
  eventLoopRun -after ': verdict ticks.value 3 >= ticks.value TestProbe.nowMs^ t0 - 20 / 1 + <= &&
if "ok" else ticks.value then ; tk.close^ "ticks " $ verdict $'

# Two started subscribers get each key press, the earlier one first; a
# stopped one gets nothing; the latch keeps the latest code.
check latch $'A3 B3 A5 B5 \nlatched 5 true then false' \
  "$common"'
: TestProbe#keyA "A" $ $ " " $ ;
: TestProbe#keyB "B" $ dup $ " " $ 5 == if EventLoop.inst.close^ then ;
: TestProbe#keyC "C" $ $ " " $ ;
probe >xs x:.keyA~ EventEscFn.new^ .start^ drop
x:.keyC~ EventEscFn.new^ drop
x:.keyB~ EventEscFn.new^ .start^ drop xdrop' eventLoopRun -latch 3,5 \
  -after '"\nlatched " $ EventEscFn.escFn?^ drop $ " true then " $ EventEscFn.escFn?^ $'

# A failing handler is reported and the loop goes on with the next event.
checkLike failing-handler $'Fatal Error: \\[eventLoop\\] divide by zero\n*\ngoes on' \
  "$common"'
: TestProbe#bad drop 1 0 / ;
: TestProbe#fine "goes on\n" $ EventLoop.inst.close^ ;
probe >xs x:.bad~ 0 EventLoop.inst.mintEvent^ x:.fine~ 0 EventLoop.inst.mintEvent^ xdrop' eventLoopRun

# A break while the loop waits idle neither ends the loop nor loses the
# event it was waiting for.
check break-idle $'still running' \
  "$common"'
: TestProbe#late "still running\n" $ EventLoop.inst.close^ ;
probe >xs x:.late~ EventTimer.new^ >ys 300 TestProbe.ms^ y:.eventAfter^ xdrop ydrop' eventLoopRun -break 100

# A background command's handler gets the combined output, the exit code
# (a non-zero one is no failure) and true, with true on top.
check sys-exec $'done true 3 [ab]' \
  "$common"'
: TestProbe#done "done " $ $ " " $ $ " [" $ $ "]\n" $ EventLoop.inst.close^ ;
probe >xs StringList.new^ >ys "-c" y:.append^ "printf a; printf b >&2; exit 3" y:.append^
"sh" ys> -1 x:.done~ EventSysExec.new^ drop xdrop' eventLoopRun

# A closed command never reaches its handler, whether it was still running
# (it is killed, so the loop does not wait for it) or had just finished.
check sys-exec-close $'quiet true' \
  "$common"'
: TestProbe#never "handler ran\n" $ ;
probe >xs StringList.new^ >ys "30" y:.append^ "sleep" ys> 0 x:.never~ EventSysExec.new^ .close^
"true" StringList.new^ 0 x:.never~ EventSysExec.new^ .close^ xdrop
300 closeAfter' eventLoopRun -after '"quiet " $ TestProbe.nowMs^ t0 - 5000 < $'

exit $fail
