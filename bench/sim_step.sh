#!/usr/bin/env bash
# The motion-and-hit step (bench/sim_step.cpp) beside its pygame twin
# (bench/sim_step_pygame.py, Rect.collidelistall): one table of the
# milliseconds of one step for 1,000 and 10,000 bodies.
# Usage: bench/sim_step.sh BUILD_DIR   (run by scripts/run-bench.sh)
set -euo pipefail

build=$(cd "${1:?usage: sim_step.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
step=$build/bench/sim_step
# The twins' one interpreter, which sees the set-up script's python3-pygame.
source "$root/scripts/bench-python.sh"
export PYGAME_HIDE_SUPPORT_PROMPT=1
py=$BENCH_PYTHON
if [[ ! -x $step ]] || ! "$py" -c 'import pygame' 2>/dev/null; then
  echo "sim_step: $step or python3-pygame is missing (scripts/setup-deps.sh, make bench); skipped"
  exit 0
fi

echo "== game step against pygame (ms per step; ratio: pygame / wexel)"
"$py" - "$step" "$py" "$root/bench/sim_step_pygame.py" <<'PY'
import json, re, subprocess, sys
step, py, twin = sys.argv[1:4]
out = subprocess.run([step, "--benchmark_filter=BM_Step/", "--benchmark_format=json",
                      "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                     check=True, capture_output=True, text=True).stdout
ours = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        ours[int(b["run_name"].split("/")[1])] = b["real_time"]
theirs = {}
for line in subprocess.run([py, "-P", twin], check=True, capture_output=True, text=True).stdout.splitlines():
    m = re.match(r"(\d+) bodies: ([\d.]+) ms per step", line)
    if m:
        theirs[int(m.group(1))] = float(m.group(2))
print("| bodies | wexel ms | pygame ms | pygame / wexel |")
print("|---|---|---|---|")
for n in sorted(ours):
    print(f"| {n:,} | {ours[n]:.2f} | {theirs.get(n, float('nan')):.1f} | {theirs.get(n, float('nan')) / ours[n]:.0f} |")
PY
