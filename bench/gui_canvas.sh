#!/usr/bin/env bash
# The canvas's refresh-to-painted time beside a bare QPainter::drawImage
# (bench/gui_canvas.cpp), on a 3200x1200 Xvfb screen (two 1536x1152
# windows side by side at scale 2).
# Usage: bench/gui_canvas.sh BUILD_DIR   (run by scripts/run-bench.sh)
set -euo pipefail

build=$(cd "${1:?usage: gui_canvas.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$build/bench-tools/gui-canvas-bench
for tool in Xvfb "$bench"; do
  if ! command -v "$tool" >/dev/null; then
    echo "gui_canvas: $tool is missing (scripts/setup-deps.sh, make bench); skipped"
    exit 0
  fi
done

source "$root/tests/gui/xvfb_harness.sh"
xvfb_start 3200x1200
"$bench" "${GUI_CANVAS_ROUNDS:-40}"
