#!/usr/bin/env bash
# Drives wexel-cells with small programs of raw code cells.
set -u
tool=$1
fail=0
check() {  # expected-output cells...
  local want=$1
  shift
  local got
  got=$("$tool" "$@")
  if [[ "$got" != "$want" ]]; then
    echo "FAIL: cells $* gave '$got', want '$want'"
    fail=1
  fi
}
check "-3 -3 -1 " 75 7 75 -2 63 75 -7 75 2 71 120 1
check "FAULT: divide by zero" 75 1 75 0 63 1
check "FAULT: Atempt to execute OpCode 0 (INVALID)" 0
check "FAULT: Invalid opcode: OpCode(300)" 300
check "FAULT: Stack underflow: xStack" 22
check "0 " 75 1000 3 58 88 5 75 1 61 87 -9 120 1
exit $fail
