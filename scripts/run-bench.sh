#!/usr/bin/env bash
# Runs every benchmark program in BUILD_DIR/bench, then times each
# bench/NAME.wxl against its twins (NAME.lua, NAME.py, NAME.fs) with hyperfine,
# then runs each bench/NAME.sh (benchmarks that start their own servers).
# Usage: scripts/run-bench.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: run-bench.sh BUILD_DIR}" && pwd)
cd "$root"

shopt -s nullglob

for exe in "$build"/bench/*; do
  [[ -f $exe && -x $exe ]] || continue
  echo "== $(basename "$exe")"
  "$exe"
done

for script in bench/*.wxl; do
  name=${script%.wxl}
  # A redirected standard input is the script wexel runs (a file argument
  # with standard input not a terminal is not read), so feed it that way.
  cmds=("$build/wexel - < $script")
  [[ -f $name.lua ]] && cmds+=("lua5.4 $name.lua")
  [[ -f $name.py ]] && cmds+=("/usr/bin/python3 $name.py")  # Debian's, which sees python3-numpy
  [[ -f $name.fs ]] && cmds+=("gforth $name.fs -e bye")
  echo "== $(basename "$name")"
  hyperfine --warmup 1 "${cmds[@]}"
done

# Benchmarks that need servers of their own (bench/NAME.sh BUILD_DIR).
for sh in bench/*.sh; do
  bash "$sh" "$build"
done
