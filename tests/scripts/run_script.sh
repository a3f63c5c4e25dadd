#!/usr/bin/env bash
# Runs one script test: WEXEL SCRIPT.wxl (the script is piped into the
# program's standard input, as a user would).
# Expectations sit in the script's comments:
#   // expect: TEXT          the next line of standard output is TEXT
#   // expect error: TEXT    standard error contains TEXT
#   // expect status: N      the exit status is N (default 0)
set -u
runner=$1
script=$2
want_out=()
want_err=()
want_status=0
while IFS= read -r line; do
  case "$line" in
    *"// expect: "*) want_out+=("${line#*// expect: }") ;;
    *"// expect:") want_out+=("") ;;
    *"// expect error: "*) want_err+=("${line#*// expect error: }") ;;
    *"// expect status: "*) want_status=${line#*// expect status: } ;;
  esac
done <"$script"

out_file=$(mktemp)
err_file=$(mktemp)
# Each script runs in a fresh working directory of its own, so scripts that
# make files use relative paths and leave nothing behind.
work_dir=$(mktemp -d)
trap 'rm -f "$out_file" "$err_file"; rm -rf "$work_dir"' EXIT
script_abs=$(realpath "$script")
runner_abs=$(realpath "$runner")
(cd "$work_dir" && "$runner_abs" - <"$script_abs" >"$out_file" 2>"$err_file")
status=$?

fail=0
if [[ $status != "$want_status" ]]; then
  echo "exit status $status, want $want_status"
  fail=1
fi
if ((${#want_out[@]} > 0)); then
  mapfile -t got_out <"$out_file"
  if [[ "${got_out[*]@Q}" != "${want_out[*]@Q}" ]]; then
    echo "standard output differs"
    echo "--- want"
    printf '%s\n' "${want_out[@]}"
    echo "--- got"
    printf '%s\n' "${got_out[@]}"
    fail=1
  fi
fi
for e in "${want_err[@]}"; do
  if ! grep -qF -- "$e" "$err_file"; then
    echo "standard error lacks: $e"
    fail=1
  fi
done
if ((fail)); then
  echo "--- stderr"
  cat "$err_file"
fi
exit $fail
