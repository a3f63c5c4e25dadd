# Sourced by the end-to-end tests that start servers of their own. Whatever
# such a test starts must end with it, however the test ends: normally, on
# a failed check, on a signal, or killed outright by the test runner's time
# limit (which no trap sees).
#
#   need TOOL...       fail the test at once when a tool it calls is missing
#   guard CMD...       run CMD (a clean-up) when the test ends, however it ends
#   start_bg CMD...    start CMD in the background, ended with the test; its
#                      process id is in $bg_pid
#   wait_bg PID SECS   wait for PID to end, at most SECS seconds (tenths
#                      allowed); a process
#                      still running then is killed and the wait fails

need() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 || { echo "FAIL: this test needs '$t', which is not installed"; exit 1; }
  done
}

_guards=()
_run_guards() {
  local g
  for g in "${_guards[@]}"; do eval "$g" 2>/dev/null; done
  _guards=()
}
trap _run_guards EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

guard() {
  local cmd
  cmd=$(printf '%q ' "$@")
  _guards+=("$cmd")
  # A watchdog for the kill no trap sees: once this shell is gone, it runs
  # the clean-up itself. It holds none of the test's output streams.
  local self=$$
  (
    trap '' INT HUP
    while kill -0 "$self" 2>/dev/null; do sleep 1; done
    eval "$cmd"
  ) </dev/null >/dev/null 2>&1 &
  _guards+=("kill $! 2>/dev/null")
}

start_bg() {
  # <&0: a background command's input would be /dev/null, not the caller's.
  "$@" <&0 &
  bg_pid=$!
  guard kill "$bg_pid"
}

wait_bg() {
  local pid=$1 i tenths
  tenths=$(awk -v s="$2" 'BEGIN { printf "%d", s * 10 }')
  for ((i = 0; i < tenths; i++)); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 124
}
