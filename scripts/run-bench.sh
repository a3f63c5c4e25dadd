#!/usr/bin/env bash
# Runs the benchmark programs in BUILD_DIR/bench, then times each bench/*.wxl
# against its Lua, Python and gforth twins and prints one table (and the JSON
# parse and render table: bench/json.*, lua-dkjson).
# Benchmarks that start servers of their own are bench/NAME.sh BUILD_DIR.
# Usage: scripts/run-bench.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: run-bench.sh BUILD_DIR}" && pwd)
cd "$root"
# Every Python twin runs under one interpreter (BENCH_PYTHON), named with
# the results.
source scripts/bench-python.sh

shopt -s nullglob

# Each run's files go into a folder of its own, removed at the end (also when
# a benchmark fails), so two runs at once never delete each other's files:
# every benchmark makes its scratch files under TMPDIR.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wexel-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

for exe in "$build"/bench/*; do
  [[ -f $exe && -x $exe ]] || continue
  echo "== $(basename "$exe")"
  "$exe" --benchmark_min_time=0.05
done

echo "== Python twins: $BENCH_PYTHON (Python $BENCH_PYTHON_VERSION)"

echo "== scripts against Lua 5.4, Python 3 and gforth (medians; ratios above 1: Wexel is slower)"
"$BENCH_PYTHON" bench/run_bench.py "$build/wexel"

# Benchmarks that need servers of their own (bench/NAME.sh BUILD_DIR).
for sh in bench/*.sh; do
  bash "$sh" "$build"
done
