#!/usr/bin/env bash
# Modules on disk end to end: `_REPLACES_` lookup, install and import,
# refused `_MODULE_` files, projects, and a project loaded with -m in host
# mode. Every case works in a fresh temporary tree. Usage: modules_test.sh WEXEL
set -u
wexel=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME DIR SCRIPT: pipes SCRIPT into wexel with DIR as working directory.
run() {
  local name=$1 dir=$2 script=$3
  (cd "$dir" && printf '%s\n' "$script" | "$wexel" >"$work/out.txt" 2>"$work/err.txt")
  echo $? >"$work/status.txt"
}
want_out() { [[ "$(cat "$work/out.txt")" == "$2" ]] || fail "$1: stdout '$(cat "$work/out.txt")', want '$2' (stderr: $(cat "$work/err.txt"))"; }
want_err() { grep -qF -- "$2" "$work/err.txt" || fail "$1: stderr lacks '$2': '$(cat "$work/err.txt")'"; }
want_status() { [[ "$(cat "$work/status.txt")" == "$2" ]] || fail "$1: status $(cat "$work/status.txt"), want $2"; }

# ---- A replaced module: _REPLACES_ two levels above the working directory
# maps acme/strutil to mods/strutil, relative to the file's own directory.
app=$work/app
mkdir -p "$app/mods/strutil/lib" "$app/sub/deeper"
printf '{"acme/strutil": "mods/strutil", " ": "ignored", "other": null}\n' >"$app/_REPLACES_"
cat >"$app/mods/strutil/_MODULE_" <<'J'
{"Name": " acme/strutil ", "description": "shouting", "wexel": "0.1", "version": "1.2.0",
 "requires": [], "files": [" lib/shout.wxl "]}
J
printf ': shout "HEY" $ ;\n: twice shout shout ;\n' >"$app/mods/strutil/lib/shout.wxl"

run replaced "$app/sub/deeper" '"acme/strutil@9.9" DynamicObject.new^ install
"" "acme/strutil" import
strutil\shout nl twice nl
"" "acme/strutil" import "strutil" "acme/strutil" import "ok" $ nl
"core" "acme/strutil" import'
want_out replaced $'HEY\nHEYHEY\nok'
want_err replaced 'import: prefix "core" is reserved'
want_status replaced 1

cases=(
  'local|"local" "acme/strutil" import|import: prefix "local" is reserved'
  'other-prefix|"s2" "acme/strutil" import|import: module "acme/strutil" already attached as "strutil"; cannot re-attach as "s2"'
  'not-installed|"" "acme/nothing" import|import: module "acme/nothing" is not installed'
  'empty-name|"" " @1.0" import|import: empty module name'
)
for c in "${cases[@]}"; do
  IFS='|' read -r name line msg <<<"$c"
  run "$name" "$app/sub" '"acme/strutil" DynamicObject.new^ install "" "acme/strutil" import
'"$line"
  want_err "$name" "$msg"
  want_status "$name" 1
done

# A capital-C prefix is not reserved; a second install of the same name
# changes nothing and leaves no operands.
run core-capital "$app" '"acme/strutil" DynamicObject.new^ install "acme/strutil" DynamicObject.new^ install
"Core" "acme/strutil" import Core\shout nl ds$ "|" $ nl'
want_out core-capital $'HEY\n|'
want_status core-capital 0

# ---- Refused _MODULE_ files: each gives its message, and the failed install
# leaves no name behind (the next import says "not installed").
bad=$work/bad
mkdir -p "$bad"
mods=(
  'absolute|{"name":"m","version":"1","wexel":"1","files":["/etc/passwd"]}|install: files entry must be relative to module root, got absolute "/etc/passwd"'
  'escape|{"name":"m","version":"1","wexel":"1","files":["lib/../../x.wxl"]}|install: files entry "lib/../../x.wxl" escapes module root'
  'dotdot|{"name":"m","version":"1","wexel":"1","files":[".."]}|install: files entry ".." escapes module root'
  'empty-entry|{"name":"m","version":"1","wexel":"1","files":["a.wxl","  "]}|install: empty path in files'
  'no-files|{"name":"m","version":"1","wexel":"1","files":[]}|install: _MODULE_ files list is empty'
  'missing-name|{"version":"1","wexel":"1","files":["a.wxl"]}|install: _MODULE_ missing name'
  'blank-version|{"name":"m","version":"  ","wexel":"1","files":["a.wxl"]}|install: _MODULE_ missing version'
  'no-wexel|{"name":"m","version":"1","files":["a.wxl"]}|install: _MODULE_ missing wexel'
  'requires|{"name":"m","version":"1","wexel":"1","requires":[null],"files":["a.wxl"]}|install: module "m" has requires; Phase 2 supports leaf modules only'
  'name-type|{"name":42,"version":"1","wexel":"1","files":["a.wxl"]}|parse '
  'files-type|{"name":"m","version":"1","wexel":"1","files":"a.wxl"}|parse '
  'files-item-type|{"name":"m","version":"1","wexel":"1","files":[1]}|parse '
  'not-json|{"name":|parse '
  'not-object|["m"]|parse '
)
for c in "${mods[@]}"; do
  IFS='|' read -r name json msg <<<"$c"
  mkdir -p "$bad/$name"
  printf '%s' "$json" >"$bad/$name/_MODULE_"
  printf ': fine 1 ;\n' >"$bad/$name/a.wxl"
  run "$name" "$bad" 'DynamicObject.new^ >xs "'"$name"'" x:.path!
"m" xs> install'
  want_err "$name" "$msg"
  want_status "$name" 1
done

# A module whose compile fails leaves no entry; the name stays free.
mkdir -p "$bad/broken"
printf '{"name":"acme/broken","version":"1","wexel":"1","files":["a.wxl"]}' >"$bad/broken/_MODULE_"
printf ': ok 1 ;\n: oops nosuchword ;\n' >"$bad/broken/a.wxl"
run broken "$bad" 'DynamicObject.new^ >xs "broken" x:.path! "acme/broken" xs> install'
want_err broken 'install: compileModule: '
want_status broken 1

# Containment holds on the resolved path: a files entry that is a link, or
# that passes through a linked folder, to code outside the module is
# refused; a link that stays inside the module is fine.
mkdir -p "$work/outside" "$bad/linked/lib"
printf ': stolen "outside" $ ;\n' >"$work/outside/x.wxl"
ln -s "$work/outside/x.wxl" "$bad/linked/file.wxl"
ln -s "$work/outside" "$bad/linked/dir"
ln -s ../inner.wxl "$bad/linked/lib/inner.wxl"
printf ': inside "inside" $ ;\n' >"$bad/linked/inner.wxl"
linked=(
  'linked-file|file.wxl|install: files entry "file.wxl" escapes module root'
  'linked-dir|dir/x.wxl|install: files entry "dir/x.wxl" escapes module root'
  'linked-inside|lib/inner.wxl|'
)
for c in "${linked[@]}"; do
  IFS='|' read -r name entry msg <<<"$c"
  printf '{"name":"acme/%s","version":"1","wexel":"1","files":["%s"]}' "$name" "$entry" >"$bad/linked/_MODULE_"
  run "$name" "$bad" 'DynamicObject.new^ >xs "linked" x:.path! "acme/'"$name"'" xs> install "ok" $'
  if [[ -n $msg ]]; then
    want_err "$name" "$msg"
    want_status "$name" 1
  else
    want_out "$name" ok
    want_status "$name" 0
  fi
done

# The compile matches the description's keys without regard to letter
# case, as install does: an exact "files" wins, else the last key equal to
# it. a.wxl and b.wxl each define `which`, saying which one was compiled.
cased=(
  'upper|acme/upper|{"NAME":"acme/upper","Version":"1","WEXEL":"1","FILES":["a.wxl"]}|A'
  'exact-wins|acme/exact|{"name":"acme/exact","version":"1","wexel":"1","FILES":["b.wxl"],"files":["a.wxl"],"Files":["b.wxl"]}|A'
  'last-folded|acme/last|{"name":"acme/last","version":"1","wexel":"1","FILES":["b.wxl"],"Files":["a.wxl"]}|A'
  'dotted-capital-i|acme/dotted|{"name":"acme/dotted","version":"1","wexel":"1","Files":["a.wxl"],"F\u0130LES":["b.wxl"]}|A'
)
for c in "${cased[@]}"; do
  IFS='|' read -r name module json want <<<"$c"
  mkdir -p "$work/cased/$name"
  printf '%s' "$json" >"$work/cased/$name/_MODULE_"
  printf ': which "A" $ ;\n' >"$work/cased/$name/a.wxl"
  printf ': which "B" $ ;\n' >"$work/cased/$name/b.wxl"
  run "cased-$name" "$work/cased" 'DynamicObject.new^ >xs "'"$name"'" x:.path! "'"$module"'" xs> install
"c" "'"$module"'" import c\which nl'
  want_out "cased-$name" "$want"
  want_status "cased-$name" 0
done

# The compile reads the entries install vetted, trimmed the same way: a
# no-break space before "../" is part of a name inside the root, never
# trimmed into a path that leaves it.
mkdir -p "$work/nbsp/m"
printf ': stolen "outside" $ ;\n' >"$work/nbsp/x.wxl"
printf '{"name":"acme/nbsp","version":"1","wexel":"1","files":["\\u00a0../x.wxl"]}' >"$work/nbsp/m/_MODULE_"
run nbsp "$work/nbsp" 'DynamicObject.new^ >xs "m" x:.path! "acme/nbsp" xs> install "installed" $'
want_err nbsp 'install: compileModule: '
want_status nbsp 1
[[ "$(cat "$work/out.txt")" != *installed* ]] || fail "nbsp: the entry outside the root was compiled"

# compileModule called by hand holds the same rules as install.
run by-hand "$work/nbsp" '"m" "{\"name\":\"m\",\"version\":\"1\",\"wexel\":\"1\",\"files\":[\"../x.wxl\"]}" compileModule'
want_err by-hand 'install: files entry "../x.wxl" escapes module root'
want_status by-hand 1

# Root and option failures.
run no-module-file "$bad" 'DynamicObject.new^ >xs "." x:.path! "m" xs> install'
want_err no-module-file "read "
run path-not-text "$bad" 'DynamicObject.new^ >xs 42 x:.path! "m" xs> install'
want_err path-not-text 'resolve module root: options.path is empty'
run not-a-dir "$bad" '"no/such/dir" DynamicObject.new^ install'
want_err not-a-dir 'install: module root "no/such/dir" is not a directory'
run empty-ref "$bad" '"  @2" DynamicObject.new^ install'
want_err empty-ref 'install: empty module name'
# _REPLACES_ names a module whose description carries another name.
mkdir -p "$work/mismatch/m"
printf '{"acme/a": "m"}' >"$work/mismatch/_REPLACES_"
printf '{"name":"acme/b","version":"1","wexel":"1","files":["a.wxl"]}' >"$work/mismatch/m/_MODULE_"
run mismatch "$work/mismatch" '"acme/a" DynamicObject.new^ install'
want_err mismatch 'install: _MODULE_ name "acme/b" does not match replace identity "acme/a"'
printf '{"acme/a": 1}' >"$work/mismatch/_REPLACES_"
run bad-replaces "$work/mismatch" '"acme/a" DynamicObject.new^ install'
want_err bad-replaces "parse _REPLACES_ $work/mismatch/_REPLACES_: "

# ---- Projects: requires installed and imported, files compiled in order,
# then the closing marker; the files run after the load.
cat >"$app/demo.wxlp" <<'J'
{"name": "demo", "version": "0.1", "requires": [{"name": "acme/strutil", "prefix": "su"}],
 "files": ["main.wxl"]}
J
printf ': main su\\shout " from main" $ nl ;\n' >"$app/main.wxl"
run project "$app" '"demo.wxlp" loadProject main'
want_out project $'Compiled main.wxl.\nzzPROJ_DONE_zz\nHEY from main'
want_status project 0

projects=(
  'no-name|{"version":"1"}|loadProject: project missing name'
  'no-version|{"name":"p"}|loadProject: project missing version'
  'empty-file|{"name":"p","version":"1","requires":[{"name":"acme/none"}],"files":["a","b","  "]}|loadProject: empty path in files[2]'
  'bare-require|{"name":"p","version":"1","requires":["acme/strutil"]}|loadProject: requires entry: '
  'nameless-require|{"name":"p","version":"1","requires":[{"prefix":"x"}]}|loadProject: requires entry missing name'
  'missing-file|{"name":"p","version":"1","files":["nope.wxl"]}|loadProject: project file "nope.wxl" not found'
)
for c in "${projects[@]}"; do
  IFS='|' read -r name json msg <<<"$c"
  printf '%s' "$json" >"$app/$name.wxlp"
  run "$name" "$app" '"'"$name"'.wxlp" loadProject'
  want_err "$name" "$msg"
  want_status "$name" 1
done
run wrong-ext "$app" '"main.wxl" loadProject'
want_err wrong-ext 'loadProject: path must end in .wxlp, got "main.wxl"'
mkdir -p "$app/dir.wxlp"
run dir-project "$app" '"dir.wxlp" loadProject'
want_err dir-project 'loadProject: "dir.wxlp" is not a project file'

# Files are found next to the project, not the working directory; a file
# that fails stops the load after the earlier files, without the marker.
printf '{"name":"p","version":"1","files":["fine.wxl","bad.wxl"]}' >"$app/Stop.WXLP"
printf ': fine 1 ;\n' >"$app/fine.wxl"
printf ': broken nosuchword ;\n' >"$app/bad.wxl"
run stops "$app/sub" '"../Stop.WXLP" loadProject'
want_out stops 'Compiled ../fine.wxl.'
want_err stops 'loadProject: compileFromFile ../bad.wxl: '
want_status stops 1

# ---- Host mode: -m with a project loads it before the prompt starts.
out=$(cd "$app" && script -qec "'$wexel' -headless -m demo.wxlp" /dev/null </dev/null | tr -d '\r')
[[ $out == *"Compiled main.wxl."*"zzPROJ_DONE_zz"* ]] || fail "host mode -m project: '$out'"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all module checks passed"
