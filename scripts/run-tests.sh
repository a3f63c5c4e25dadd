#!/usr/bin/env bash
# Runs ctest in a configured build tree with the test services up, and stops
# them whatever happens.  Usage: scripts/run-tests.sh BUILD_DIR [ctest args...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: run-tests.sh BUILD_DIR [ctest args...]}
shift

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The servers' data sources reach the tests as environment values; under
# this script a database test fails (never skips) when its server is away.
services_env="$build/test-services.env"
trap 'bash "$root/scripts/test-services.sh" stop "$services_env"' EXIT
# A signal ends the run through the exit trap, so the servers stop with it.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
bash "$root/scripts/test-services.sh" start "$services_env"
set -a
# shellcheck source=/dev/null
. "$services_env"
set +a
export WEXEL_TEST_SERVICES_REQUIRED=1

status=0
# Every test carries its own time limit; --timeout covers any that lacks one.
(cd "$build" && ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@") || status=$?
exit "$status"
