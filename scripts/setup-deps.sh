#!/usr/bin/env bash
# Installs the Debian 12 packages Wexel needs, in three groups, each adding
# to the one before:
#   run    build tools and the libraries the two programs link or open
#          (make run, make run-gui, make install, make deb)
#   test   the test tools: GoogleTest, tmux, curl, Xvfb, xdotool, ImageMagick,
#          strace, lintian, the database servers the tests start (PostgreSQL,
#          MariaDB), clang for the fuzz targets (make test)
#   bench  the benchmark tools and the twins in other languages: Lua, gforth,
#          Python modules, hyperfine, wrk (make bench)
# Usage: setup-deps.sh [run|test|bench] (default: test); --list prints the
# group's packages and installs nothing.
# Idempotent: asks apt only for packages that are not installed yet, through
# `sudo -n` when not run as root.
set -euo pipefail

run_packages=(
  # build tools; dpkg-dev computes a Debian package's dependencies (make deb)
  build-essential g++ cmake ninja-build pkg-config ccache git dpkg-dev
  # cpack's Debian generator runs `file` to find the programs whose libraries
  # dpkg-shlibdeps reads (make deb); a minimal Debian lacks it
  file
  # text: Unicode, JSON, regular expressions
  libutf8proc-dev nlohmann-json3-dev libre2-dev tzdata
  # network: HTTP client, HTTP server parsing
  libcurl4-openssl-dev libboost-dev
  # database drivers
  libsqlite3-dev libpq-dev libmariadb-dev
  # crypto
  libssl-dev libargon2-dev
  # sound
  libsndfile1-dev libsdl2-dev
  # numerics
  libeigen3-dev
  # drawing: vector graphics, fonts, image files
  libagg-dev libfreetype-dev fonts-lmodern libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev
  # terminal UI
  libncurses-dev
  # desktop program and its icons
  qt6-base-dev libglfw3-dev adwaita-icon-theme
  # profiling (-cpuprofile)
  libgoogle-perftools-dev
)
test_packages=(
  libgtest-dev libgmock-dev tmux curl strace
  # the package test checks the Debian packages with it (make deb does not need it)
  lintian
  # the database servers the tests start and stop; openssl makes the
  # certificates of the MariaDB's TLS
  postgresql mariadb-server openssl
  # fuzz targets (make fuzz): clang and its libFuzzer runtime
  clang-14 libclang-rt-14-dev
  # the desktop program's tests: Xvfb, keys, screenshots, window waits
  xvfb xdotool imagemagick libx11-dev
)
bench_packages=(
  libbenchmark-dev hyperfine wrk
  # benchmark twins; IDLE for the desktop start-up bench
  lua5.4 lua-dkjson gforth python3-numpy python3-pil python3-pygame idle3
  # the sound bench resamples with sox beside the first play of a sound
  sox
  # instruction counts (bench/event_again.sh)
  valgrind
)

list=0
if [[ ${1:-} == --list ]]; then
  list=1
  shift
fi
group=${1:-test}
case $group in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  bench) packages=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *)
    echo "usage: setup-deps.sh [--list] [run|test|bench]" >&2
    exit 2
    ;;
esac
if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
  [[ $status == ii* ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  echo "setup-deps: all ${#packages[@]} packages of the $group group present"
  exit 0
fi

if ((EUID == 0)); then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo -n)
else
  echo "setup-deps: missing ${missing[*]}; run as root or install sudo" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q -o DPkg::Lock::Timeout=600 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 update </dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" --no-install-recommends "${missing[@]}" </dev/null

echo "setup-deps: installed ${#missing[@]} of ${#packages[@]} packages: ${missing[*]}"
