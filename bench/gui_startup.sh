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

measure() {  # NAME PATTERN COMMAND...
  local name=$1 pattern=$2
  shift 2
  # One run first to warm the page cache.
  "$XWAIT" launch "$pattern" 1 -- "$@" >/dev/null
  read -r ms kb < <("$XWAIT" launch "$pattern" "$runs" -- "$@")
  printf '%s %s %s\n' "$name" "$ms" "$kb"
}

results=()
results+=("$(measure floor "=Floor" "$floor")")
results+=("$(measure wexel-gui "=Wexel" "$build/wexel-gui")")
if [[ -n $idle ]]; then results+=("$(measure IDLE "IDLE Shell" "$idle")"); fi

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
