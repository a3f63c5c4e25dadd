#!/usr/bin/env bash
# The library beside an installed program, end to end: a scratch install
# (both programs in bin/, the library in share/wexel as `make install` lays
# it out) made unsound one way at a time. A library folder others could
# change has both programs pass the library over with a warning that names
# it and why; a file the program reads, or a folder on its way, has the
# program refuse it when it reads it. The terminal program runs again once
# the fault is mended. Usage: library_trust_test.sh WEXEL WEXEL_GUI
set -u
wexel=$(realpath "$1")
gui=$(realpath "$2")
src=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

prefix=$work/prefix
lib=$prefix/share/wexel
mkdir -p "$prefix/bin" "$lib/internal/wexel" "$lib/wexeltui" "$lib/wexelgui" "$lib/extras" drop own sticky
cp "$wexel" "$gui" "$prefix/bin/"
cp -R "$src/internal/wexel/core" "$src/internal/wexel/lumoui" "$lib/internal/wexel/"
cp -R "$src/wexeltui/wexel" "$lib/wexeltui/"
cp -R "$src/wexelgui/wexel" "$lib/wexelgui/"
cp -R "$src/extras/platform" "$lib/extras/"
chmod -R go-w "$work"
chmod 0777 drop
chmod 1777 sticky

# The program as a user starts it, from its installed place.
runs() { echo '1 2 + $' | env -u WEXEL_HOME "$prefix/bin/wexel" - >out.txt 2>err.txt; }

runs
[[ $? == 0 && $(cat out.txt) == 3 && ! -s err.txt ]] || fail "the sound install: '$(cat out.txt)' '$(cat err.txt)'"

# passed_over NAME WHY: both programs warn with WHY and find no library.
passed_over() {
  local name=$1 want="warning: ignoring the library in $lib: $2" status
  runs
  status=$?
  [[ $status == 1 && ! -s out.txt ]] || fail "$name: wexel: status $status, stdout '$(cat out.txt)'"
  [[ $(head -1 err.txt) == "$want" ]] || fail "$name: wexel: stderr '$(cat err.txt)', want '$want'"
  grep -qF "the language library (internal/wexel, wexeltui/wexel) is in none of: $lib" err.txt ||
    fail "$name: wexel: no missing-library error: $(cat err.txt)"
  env -u WEXEL_HOME QT_QPA_PLATFORM=offscreen "$prefix/bin/wexel-gui" >out.txt 2>err.txt </dev/null
  status=$?
  [[ $status == 1 ]] || fail "$name: wexel-gui: status $status"
  grep -qxF "$want" err.txt || fail "$name: wexel-gui: stderr '$(cat err.txt)', want '$want'"
}

# refused NAME PROGRAM WHY: the program stops at start, refusing to read
# what its start reads from the library (the terminal program its shell's
# package, the desktop program the desktop library).
refused() {
  local name=$1 want="refusing the library in $lib: $3" status
  if [[ $2 == wexel ]]; then
    runs
  else
    env -u WEXEL_HOME QT_QPA_PLATFORM=offscreen "$prefix/bin/wexel-gui" >out.txt 2>err.txt </dev/null
  fi
  status=$?
  [[ $status == 1 && ! -s out.txt ]] || fail "$name: $2: status $status, stdout '$(cat out.txt)'"
  grep -qF -- "$want" err.txt || fail "$name: $2: stderr '$(cat err.txt)', want '$want'"
  grep -qF "warning:" err.txt && fail "$name: $2: the library was passed over: $(cat err.txt)"
}

# Each fault, then its mending.
for part in wexeltui internal; do
  mv "$lib/$part" drop/
  ln -s "$work/drop/$part" "$lib/$part"
  passed_over "$part, a link into a folder anybody can write" \
    "$lib/$part links to $work/drop/$part: $work/drop can be written by other users (mode 0777)"
  rm "$lib/$part"
  mv "drop/$part" "$lib/"
done

chmod 0777 "$lib/wexelgui/wexel"
passed_over "a library folder anybody can write" "$lib/wexelgui/wexel can be written by other users (mode 0777)"
chmod 0755 "$lib/wexelgui/wexel"

chmod 0666 "$lib/wexeltui/wexel/tui-root.wxl"
refused "a library file of mode 0666" wexel \
  "$lib/wexeltui/wexel/tui-root.wxl can be written by other users (mode 0666)"
chmod 0644 "$lib/wexeltui/wexel/tui-root.wxl"

if [[ $(id -u) == 0 ]]; then
  chown 65534 "$lib/internal/wexel/lumoui/init_lumo.wxl"
  refused "a library file of another user" wexel-gui \
    "$lib/internal/wexel/lumoui/init_lumo.wxl belongs to another user (uid 65534)"
  chown 0 "$lib/internal/wexel/lumoui/init_lumo.wxl"
fi

chmod 0777 "$lib/internal/wexel/lumoui"
refused "a folder between the library and a file" wexel-gui \
  "$lib/internal/wexel/lumoui can be written by other users (mode 0777)"
chmod 0755 "$lib/internal/wexel/lumoui"

mv "$lib/wexeltui/wexel/tui-doc.wxl" drop/
ln -s ../../../../../drop/tui-doc.wxl "$lib/wexeltui/wexel/tui-doc.wxl"
refused "a library file that links into a folder anybody can write" wexel \
  "$lib/wexeltui/wexel/tui-doc.wxl links to $work/drop/tui-doc.wxl: $work/drop can be written by other users (mode 0777)"
rm "$lib/wexeltui/wexel/tui-doc.wxl"
mv drop/tui-doc.wxl "$lib/wexeltui/wexel/"

# Anybody may make the missing name in a sticky folder: the package names
# a file that is a link to one.
ln -s "$work/sticky/later.wxl" "$lib/wexeltui/wexel/later.wxl"
cp "$lib/wexeltui/wexel/package.wxlm" package.wxlm
echo later.wxl >>"$lib/wexeltui/wexel/package.wxlm"
refused "a link to a missing file in a sticky folder" wexel \
  "$lib/wexeltui/wexel/later.wxl links to $work/sticky/later.wxl, which is missing: $work/sticky can be written by other users (mode 1777)"
rm "$lib/wexeltui/wexel/later.wxl"
cp package.wxlm "$lib/wexeltui/wexel/package.wxlm"

runs
[[ $? == 0 && $(cat out.txt) == 3 && ! -s err.txt ]] || fail "the install mended: '$(cat out.txt)' '$(cat err.txt)'"

# Links to places of this user's own are followed and taken: a script
# compiles a library file through one.
mv "$lib/internal" own/
ln -s "$work/own/internal" "$lib/internal"
echo '"read through the link" $ nl' >own/internal/wexel/probe.wxl
echo '`internal/wexel/probe.wxl` compileFromFile' | env -u WEXEL_HOME "$prefix/bin/wexel" - >out.txt 2>err.txt
[[ $? == 0 && $(cat out.txt) == "read through the link" && ! -s err.txt ]] ||
  fail "a link to this user's own folder: '$(cat out.txt)' '$(cat err.txt)'"
# The same file, once others can write it, is refused when the script reads it.
chmod 0666 own/internal/wexel/probe.wxl
echo '`internal/wexel/probe.wxl` compileFromFile' | env -u WEXEL_HOME "$prefix/bin/wexel" - >out.txt 2>err.txt
[[ $? == 1 && ! -s out.txt ]] &&
  grep -qF "refusing the library in $lib: $lib/internal/wexel/probe.wxl can be written by other users (mode 0666)" err.txt ||
  fail "a file others can write, read by a script: '$(cat out.txt)' '$(cat err.txt)'"

((failures == 0)) && echo "all library trust checks passed"
exit $((failures > 0))
