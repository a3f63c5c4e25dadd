#!/usr/bin/env bash
# The Debian packages end to end. Packs this build tree with CPack (wexel
# and wexel-gui) twice, with none of the caller's environment: once as on a
# fresh machine, with no packager identity of any kind, and once as a
# packager who has one; the packer's maintainer is checked against a table
# of environments. Checks the computed Depends and the Recommends, the
# desktop program's use of the system's image, font and compression
# libraries (no copies of their code, none of their symbols exported), and
# runs lintian on both pairs (when it is installed; any error fails).
# Unpacks the first pair into a scratch root with dpkg -x and checks what
# Debian asks of every package there (copyright files carrying the licence
# and naming each library linked in statically, changelogs that read
# cleanly, manual pages that name every flag of the usage), installs the
# tree under another prefix as `make install` does, and runs both programs
# from the unpacked root, from another working directory, under strace: the
# tour through the terminal program, and the desktop program's start, Help >
# Words and Ctrl+Q on Xvfb. Neither program may touch the source or the
# build tree.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR GUI_XWAIT
set -euo pipefail
build=$(cd "$1" && pwd -P)
src=$(cd "$2" && pwd -P)
export XWAIT=$(cd "$(dirname "$3")" && pwd -P)/$(basename "$3")
for tool in cpack dpkg-deb dpkg-shlibdeps strace; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (scripts/setup-deps.sh test)"
    exit 77
  fi
done

# The harness's scratch folder (removed on exit) holds everything here.
source "$src/tests/gui/xvfb_harness.sh"
work=$HARNESS_TMP/package
mkdir -p "$work/root" "$work/cwd"
step() { echo "== $*"; }

# Packing runs with an empty environment and home, and no git identity
# (neither the global one nor one in the checkout's own configuration).
# The same packing with DEBFULLNAME and DEBEMAIL is a packager's.
mkdir -p "$work/home"
clean_env=(env -i PATH="$PATH" HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
  GIT_CONFIG_COUNT=2 GIT_CONFIG_KEY_0=user.name GIT_CONFIG_VALUE_0= GIT_CONFIG_KEY_1=user.email GIT_CONFIG_VALUE_1=)
default_maintainer="Wexel developers <packages@wexel.invalid>"
packager=(DEBFULLNAME="Pat Packer" DEBEMAIL=pat@wexel-packaging.example)
packager_maintainer="Pat Packer <pat@wexel-packaging.example>"

step the maintainer, from the packager\'s environment
cat >"$work/maintainer.cmake" <<CMAKE
include("$src/packaging/debian/maintainer.cmake")
wexel_deb_maintainer(maintainer "$src")
message("\${maintainer}")
CMAKE
maintainer_is() {  # WANT [VAR=VALUE...]
  local want=$1 got
  shift
  got=$("${clean_env[@]}" "$@" cmake -P "$work/maintainer.cmake" 2>&1)
  [[ $got == "$want" ]] || die "the maintainer with ${*:-no identity}: \"$got\", not \"$want\""
}
maintainer_is "$default_maintainer"
maintainer_is "$default_maintainer" DEBFULLNAME="Pat Packer"
maintainer_is "$packager_maintainer" "${packager[@]}"
maintainer_is "$packager_maintainer" DEBEMAIL="$packager_maintainer" EMAIL=other@wexel-packaging.example
maintainer_is "Wexel developers <pat@wexel-packaging.example>" EMAIL=pat@wexel-packaging.example
maintainer_is "Gil Git <gil@wexel-packaging.example>" GIT_CONFIG_VALUE_0="Gil Git" \
  GIT_CONFIG_VALUE_1=gil@wexel-packaging.example
maintainer_is "Pat Packer <gil@wexel-packaging.example>" DEBFULLNAME="Pat Packer" \
  GIT_CONFIG_VALUE_0="Gil Git" GIT_CONFIG_VALUE_1=gil@wexel-packaging.example
maintainer_is "Max <max@wexel-packaging.example>" WEXEL_DEB_MAINTAINER="Max <max@wexel-packaging.example>" \
  "${packager[@]}"

step pack, with no packager identity and with one
pack() {  # NAME [VAR=VALUE...]
  local dir=$work/$1
  shift
  mkdir -p "$dir"
  "${clean_env[@]}" "$@" cpack --config "$build/CPackConfig.cmake" -B "$dir" -G DEB >"$dir.log" 2>&1 ||
    die "cpack failed: $(tail -20 "$dir.log")"
}
pack fresh &
fresh_pid=$!
pack packager "${packager[@]}" &
packager_pid=$!
packed=0
wait "$fresh_pid" || packed=1
wait "$packager_pid" || packed=1
((packed == 0)) || exit 1
tui_deb=$(ls "$work/fresh"/wexel_*.deb)
gui_deb=$(ls "$work/fresh"/wexel-gui_*.deb)
debs_fresh=("$tui_deb" "$gui_deb")
debs_packager=("$work/packager"/wexel_*.deb "$work/packager"/wexel-gui_*.deb)

step control fields
field() { dpkg-deb -f "$1" "$2"; }
[[ $(field "$tui_deb" Package) == wexel && $(field "$gui_deb" Package) == wexel-gui ]] || die "package names"
for deb in "${debs_fresh[@]}"; do
  [[ $(field "$deb" Maintainer) == "$default_maintainer" ]] || die "$deb: Maintainer $(field "$deb" Maintainer)"
done
for deb in "${debs_packager[@]}"; do
  [[ $(field "$deb" Maintainer) == "$packager_maintainer" ]] || die "$deb: Maintainer $(field "$deb" Maintainer)"
done
tui_depends=$(field "$tui_deb" Depends)
gui_depends=$(field "$gui_deb" Depends)
echo "wexel Depends: $tui_depends"
echo "wexel-gui Depends: $gui_depends"
[[ $tui_depends == *libc6* ]] || die "wexel: no computed Depends"
[[ $gui_depends == *"wexel (= "* && $gui_depends == *libqt6widgets6* ]] || die "wexel-gui: Depends lacks wexel or Qt"
# The image, font and compression libraries: shared in the desktop
# program (zlib and Brotli come with libpng16-16 and libfreetype6), built
# into the terminal program.
for pkg in libfreetype6 libpng16-16 libjpeg62-turbo; do
  [[ " $gui_depends," == *" $pkg"[\ ,]* ]] || die "wexel-gui: Depends lacks $pkg"
  [[ " $tui_depends," != *" $pkg"[\ ,]* ]] || die "wexel: $pkg is a Depends"
done
# Opened on first use: recommended, never required.
recommends=$(field "$tui_deb" Recommends)
for pkg in libssl3 libcurl4 libpq5 libmariadb3 libsdl2-2.0-0 libsndfile1; do
  [[ $recommends == *"$pkg"* ]] || die "wexel: $pkg is not recommended"
  [[ " $tui_depends," != *" $pkg"[\ ,]* ]] || die "wexel: $pkg is a Depends"
done
[[ $(field "$gui_deb" Recommends) == *libtiff6* ]] || die "wexel-gui: libtiff6 is not recommended"
[[ " $gui_depends," != *" libtiff6"[\ ,]* ]] || die "wexel-gui: libtiff6 is a Depends"

# lintian takes a while, mostly in the programs: it runs on both pairs
# beside the steps below, each in a process group of its own that the
# clean-up stops, and is judged at the end.
step lintian starts
lintian_pids=()
lintian_sets=()
trap 'for p in "${lintian_pids[@]}"; do kill -- "-$p" 2>/dev/null || true; done; harness_cleanup' EXIT
if command -v lintian >/dev/null; then
  for set in fresh packager; do
    debs=("$work/$set"/*.deb)
    setsid lintian --fail-on error --pedantic "${debs[@]}" >"$work/lintian-$set.log" 2>&1 &
    lintian_pids+=($!)
    lintian_sets+=("$set")
  done
else
  echo "lintian is missing (scripts/setup-deps.sh test): not run"
fi

step unpack
dpkg -x "$tui_deb" "$work/root"
dpkg -x "$gui_deb" "$work/root"
usr=$work/root/usr
for f in bin/wexel bin/wexel-gui share/wexel/wexeltui/wexel/package.wxlm share/wexel/wexelgui/wexel/package.wxlm \
  share/wexel/internal/wexel/lumoui/init_lumo.wxl share/wexel/extras/platform/windows/headless.wxlm \
  share/doc/wexel/examples/tour.wxl share/doc/wexel/guide.md share/doc/wexel/README.md \
  share/doc/wexel/copyright share/doc/wexel-gui/copyright share/lintian/overrides/wexel \
  share/man/man1/wexel.1.gz share/man/man1/wexel-gui.1.gz; do
  [[ -e $usr/$f ]] || die "the packages lack /usr/$f"
done

# Both pairs: the changelog reads without a warning and is signed by the
# package's Maintainer.
step changelogs
for deb in "${debs_fresh[@]}" "${debs_packager[@]}"; do
  pkg=$(field "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$pkg/changelog.Debian.gz" | zcat >"$work/changelog" ||
    die "$pkg: no changelog.Debian.gz"
  for f in Version Maintainer; do
    value=$(dpkg-parsechangelog -l "$work/changelog" -S "$f" 2>"$work/changelog.err")
    [[ ! -s $work/changelog.err ]] || die "$deb: dpkg-parsechangelog: $(cat "$work/changelog.err")"
    [[ $value == "$(field "$deb" "$f")" ]] || die "$deb: the changelog's $f is not the package's: $value"
  done
done

# Wexel's own paragraph comes first in each copyright file: all of it under
# the Expat licence, with LICENSE's holder and text.
step the licence
want=$(printf 'Files: *\n'
  sed -n 's/^Copyright (c) /Copyright: /p' "$src/LICENSE"
  printf 'License: Expat\n'
  sed -n '/^Permission/,$ { s/^$/./; s/^/ /; p }' "$src/LICENSE")
for pkg in wexel wexel-gui; do
  first=$(awk '/^Files:/ { on = 1 } on && /^$/ { exit } on' "$usr/share/doc/$pkg/copyright")
  [[ $first == "$want" ]] || die "/usr/share/doc/$pkg/copyright: Wexel's paragraph differs: $(diff <(echo "$want") <(echo "$first"))"
done
[[ $want == *"Copyright: 2026 The Wexel developers"* ]] || die "LICENSE's copyright line: $(grep -m1 Copyright "$src/LICENSE")"

# Each system archive on a program's link line (and the C++ runtime, when
# it is linked statically) is named in its package's copyright file. The
# image, font and compression libraries are on the terminal program's and
# never on the desktop program's, which takes Qt's shared ones. No program
# exports a symbol of a library built into it: a shared library loaded
# beside it would call the program's copy instead of its own.
step the libraries built in: named in the copyright files, never exported
media_archives='^lib(z|png16|jpeg|freetype|brotlidec|brotlicommon)\.a$'
link_line() {
  awk -v t="build $1:" 'index($0, t) == 1 { on = 1; next } on && !/^ / { exit }
    on && /^ *LINK_(LIBRARIES|FLAGS) = / { print }' "$build/build.ninja" | tr ' ' '\n'
}
archive_paths_of() { link_line "$1" | grep -v "^$build/" | grep -E '^/.*\.a$' | sort -u || true; }
archives_of() {
  { archive_paths_of "$1" | xargs -rn1 basename; link_line "$1" | sed -n 's|^-static-libstdc++$|libstdc++.a|p'; } |
    sort -u
}
# The global symbols defined, C++ standard library instances aside (every
# object that uses one defines it, the program's own code too).
symbols() {
  awk 'NF >= 3 && $2 ~ /^[A-TV-Z]$/ { sub(/@.*/, "", $3); print $3 }' |
    grep -vE '^_Z(N|NK|T[VIST])?(St|S[a-z]|N?9__gnu_cxx|N10__cxxabiv1)' | sort -u || true
}
exported_of() { nm -D --defined-only "$usr/bin/$1" | symbols; }
if [[ -f $build/build.ninja ]]; then
  for prog in wexel wexel-gui; do
    archives=$(archives_of "$prog")
    [[ $archives == *libre2.a* ]] || die "$prog: no static archive found on its link line"
    for a in $archives; do
      grep -qF "$a" "$usr/share/doc/$prog/copyright" || die "/usr/share/doc/$prog/copyright does not name $a"
    done
    media=$(grep -E "$media_archives" <<<"$archives" | tr '\n' ' ' || true)
    if [[ $prog == wexel ]]; then
      [[ $media == *libfreetype.a* && $media == *libz.a* ]] ||
        die "wexel: the image and font archives are not on its link line ($media)"
    else
      [[ -z $media ]] || die "wexel-gui links $media"
    fi
    paths=$(archive_paths_of "$prog")
    # shellcheck disable=SC2086
    leaked=$(comm -12 <(exported_of "$prog") <(nm --defined-only $paths 2>/dev/null | symbols) | head -5)
    [[ -z $leaked ]] || die "$prog exports symbols of its built-in libraries: $leaked"
  done
else
  echo "no build.ninja: link lines not checked"
fi
# The libraries Qt loads, found as the desktop program loads them.
libs=$(ldd "$usr/bin/wexel-gui" | awk '$1 ~ /^lib(freetype|png16|z|jpeg|brotlidec|brotlicommon)\.so/ { print $3 }')
[[ $(wc -l <<<"$libs") == 6 ]] || die "wexel-gui does not load the six shared libraries: $libs"
# shellcheck disable=SC2086
leaked=$(comm -12 <(exported_of wexel-gui) <(nm -D --defined-only $libs | symbols) | head -5)
[[ -z $leaked ]] || die "wexel-gui exports symbols of the image, font and compression libraries: $leaked"
imported=$(nm -D --undefined-only "$usr/bin/wexel-gui" | awk '{ sub(/@.*/, "", $NF); print $NF }')
for sym in FT_Init_FreeType png_create_read_struct jpeg_CreateDecompress; do
  grep -qx "$sym" <<<"$imported" || die "wexel-gui does not take $sym from a shared library"
done

# `make install` under another prefix: the manual pages name the files
# there; the changelogs and lintian's overrides are the packages' only.
step installing under another prefix
prefix=/opt/wexel-test
DESTDIR=$work/local cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  die "cmake --install failed: $(tail -20 "$work/install.log")"
local_root=$work/local$prefix
for f in bin/wexel bin/wexel-gui share/doc/wexel/copyright share/doc/wexel-gui/copyright \
  share/man/man1/wexel.1.gz share/man/man1/wexel-gui.1.gz share/doc/wexel/examples/tour.wxl; do
  [[ -e $local_root/$f ]] || die "the install under $prefix lacks $f"
done
for f in share/doc/wexel/changelog.Debian.gz share/doc/wexel-gui/changelog.Debian.gz share/lintian; do
  [[ ! -e $local_root/$f ]] || die "the install under $prefix has $f"
done
cmp -s "$local_root/share/doc/wexel/copyright" "$usr/share/doc/wexel/copyright" || die "the installed copyright file differs"
for prog in wexel wexel-gui; do
  for root in "$local_root" "$usr"; do
    place=${root#"$work/local"}
    place=${place#"$work/root"}
    page=$(zcat "$root/share/man/man1/$prog.1.gz")
    grep -qF ".I ${place//-/\\-}/share/wexel/" <<<"$page" || die "$place: $prog(1) does not name ${place}/share/wexel/"
    [[ $place == /usr ]] || ! grep -qF /usr/share <<<"$page" || die "$place: $prog(1) names /usr/share"
  done
done

step manual pages
if command -v man >/dev/null; then
  for prog in wexel wexel-gui; do
    page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/man1/$prog.1.gz" 2>"$work/man.err") ||
      die "man $prog failed: $(cat "$work/man.err")"
    [[ ! -s $work/man.err ]] || die "$prog(1): $(cat "$work/man.err")"
    flags=$(QT_QPA_PLATFORM=offscreen "$usr/bin/$prog" -h 2>&1 | awk '/^  -/ { print $1 }')
    [[ -n $flags ]] || die "$prog -h printed no flags"
    options=$(awk '/^OPTIONS/ { on = 1; next } /^[A-Z]/ { on = 0 } on' <<<"$page")
    for flag in $flags; do
      grep -qE -- "(^|[^a-z])$flag([^a-z]|$)" <<<"$options" || die "$prog(1) does not describe $flag under OPTIONS"
    done
  done
else
  echo "man is missing: not checked"
fi

# LeakSanitizer cannot run under ptrace; the other sanitizers still do.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
traced() { strace -f -qq --seccomp-bpf -e trace=%file -o "$@"; }
# Fails on any file call that named a path in the source or build tree.
untouched() {
  local hits
  hits=$(grep -F -e "\"$src/" -e "\"$src\"" -e "\"$build/" "$1" | head -5 || true)
  [[ -z $hits ]] || die "$2 touched the source tree:
$hits"
}

step the tour from the unpacked root
cd "$work/cwd"
traced "$work/tui.trace" "$usr/bin/wexel" - <"$usr/share/doc/wexel/examples/tour.wxl" >"$work/tour.out" 2>"$work/tour.err" ||
  die "the tour failed: $(tail -5 "$work/tour.err")"
"$build/wexel" - <"$src/examples/tour.wxl" >"$work/tour.want" 2>/dev/null
cmp -s "$work/tour.out" "$work/tour.want" || die "the tour's output differs: $(diff "$work/tour.want" "$work/tour.out" | head)"
# The tour ends naming the guide where the package puts it.
grep -qF /usr/share/doc/wexel/guide.md "$work/tour.out" || die "the tour does not name the installed guide"
grep -qF "\"$usr/share/wexel/wexeltui/wexel/package.wxlm\"" "$work/tui.trace" ||
  die "wexel did not read its package from /usr/share/wexel"
untouched "$work/tui.trace" wexel

step a library folder that is missing
mkdir -p "$work/bare/bin"
cp "$usr/bin/wexel" "$work/bare/bin/"
status=0
echo '1 $' | env -u WEXEL_HOME "$work/bare/bin/wexel" - >"$work/bare.out" 2>"$work/bare.err" || status=$?
[[ $status == 1 && ! -s $work/bare.out ]] || die "a missing library: status $status, output $(cat "$work/bare.out")"
grep -qF "is in none of: $work/bare/share/wexel, $work/bare/bin, WEXEL_HOME (not set)" "$work/bare.err" ||
  die "a missing library: $(cat "$work/bare.err")"
[[ $(wc -l <"$work/bare.err") == 1 ]] || die "a missing library takes one line: $(cat "$work/bare.err")"
[[ $(echo '1 2 + $' | WEXEL_HOME=$usr/share/wexel "$work/bare/bin/wexel" -) == 3 ]] || die "WEXEL_HOME is not used"

step the desktop program from the unpacked root
cat >"$work/gui.sh" <<WRAP
#!/usr/bin/env bash
exec strace -f -qq --seccomp-bpf -e trace=%file -o "$work/gui.trace" "$usr/bin/wexel-gui" "\$@"
WRAP
chmod +x "$work/gui.sh"
export WEXEL_GUI=$work/gui.sh
xvfb_start 1280x800
gui_start
gui_sync started
eval "$(xdotool getwindowgeometry --shell "$GUI_WIN")"
dark() { pixels "$@" | awk '$3 < 128 && $4 < 128 && $5 < 128 { n++ } END { print n + 0 }'; }
response_ink() { dark "$((X + 10))" "$((Y + 40))" "$((WIDTH - 20))" "$((HEIGHT / 2))"; }
before=$(response_ink)
# Help is the last menu: a click on the end of the last title in the menu
# bar opens it, and its first item is Words, which fills the Response pane.
help=$(pixels "$X" "$((Y + 2))" "$((WIDTH / 2))" 18 | awk '$3 < 128 && $1 > m { m = $1 } END { print m + 0 }')
xdotool mousemove "$((help - 8))" "$((Y + 11))" click 1
sleep 0.5
xdotool key Down Return
words_shown() { (($(response_ink) > before * 20 + 1000)); }
wait_until 60 words_shown || die "Help > Words filled no Response pane ($before dark pixels before, $(response_ink) after)"
gui_keys ctrl+q
gui_wait_exit
[[ $GUI_RC == 0 ]] || die "Ctrl+Q: status $GUI_RC"
grep -qF "\"$usr/share/wexel/internal/wexel/lumoui/init_lumo.wxl\"" "$work/gui.trace" ||
  die "wexel-gui did not read the desktop library from /usr/share/wexel"
untouched "$work/gui.trace" wexel-gui

# The static libraries' embedded-library tags are overridden by the
# packages themselves; anything else at error level fails.
step lintian
for i in "${!lintian_pids[@]}"; do
  set=${lintian_sets[i]}
  status=0
  wait "${lintian_pids[i]}" || status=$?
  echo "-- lintian, the packages packed $([[ $set == fresh ]] && echo with no packager identity || echo by a packager):"
  grep -v '^running with root privileges' "$work/lintian-$set.log" || true
  ((status == 0)) || die "lintian reports errors (status $status): $(grep -E '^E: ' "$work/lintian-$set.log" | head -20)"
done
lintian_pids=()
echo "PASS"
