#!/usr/bin/env bash
# What a line written to a regular file costs: bench/write_line.wxl writes
# 300,000 lines through a TextWriter to a file, and to standard output
# redirected to a file. Prints the instructions a line (callgrind: the run's
# count less an empty script's, over the lines), which do not move with the
# machine's load, so a cost added to every write shows at once; the write(2)
# calls a line (strace, the run's less an empty script's), which is what the
# kernel side of a line costs; and the wall-clock median of five runs.
# bench/README.md keeps the figures of earlier builds.
# Usage: bench/write_line.sh BUILD_DIR   (run by scripts/run-bench.sh)
set -euo pipefail

build=$(cd "${1:?usage: write_line.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
wexel=$build/wexel
script=$root/bench/write_line.wxl
lines=300000
if ! command -v valgrind >/dev/null; then
  echo "write_line: valgrind is missing (scripts/setup-deps.sh bench installs it); skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Instructions of one run of the program on standard input $1, with the
# launch parameters after it; standard output goes to a file.
instructions() {
  local src=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$wexel" - "$@" <"$src" 2>&1 >stdout.out |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

empty=$(instructions /dev/null)
file=$(instructions "$script")
[[ $(wc -l <write_line.out) == "$lines" ]] || { echo "write_line: the file did not get $lines lines"; exit 1; }
out=$(instructions "$script" stdout)
[[ $(wc -l <stdout.out) == "$lines" ]] || { echo "write_line: standard output did not get $lines lines"; exit 1; }
# write(2) calls of one run on standard input $1 (every thread counted),
# standard output to a file.
writes() {
  local src=$1
  shift
  strace -f -c -e trace=write -o writes.txt "$wexel" - "$@" <"$src" >stdout.out 2>/dev/null
  awk '$NF == "write" { print $4; found = 1 } END { if (!found) print 0 }' writes.txt
}
if command -v strace >/dev/null; then
  wEmpty=$(writes /dev/null)
  wFile=$(writes "$script")
  wOut=$(writes "$script" stdout)
else
  echo "write_line: strace is missing; the write calls are not counted"
  wEmpty=0 wFile=nan wOut=nan
fi
median() {
  hyperfine --style none --runs 5 --export-json /dev/stdout "$1" 2>/dev/null |
    sed -n 's/.*"median": *\([0-9.e+-]*\).*/\1/p' | head -n 1
}
if command -v hyperfine >/dev/null; then
  fileMs=$(median "$wexel - < $script")
  outMs=$(median "$wexel - stdout < $script > stdout.out")
else
  fileMs=nan outMs=nan
fi

echo "== writes: $lines lines to a regular file"
echo "| sink | instructions | a line | write calls a line | wall ms (median of 5) |"
echo "|---|---|---|---|---|"
awk -v a="$file" -v e="$empty" -v n="$lines" -v w="$wFile" -v we="$wEmpty" -v s="$fileMs" \
  'BEGIN { printf "| TextWriter to a file | %.1f M | %.0f | %.4f | %.1f |\n", a / 1e6, (a - e) / n, (w - we) / n, s * 1000 }'
awk -v a="$out" -v e="$empty" -v n="$lines" -v w="$wOut" -v we="$wEmpty" -v s="$outMs" \
  'BEGIN { printf "| standard output to a file | %.1f M | %.0f | %.4f | %.1f |\n", a / 1e6, (a - e) / n, (w - we) / n, s * 1000 }'
