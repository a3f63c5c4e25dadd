#!/usr/bin/env bash
# Installs the Debian 12 packages Wexel needs to build, test and benchmark.
# Idempotent: asks apt only for packages that are not installed yet.
set -euo pipefail

packages=(
  # build tools
  build-essential g++ cmake ninja-build pkg-config ccache git
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine tmux wrk curl
  # fuzz targets (make fuzz): clang and its libFuzzer runtime
  clang-14 libclang-rt-14-dev
  # text: Unicode, JSON, regular expressions
  libutf8proc-dev nlohmann-json3-dev libre2-dev tzdata
  # network: HTTP client, HTTP server parsing
  libcurl4-openssl-dev libboost-dev
  # databases: drivers and the servers the tests start
  libsqlite3-dev libpq-dev libmariadb-dev postgresql mariadb-server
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
  # desktop program, its tests (Xvfb, keys, screenshots) and its start-up bench (IDLE)
  qt6-base-dev libglfw3-dev libx11-dev xvfb xdotool imagemagick adwaita-icon-theme idle3
  # profiling
  libgoogle-perftools-dev
  # benchmark twins
  lua5.4 lua-dkjson gforth python3-numpy python3-pil python3-pygame
  # the sound bench resamples with sox beside the first play of a sound
  sox
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
  [[ $status == ii* ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  echo "setup-deps: all ${#packages[@]} packages present"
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
