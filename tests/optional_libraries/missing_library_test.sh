#!/usr/bin/env bash
# The libraries the programs open on first use, each made unloadable in turn:
# an empty file is mounted over it in a private mount namespace, so the real
# programs meet what a machine without it gives them. The first use fails
# with the message that names the library, in the form the member's other
# failures take, and the program goes on:
#   caught   the member leaves its failure as a value or throws it: a script
#            catches it, at the top level, in a child task, in an event
#            handler and in an HTTP handler (in the desktop program the top
#            level is the Load event's handler);
#   fault    the member fails the run: the run ends with the message alone
#            (status 1), a child task's fault stops its tree, and the desktop
#            shell reports it and takes the next load;
# and the two that are no member's:
#   cpuprofile  -cpuprofile refuses to start, with the message;
#   start       the desktop program without GLFW starts without asking about
#               the UI scale, and runs.
# Root (or a user allowed to unshare and mount) runs it; elsewhere it skips.
# Usage: missing_library_test.sh WEXEL GUI_LOAD_RUN WEXEL_GUI GUI_XWAIT
set -u
here=$(cd "$(dirname "$0")" && pwd)
wexel=$(realpath "$1")
load_run=$(realpath "$2")
WEXEL_GUI=$(realpath "$3")
XWAIT=$(realpath "$4")
export WEXEL_GUI XWAIT
# shellcheck source=../lib/background.sh
. "$here/../lib/background.sh"
need python3 Xvfb xdotool
work=$(mktemp -d)
guard rm -rf "$work"
cd "$work" || exit 1
: >empty
if ! unshare -m mount --bind empty empty 2>/dev/null; then
  echo "SKIP: a private mount namespace is not permitted here (run as root)"
  exit 77
fi
fail() { echo "FAIL: $*"; }

# The table: library file | form (above; "desktop": that program only) |
# the message's start | Wexel text defining `probe`, which fails as the
# member does (`orThrow` turns a member's ( text false ) into a throw).
table='
libcurl.so.4|caught|Get "https://127.0.0.1": the HTTP client library libcurl (libcurl.so.4) is not available: |HttpDialer.new^ const: dialer : probe HttpReq.new^ >xs "127.0.0.1" x:.hostAddress.host! xs> dialer.send^ orThrow ;
libpq.so.5|caught|the PostgreSQL client library (libpq.so.5) is not available: |: probe DbProvider.postgres "host=127.0.0.1" DbProvider.new^ orThrow ;
libmariadb.so.3|caught|the MariaDB client library (libmariadb.so.3) is not available: |: probe DbProvider.mysql "u@tcp(127.0.0.1)/db" DbProvider.new^ orThrow ;
libtiff.so.6|caught desktop|Image.newFromFile: decode pic.tif: the TIFF library libtiff (libtiff.so.6) is not available: |: probe "pic.tif" "II*\u0000" File.writeText^ "pic.tif" Image.newFromFile^ drop ;
libcrypto.so.3|fault|the OpenSSL crypto library (libcrypto.so.3) is not available: |: probe "abc" "sha256" Hash.hash^ drop ;
libSDL2-2.0.so.0|fault|open audio output: the SDL2 library (libSDL2-2.0.so.0) is not available: |: probe SoundPlayer.inst drop ;
libsndfile.so.1|fault|the sound file library libsndfile (libsndfile.so.1) is not available: |: probe "quiet.wav" "" File.writeText^ "quiet.wav" Sound.new^ drop ;
libprofiler.so.0|cpuprofile|cpuprofile: the CPU profiler library libprofiler (libprofiler.so.0) is not available: |
libglfw.so.3|start||
'

library_path() { ldconfig -p | awk -v so="$1" '$1 == so && /x86-64/ { print $NF; exit }'; }
for lib in $(cut -d'|' -f1 <<<"$table"); do
  [[ -n $(library_path "$lib") ]] || { echo "FAIL: $lib is not installed (scripts/setup-deps.sh run)"; exit 1; }
done

# hide FILE CMD...: runs CMD where the library FILE cannot be loaded.
hide() {
  local path
  path=$(realpath "$(library_path "$1")")
  shift
  unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$work/empty" "$path" "$@"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# The probe's failure, caught and reported in each place a script runs. The
# desktop program runs its event loop already, and a load is one of its
# handlers: with "shell", the script leaves the event loop alone.
caught_script() {  # PROBE PORT [shell]
  cat <<EOF
// ( res true | text false -- ) A member's failure left as a value, thrown.
: orThrow not if throw then drop ;
$1
// ( -- text ) What the probe failed with.
: caught try probe "no failure" catch /try ;
// ( text where -- )
: report \$ ": " \$ \$ nl ;
// Everything is defined before the first child task starts: no word can
// be added while one runs.
1 pipe::new const: fromChild
: inChild drop caught fromChild >pipe ;
: childTask Pip.newPipParams^ spawn: inChild fromChild pipe> "child task" report ;
// An event handler: the handler of an again event.
TypedObject.newTypeDef^ >xs "Prober" x:.name! xs> TypedObject.makeType^
: Prober#onAgain caught "event handler" report null EventLoop.inst.pipe >pipe ;
: eventHandler Prober.new^ .onAgain~ EventAgain.new^ .again^ drop eventLoopRun ;
// The task that answers a route's requests; bash sends the request, with
// none of the libraries.
HttpListener.new^ const: srv $2 srv.address.port!
1 pipe::new const: jobs 1 pipe::new const: served
"/probe" "probe" 0 jobs srv.get^
: answer drop jobs pipe> >xs caught x:.res.setBodyFromString^ null x:.reply >pipe xdrop ;
: serve drop srv.listen^ served >pipe ;
"for i in {1..400}; do exec 3<>/dev/tcp/127.0.0.1/$2 && break; sleep 0.05; done 2>/dev/null; printf 'GET /probe HTTP/1.0\\\\r\\\\n\\\\r\\\\n' >&3; sed '1,/^\\\\r\$/d' <&3" const: fetch
: httpHandler Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: answer
  "bash" ( "-c" fetch s) 30 sys.exec?^ drop drop "HTTP handler" report
  srv.shutdown^ drop served pipe> drop ;
caught "top level" report
childTask
$([[ ${3-} == shell ]] || echo eventHandler)
httpHandler
EOF
}

# The lines a file loaded into the desktop shell printed.
load_out() { python3 -c 'import json, sys; print(json.load(sys.stdin)["loads"][int(sys.argv[1])]["'"$2"'"], end="")' "$1" 2>/dev/null; }

# Each place must have reported the message: a line "PLACE: MESSAGE...".
check_lines() {  # NAME WANT_PREFIX OUTPUT PLACE...
  local name=$1 want=$2 out=$3 place line found
  shift 3
  for place in "$@"; do
    found=0
    while IFS= read -r line; do [[ $line == "$place: $want"* ]] && found=1; done <<<"$out"
    ((found)) || fail "$name, $place: no '$place: $want...' in: $out"
  done
}

check_row() {  # LIBRARY FORM WANT PROBE
  local lib=$1 form=$2 want=$3 probe=$4 out status json
  case $form in
    caught*)
      if [[ $form != *desktop* ]]; then
        caught_script "$probe" "$(free_port)" >probe.wxl
        out=$(hide "$lib" "$wexel" - <probe.wxl 2>err.txt)
        status=$?
        [[ $status == 0 ]] || fail "$lib in wexel: status $status: $(cat err.txt)"
        check_lines "$lib in wexel" "$want" "$out" "top level" "child task" "event handler" "HTTP handler"
      fi
      caught_script "$probe" "$(free_port)" shell >probe.wxl
      json=$(hide "$lib" "$load_run" probe.wxl 2>err.txt)
      status=$?
      [[ $status == 0 ]] || fail "$lib in wexel-gui: status $status: $json $(cat err.txt)"
      check_lines "$lib in wexel-gui" "$want" "$(load_out 0 out <<<"$json")" "top level" "child task" "HTTP handler"
      if [[ $lib == libcurl.so.4 ]]; then
        # The HTTP example gives the dialer's reason, not a server that did not start.
        out=$(hide "$lib" "$wexel" - <"$here/../../examples/http.wxl" 2>err.txt)
        status=$?
        [[ $status == 1 && $(cat err.txt) == *"libcurl (libcurl.so.4) is not available: "* ]] ||
          fail "examples/http.wxl without $lib: status $status, stderr '$(cat err.txt)'"
      fi
      ;;
    fault)
      printf '%s\nprobe "not reached" $ nl\n' "$probe" >probe.wxl
      out=$(hide "$lib" "$wexel" - <probe.wxl 2>err.txt)
      status=$?
      [[ $status == 1 && -z $out && $(head -c ${#want} err.txt) == "$want" && $(wc -l <err.txt) == 1 ]] ||
        fail "$lib in wexel: status $status, stdout '$out', stderr '$(cat err.txt)'"
      printf '%s\n: inChild drop probe ;\n: main Pip.newPipParams^ spawn: inChild begin 1 delayMs true while repeat ;\nmain\n' \
        "$probe" >child.wxl
      out=$(hide "$lib" "$wexel" - <child.wxl 2>err.txt)
      status=$?
      [[ $status == 1 && $out == "Fatal Error: [inChild#"*"] $want"* ]] ||
        fail "$lib in a child task: status $status, stdout '$out', stderr '$(cat err.txt)'"
      printf '"after" $ nl\n' >after.wxl
      json=$(hide "$lib" "$load_run" probe.wxl after.wxl 2>err.txt)
      [[ $(load_out 0 response <<<"$json") == *"$want"* && $(load_out 0 out <<<"$json") != *"not reached"* &&
        $(load_out 1 out <<<"$json") == after ]] || fail "$lib in wexel-gui: $json $(cat err.txt)"
      ;;
    cpuprofile)
      out=$(hide "$lib" "$wexel" -cpuprofile prof.out - <<<'"ran" $ nl' 2>err.txt)
      status=$?
      [[ $status == 1 && -z $out && $(cat err.txt) == "$want"* ]] ||
        fail "-cpuprofile: status $status, stdout '$out', stderr '$(cat err.txt)'"
      ;;
    start)
      # On a screen this large the desktop program invites to enlarge its UI
      # when GLFW tells it the monitor's width; without GLFW it does not know,
      # so it does not ask, and it runs as ever.
      hide "$lib" bash -c '
        . "$1/../gui/xvfb_harness.sh"
        xvfb_start 3840x2160
        gui_start
        gui_sync started
        ! "$XWAIT" map "=Display scale" 3 >/dev/null || die "an invitation without GLFW"
        gui_keys ctrl+q
        gui_wait_exit
        [[ $GUI_RC == 0 ]] || die "Ctrl+Q: status $GUI_RC"' _ "$here" || fail "$lib: the desktop program"
      ;;
  esac
}

# The rows are independent (a namespace, a folder and a port each): they run
# side by side, and their reports follow in the table's order.
rows=()
pids=()
while IFS='|' read -r lib form want probe; do
  [[ -n $lib ]] || continue
  rows+=("$lib")
  mkdir "$lib"
  (cd "$lib" && check_row "$lib" "$form" "$want" "$probe") >"$lib.log" 2>&1 &
  pids+=($!)
done <<<"$table"
wait "${pids[@]}"
failed=0
for lib in "${rows[@]}"; do
  echo "== $lib"
  cat "$lib.log"
  grep -q '^FAIL' "$lib.log" && failed=1
done
((failed == 0)) || exit 1
echo "all passed"
