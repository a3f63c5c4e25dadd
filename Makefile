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

.PHONY: all deps deps-run deps-test deps-bench release release-gui run run-gui install deb test test-release \
        test-tsan bench fuzz fuzz-build clean

all: release

# Package groups (scripts/setup-deps.sh): run < test < bench.
deps: deps-test
deps-run:
	bash scripts/setup-deps.sh run
deps-test:
	bash scripts/setup-deps.sh test
deps-bench:
	bash scripts/setup-deps.sh bench

release: deps-run
	cmake --preset release
	cmake --build --preset release -j$(NPROC) --target wexel

release-gui: deps-run
	cmake --preset release
	cmake --build --preset release -j$(NPROC) --target wexel wexel-gui

# The tour goes through standard input (`-`). ARGS='job.wxl' runs that file
# even inside a pipeline: a script path always wins over standard input.
run: release
	$(if $(strip $(ARGS)),./build/release/wexel $(ARGS),./build/release/wexel - < examples/tour.wxl)

# The desktop program; needs a display (or QT_QPA_PLATFORM=offscreen).
run-gui: release-gui
	./build/release/wexel-gui $(ARGS)

# Both programs to $(PREFIX)/bin, the library they read to
# $(PREFIX)/share/wexel, the examples and the guide to $(PREFIX)/share/doc/wexel
# (DESTDIR is honoured); through `sudo -n` when the prefix is not writable.
PREFIX ?= /usr/local
install: release-gui
	@dest="$(DESTDIR)$(PREFIX)"; sudo=(); \
	if ((EUID != 0)) && ! { mkdir -p "$$dest" 2>/dev/null && [[ -w $$dest ]]; }; then sudo=(sudo -n); fi; \
	echo "$${sudo[*]} cmake --install build/release --prefix $(PREFIX)"; \
	"$${sudo[@]}" env DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# Debian packages wexel and wexel-gui (installing into /usr) in build/release;
# the packages of an earlier version go first. The Maintainer field comes
# from the packager's environment when packing (DEBEMAIL and the others in
# README.md; the project's own on a machine with none).
deb: release-gui
	rm -f build/release/*.deb
	cd build/release && cpack -G DEB
	@for f in build/release/*.deb; do echo "$$f"; dpkg-deb -f "$$f" Package Version Maintainer Depends Recommends; done

test: deps-test
	cmake --preset test
	cmake --build --preset test -j$(NPROC)
	bash scripts/run-tests.sh build/test

# The tests that need only the program (scripts, examples, the guide), run
# against the release build: its allocator and section order are what
# users run, and the sanitizer builds have neither.
test-release: release
	cd build/release && ctest -L program -j$(NPROC) --output-on-failure --timeout 300

test-tsan: deps-test
	cmake --preset tsan
	cmake --build --preset tsan -j$(NPROC)
	bash scripts/run-tests.sh build/tsan

# libFuzzer targets (clang): FUZZ_SECONDS each, FUZZ_MERGE=1 to keep the
# inputs that add coverage in tests/fuzz/corpus/. See tests/fuzz/README.md.
FUZZ_SECONDS ?= 60
fuzz: fuzz-build
	bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

# Only compiles the fuzz targets (CI does, so the clang build cannot rot).
fuzz-build: deps-test
	cmake --preset fuzz
	cmake --build --preset fuzz -j$(NPROC)

bench: deps-bench
	cmake --preset release -DWEXEL_BUILD_BENCH=ON
	cmake --build --preset release -j$(NPROC)
	bash scripts/run-bench.sh build/release

clean:
	rm -rf build
