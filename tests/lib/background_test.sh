#!/usr/bin/env bash
# The clean-up every server-starting test relies on (background.sh): a
# missing tool fails the test at once, and a background server ends with its
# test however the test ends, even when the test is killed outright.
set -u
lib=$(realpath "$(dirname "$0")/background.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# A missing tool: status 1 and the tool's name, without running the rest.
out=$(bash -c ". '$lib'; need sh no-such-tool-here; echo went on" 2>&1)
status=$?
[[ $status == 1 && $out == *"'no-such-tool-here'"* && $out != *"went on"* ]] ||
  { echo "need: status $status, output '$out'"; fail=1; }

# One test shell per way to end: it starts a server (a long sleep that
# records its pid), then ends; the server must be gone afterwards.
for how in normal failed-check term kill; do
  rm -f "$work/pid"
  bash -c "
    . '$lib'
    start_bg bash -c 'echo \$\$ >\"$work/pid\"; exec sleep 300'
    for _ in \$(seq 100); do [[ -s '$work/pid' ]] && break; sleep 0.05; done
    case $how in
      normal) exit 0 ;;
      failed-check) false || exit 1 ;;
      term) kill -TERM \$\$; sleep 300 ;;
      kill) kill -KILL \$\$ ;;
    esac" >/dev/null 2>&1
  server=$(cat "$work/pid" 2>/dev/null)
  [[ -n $server ]] || { echo "$how: the server never started"; fail=1; continue; }
  # The watchdog looks once a second; a test killed outright leaves its
  # server for at most that long.
  for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$server" 2>/dev/null; then
    echo "$how: the server outlived its test"
    kill "$server"
    fail=1
  fi
done

# wait_bg gives up on a process that does not end, and ends it.
bash -c ". '$lib'; start_bg sleep 300; wait_bg \$bg_pid 1; echo \$?" >"$work/wait" 2>&1
[[ $(cat "$work/wait") == 124 ]] || { echo "wait_bg: '$(cat "$work/wait")', want 124"; fail=1; }
exit $fail
