#!/usr/bin/env bash
# Load on a script's server: 32 keep-alive clients send 200 requests each,
# four child tasks answer them, every answer must be right; then a /stop
# request makes the script shut the server down, which must report true.
# Usage: http_load_test.sh HTTP_LOAD  (wexel sits two directories up)
set -u
load=$(realpath "$1")
wexel=$(realpath "$(dirname "$load")/../../wexel")
work=$(mktemp -d)
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
P=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
cat >"$work/server.wxl" <<WXL
HttpListener.new^ const: srv  $P srv.address.port!
64 pipe::new const: jobs  1 pipe::new const: stops  1 pipe::new const: done
"/n/{k}" "n" 0 jobs srv.get^  "/stop" "stop" 0 stops srv.get^
: listener drop srv.listen^ done >pipe ;
: serve drop begin jobs pipe>? while >xs "n " x:.req.pathParams.k str::cat x:.res.setBodyFromString^ null x:.reply >pipe xs> drop repeat drop ;
: main Pip.newPipParams^ spawn: listener
  Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: serve
  stops pipe> >xs null x:.reply >pipe xs> drop srv.shutdown^ \$ sp done pipe> \$ nl jobs pipe::close ;
main
WXL
"$wexel" - <"$work/server.wxl" >"$work/out" 2>&1 &
server=$!
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$P") 2>/dev/null && break; sleep 0.05; done
fail=0
right=$(timeout 120 "$load" "$P" 32 200) || { echo "load: $right of 6400 right"; fail=1; }
curl -s -o /dev/null "http://127.0.0.1:$P/stop"
for _ in $(seq 200); do kill -0 "$server" 2>/dev/null || break; sleep 0.05; done
wait "$server"
server=
if [[ "$(cat "$work/out")" != "true true" ]]; then
  echo "script output:"; cat "$work/out"; fail=1
fi
exit $fail
