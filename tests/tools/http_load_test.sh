#!/usr/bin/env bash
# Load on a script's server: 32 keep-alive clients send 200 requests each,
# four child tasks answer them, every answer must be right; then a /stop
# request makes the script shut the server down, which must report true.
# Usage: http_load_test.sh HTTP_LOAD  (wexel sits two directories up)
set -u
# shellcheck source=../lib/background.sh
. "$(dirname "$0")/../lib/background.sh"
need curl python3
load=$(realpath "$1")
wexel=$(realpath "$(dirname "$load")/../../wexel")
work=$(mktemp -d)
guard rm -rf "$work"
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
start_bg "$wexel" - <"$work/server.wxl" >"$work/out" 2>&1
server=$bg_pid
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$P") 2>/dev/null && break; sleep 0.05; done
fail=0
right=$(timeout 120 "$load" "$P" 32 200) || { echo "load: $right of 6400 right"; fail=1; }
curl -s -m 30 -o /dev/null "http://127.0.0.1:$P/stop"
wait_bg "$server" 30 || { echo "the server did not end"; fail=1; }
if [[ "$(cat "$work/out")" != "true true" ]]; then
  echo "script output:"; cat "$work/out"; fail=1
fi
exit $fail
