#!/usr/bin/env bash
# A TableView over a 100,000-row Table opened from a typed line and scrolled
# to its end, beside a QTableWidget holding the same cells
# (bench/gui_table.cpp), on Qt's offscreen platform.
# Usage: bench/gui_table.sh BUILD_DIR   (run by scripts/run-bench.sh)
set -euo pipefail

build=$(cd "${1:?usage: gui_table.sh BUILD_DIR}" && pwd)
bench=$build/bench-tools/gui-table-bench
if [[ ! -x $bench ]]; then
  echo "gui_table: $bench is missing (make bench); skipped"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A private preferences folder: the shell must not touch the user's.
export XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
QT_QPA_PLATFORM=offscreen "$bench" "${GUI_TABLE_ROUNDS:-7}"
