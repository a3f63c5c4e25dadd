#!/usr/bin/env bash
# Desktop start-up: the time from exec until the program's window is mapped,
# on a 1920x1080 Xvfb screen, and its resident memory at that moment, for
#   wexel-gui   its shell window (the core library and the desktop widget
#               library compiled, the session's event loop running)
#   floor       a bare Qt Widgets program mapping one empty QMainWindow
#               (bench/gui_startup.cpp): what any Qt program pays
#   IDLE        Python's shell window (idle3, Tk)
# Goals: wexel-gui under 1.5x the floor, and faster than IDLE.
# Usage: bench/gui_startup.sh BUILD_DIR   (run by scripts/run-bench.sh)
set -euo pipefail

build=$(cd "${1:?usage: gui_startup.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${GUI_STARTUP_RUNS:-15}
export XWAIT=$build/tests/tools/gui-xwait
floor=$build/bench-tools/gui-startup-floor
idle=""
for c in /usr/bin/idle3 /usr/bin/idle; do
  if [[ -x $c ]]; then
    idle=$c
    break
  fi
done
for tool in Xvfb "$XWAIT" "$floor" "$build/wexel-gui"; do
  if ! command -v "$tool" >/dev/null; then
    echo "gui_startup: $tool is missing (scripts/setup-deps.sh, make bench); skipped"
    exit 0
  fi
done

source "$root/tests/gui/xvfb_harness.sh"
xvfb_start 1920x1080
# IDLE keeps its settings under $HOME; a fresh one each run.
export HOME=$HARNESS_TMP/home
mkdir -p "$HOME"

# The programs take turns, run by run, so a change in the machine's load
# touches them alike; each program's median is reported.
names=(floor wexel-gui)
patterns=("=Floor" "=Wexel")
commands=("$floor" "$build/wexel-gui")
if [[ -n $idle ]]; then
  names+=(IDLE)
  patterns+=("IDLE Shell")
  commands+=("$idle")
fi
samples=$HARNESS_TMP/samples
for ((i = 0; i < ${#names[@]}; i++)); do  # one run each first, to warm the page cache
  "$XWAIT" launch "${patterns[i]}" 1 -- "${commands[i]}" >/dev/null
done
for ((r = 0; r < runs; r++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    echo "${names[i]} $("$XWAIT" launch "${patterns[i]}" 1 -- "${commands[i]}")" >>"$samples"
  done
done
median() {  # NAME COLUMN
  awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$samples" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
results=()
for name in "${names[@]}"; do results+=("$name $(median "$name" 2) $(median "$name" 3)"); done

echo "== desktop start-up: exec to window mapped, median of $runs runs, Xvfb 1920x1080"
printf '%s\n' "${results[@]}" | awk '
  { name[NR] = $1; ms[NR] = $2; kb[NR] = $3; if ($1 == "floor") f = $2; if ($1 == "IDLE") idle = $2; if ($1 == "wexel-gui") w = $2 }
  END {
    print "| program | ms | resident MB | / floor |"
    print "|---|---|---|---|"
    for (i = 1; i <= NR; i++) printf "| %s | %.1f | %.1f | %.2f |\n", name[i], ms[i], kb[i] / 1024, ms[i] / f
    printf "wexel-gui: %.2fx the bare Qt program (goal under 1.5x)", w / f
    if (idle) printf ", %.2fx IDLE (goal under 1)", w / idle
    print ""
  }'
