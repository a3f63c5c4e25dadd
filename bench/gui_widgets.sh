#!/usr/bin/env bash
# A window of 200 widgets built from a script: the time from the typed line
# until the window is exposed, for wexel-gui (bench/gui_widgets.wxl, driven
# by bench-tools/gui-widgets-driver) and for tkinter under the twins' Python
# (scripts/bench-python.sh; bench/gui_widgets.py), beside the same window built by Qt calls alone
# (the floor: gui-widgets-driver --floor), on one 1920x1080 Xvfb screen; each
# time includes drawing the widgets. Goal: wexel-gui no slower than tkinter.
# Usage: bench/gui_widgets.sh BUILD_DIR   (run by scripts/run-bench.sh)
set -euo pipefail

build=$(cd "${1:?usage: gui_widgets.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${GUI_WIDGETS_RUNS:-15}
driver=$build/bench-tools/gui-widgets-driver
source "$root/scripts/bench-python.sh"
for tool in Xvfb "$driver"; do
  if ! command -v "$tool" >/dev/null; then
    echo "gui_widgets: $tool is missing (scripts/setup-deps.sh, make bench); skipped"
    exit 0
  fi
done
if ! "$BENCH_PYTHON" -c 'import tkinter' 2>/dev/null; then
  echo "gui_widgets: python3-tk is missing (scripts/setup-deps.sh); skipped"
  exit 0
fi

source "$root/tests/gui/xvfb_harness.sh"
xvfb_start 1920x1080
export XDG_CONFIG_HOME=$HARNESS_TMP/config XDG_RUNTIME_DIR=$HARNESS_TMP
mkdir -p "$XDG_CONFIG_HOME"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The first build of each warms caches and is left out.
w=$("$driver" "$root/bench/gui_widgets.wxl" $((runs + 1)) | tail -n +2 | median)
t=$("$BENCH_PYTHON" "$root/bench/gui_widgets.py" $((runs + 1)) | tail -n +2 | median)
f=$("$driver" --floor $((runs + 1)) | tail -n +2 | median)

echo "== a window of 200 widgets built from a script: typed line to window exposed, median of $runs, Xvfb 1920x1080"
echo "| program | ms | / tkinter |"
echo "|---|---|---|"
awk -v w="$w" -v t="$t" -v f="$f" 'BEGIN {
  printf "| wexel-gui | %.1f | %.2f |\n| tkinter | %.1f | 1.00 |\n| Qt alone (floor) | %.1f | %.2f |\n", w, w / t, t, f, f / t
  printf "wexel-gui: %.2fx tkinter (goal at most 1)\n", w / t
}'
