# The one Python that every Python twin of bench/ runs under, sourced by
# scripts/run-bench.sh and by each bench/NAME.sh that runs one: Debian's own
# interpreter, where the bench package group (scripts/setup-deps.sh)
# installs the twins' modules (numpy, PIL, pygame, tkinter). A python3 that
# a version manager puts first on PATH is another build with other speeds,
# so it is never the one timed. Sets BENCH_PYTHON and BENCH_PYTHON_VERSION;
# fails when the interpreter is missing.
BENCH_PYTHON=/usr/bin/python3
if [[ ! -x $BENCH_PYTHON ]]; then
  echo "bench: $BENCH_PYTHON is missing (scripts/setup-deps.sh bench installs it)" >&2
  exit 1
fi
BENCH_PYTHON_VERSION=$("$BENCH_PYTHON" -c 'import platform; print(platform.python_version())')
export BENCH_PYTHON BENCH_PYTHON_VERSION
