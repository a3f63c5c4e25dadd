# Wexel: build, run, test, bench.  See README.md.

SHELL  := /bin/bash
NPROC  := $(shell nproc 2>/dev/null || echo 2)
ARGS   ?=

# ccache: key on paths relative to the checkout so a fresh clone elsewhere
# (CI) reuses the cache; don't key on the working directory either.
export CCACHE_BASEDIR := $(CURDIR)
CCACHE_DIR ?= $(HOME)/.cache/ccache
export CCACHE_DIR
CCACHE_NOHASHDIR ?= 1
export CCACHE_NOHASHDIR

export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

.PHONY: all deps release run test test-release test-tsan bench fuzz fuzz-build clean

all: release

deps:
	bash scripts/setup-deps.sh

release: deps
	cmake --preset release
	cmake --build --preset release -j$(NPROC) --target wexel

# The tour goes through standard input (`-`). ARGS='job.wxl' runs that file
# even inside a pipeline: a script path always wins over standard input.
run: release
	$(if $(strip $(ARGS)),./build/release/wexel $(ARGS),./build/release/wexel - < examples/tour.wxl)

test: deps
	cmake --preset test
	cmake --build --preset test -j$(NPROC)
	bash scripts/run-tests.sh build/test

# The tests that need only the program (scripts, examples, the guide), run
# against the release build: its allocator and section order are what
# users run, and the sanitizer builds have neither.
test-release: release
	cd build/release && ctest -L program -j$(NPROC) --output-on-failure --timeout 300

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j$(NPROC)
	bash scripts/run-tests.sh build/tsan

# libFuzzer targets (clang): FUZZ_SECONDS each, FUZZ_MERGE=1 to keep the
# inputs that add coverage in tests/fuzz/corpus/. See tests/fuzz/README.md.
FUZZ_SECONDS ?= 60
fuzz: fuzz-build
	bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

# Only compiles the fuzz targets (CI does, so the clang build cannot rot).
fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j$(NPROC)

bench: deps
	cmake --preset release -DWEXEL_BUILD_BENCH=ON
	cmake --build --preset release -j$(NPROC)
	bash scripts/run-bench.sh build/release

clean:
	rm -rf build
