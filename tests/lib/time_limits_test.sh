#!/usr/bin/env bash
# Every test of the build carries a time limit, so a hang fails its test
# instead of stalling the run. Usage: time_limits_test.sh BUILD_DIR
set -euo pipefail
cd "${1:?usage: time_limits_test.sh BUILD_DIR}"
ctest --show-only=json-v1 | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
bare = [t["name"] for t in tests
        if not any(p["name"] == "TIMEOUT" and p["value"] > 0 for p in t.get("properties", []))]
for name in bare:
    print("FAIL: no time limit:", name)
print(len(tests), "tests,", len(bare), "without a time limit")
sys.exit(1 if bare or not tests else 0)
'
