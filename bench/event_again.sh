#!/usr/bin/env bash
# What one event costs: bench/event_again.wxl sends 300,000 again events
# through eventLoopRun (a record's method counts and posts the next). Prints
# the instructions an event (callgrind: the script's count less an empty
# script's, over the events), which do not move with the machine's load, so
# a change to the loop or to an event's path shows at once; and the
# wall-clock median of five runs. bench/README.md keeps the figures of
# earlier builds.
# Usage: bench/event_again.sh BUILD_DIR   (run by scripts/run-bench.sh)
set -euo pipefail

build=$(cd "${1:?usage: event_again.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
wexel=$build/wexel
script=$root/bench/event_again.wxl
if ! command -v valgrind >/dev/null; then
  echo "event_again: valgrind is missing (scripts/setup-deps.sh bench installs it); skipped"
  exit 0
fi

# Instructions of one run of the program on standard input $1.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$wexel" - <"$1" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

events=$("$wexel" - <"$script")
all=$(instructions "$script")
empty=$(instructions /dev/null)
ms=$(hyperfine --style none --runs 5 --export-json /dev/stdout "$wexel - < $script" 2>/dev/null |
  sed -n 's/.*"median": *\([0-9.e+-]*\).*/\1/p' | head -n 1)

echo "== event dispatch: $events again events through eventLoopRun"
echo "| instructions | an event | wall ms (median of 5) |"
echo "|---|---|---|"
awk -v a="$all" -v e="$empty" -v n="$events" -v s="$ms" \
  'BEGIN { printf "| %.1f M | %.0f | %.1f |\n", a / 1e6, (a - e) / n, s * 1000 }'
