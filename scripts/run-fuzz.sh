#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while each:
#   run-fuzz.sh BUILD_DIR [SECONDS] [TARGET...]
# New inputs go to BUILD_DIR/corpus/<target>/ (the committed seeds in
# tests/fuzz/corpus/<target>/ are read, not written); FUZZ_MERGE=1 then
# merges the inputs that add coverage into the committed corpus. A crash,
# hang or leak leaves its input in BUILD_DIR/artifacts/ and fails the run.
set -uo pipefail
build=$1
seconds=${2:-60}
shift $(($# > 1 ? 2 : 1))
root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
if ((${#targets[@]} == 0)); then
  for t in "$build"/fuzz/fuzz-*; do targets+=("${t##*/fuzz-}"); done
fi
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz-$t"
  seeds="$root/tests/fuzz/corpus/$t"
  work="$build/corpus/$t"
  mkdir -p "$work" "$seeds"
  extra=()
  asan=$ASAN_OPTIONS
  chunk=$seconds
  # A script run leaves the emptied objects of its retired module behind
  # (about 2.5 KB an input under the sanitizers), so these targets run in processes
  # of at most two minutes, and a leak check would rescan an ever larger
  # heap after every input: their leaks are caught when the corpus is
  # replayed by the test build.
  case $t in interpret | cells | sqlite) extra=(-detect_leaks=0) asan=$ASAN_OPTIONS:detect_leaks=0 chunk=120 ;; esac
  echo "== fuzz-$t for ${seconds}s"
  : >"$build/fuzz-$t.log"
  for ((left = seconds; left > 0; left -= chunk)); do
    if ! ASAN_OPTIONS=$asan "$bin" -max_total_time=$((left < chunk ? left : chunk)) -timeout=10 -rss_limit_mb=4096 \
        -max_len=4096 -print_final_stats=1 "${extra[@]}" -artifact_prefix="$build/artifacts/$t-" "$work" "$seeds" \
        2>>"$build/fuzz-$t.log"; then
      failed+=("$t")
      tail -n 40 "$build/fuzz-$t.log"
      break
    fi
  done
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build/fuzz-$t.log" |
    awk -v t="$t" '{n[$1] += $2} END {for (k in n) print "  " t " " k " " n[k]}'
  if [[ ${FUZZ_MERGE:-0} == 1 ]]; then
    "$bin" -merge=1 "$seeds" "$work" >/dev/null 2>&1 || failed+=("$t (merge)")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each with no finding"
