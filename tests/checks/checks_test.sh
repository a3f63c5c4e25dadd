#!/usr/bin/env bash
# The source checks against their fixtures: every spelling under
# tests/checks/<check>/ fails its check, naming its file (so it fails for
# its own reason), its clean.cpp passes, and so does the whole tree.
# Usage: checks_test.sh SOURCE_ROOT
set -uo pipefail
root=$(realpath "${1:-.}")
fail=0

run() {  # run CHECK FIXTURE_DIR FILE... -> status, stderr in $err
  local check=$1 dir=$2
  shift 2
  err=$(bash "$root/scripts/$check" "$dir" "$@" 2>&1 >/dev/null)
}

for pair in "check-path-opens.sh:path_opens" "check-code-properties.sh:code_properties"; do
  check=${pair%%:*}
  dir="$root/tests/checks/${pair#*:}"
  for fixture in "$dir"/*.cpp; do
    name=$(basename "$fixture")
    run "$check" "$dir" "$name"
    status=$?
    if [[ $name == clean.cpp ]]; then
      if ((status != 0)); then
        echo "$check refuses ${pair#*:}/$name:"; echo "$err"; fail=1
      fi
    elif ((status == 0)); then
      echo "$check lets ${pair#*:}/$name through"; fail=1
    elif [[ $err != *"$name:"* ]]; then
      echo "$check fails ${pair#*:}/$name without naming it:"; echo "$err"; fail=1
    fi
  done
  if ! bash "$root/scripts/$check" "$root" >/dev/null 2>&1; then
    echo "$check refuses the tree"; fail=1
  fi
done
exit $fail
