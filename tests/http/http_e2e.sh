#!/usr/bin/env bash
# The HTTP server and client end to end: a script serves routes through its
# own tasks (run by wexel-eval in the background) while curl calls it; then
# a script's dialer fetches a file from python3's http.server. Everything
# stays on 127.0.0.1 with free ports.
# Usage: http_e2e.sh WEXEL_EVAL WEXEL
set -u
# shellcheck source=../lib/background.sh
. "$(dirname "$0")/../lib/background.sh"
need curl python3
eval_tool=$(realpath "$1")
wexel=$(realpath "$2")
work=$(mktemp -d)
guard rm -rf "$work"
fail=0
check() {  # what got want
  if [[ "$2" != "$3" ]]; then
    echo "$1: got [$2], want [$3]"
    fail=1
  fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1"
  return 1
}

# ---- the server
P=$(free_port)
script="HttpListener.new^ const: srv  $P srv.address.port!
4 pipe::new const: users  4 pipe::new const: echoes  1 pipe::new const: done
\"/users/{id}\" \"user\" 0 users srv.get^  \"/echo\" \"echo\" 0 echoes srv.post^  \"/fail\" \"fail\" 0 echoes srv.get^
srv.routes.len \$ nl
: listener drop srv.listen^ done >pipe ;
: serveUser users pipe> >xs \"user \" x:.req.pathParams.id str::cat x:.res.setBodyFromString^ null x:.reply >pipe xs> drop ;
: serveEcho echoes pipe> >xs x:.req.getBodyAsString^ x:.res.setBodyFromString^ 201 x:.res.status! null x:.reply >pipe xs> drop ;
: serveFail echoes pipe> >xs x:.reply pipe::close xs> drop ;
: main Pip.newPipParams^ spawn: listener serveUser serveEcho serveFail srv.shutdown^ \$ sp done pipe> \$ nl ;
main"
start_bg "$eval_tool" "$script" >"$work/server.out" 2>&1
server=$bg_pid
wait_port "$P" || fail=1
base="http://127.0.0.1:$P"
check "GET /users/42" "$(curl -s -m 30 -w ' %{http_code}' "$base/users/42")" "user 42 200"
check "DELETE /users/42" "$(curl -s -m 30 -o /dev/null -w '%{http_code}' -X DELETE "$base/users/42")" "405"
check "GET /nope" "$(curl -s -m 30 -o /dev/null -w '%{http_code}' "$base/nope")" "404"
check "POST /echo" "$(curl -s -m 30 -w ' %{http_code}' -d ping "$base/echo")" "ping 201"
check "GET /fail" "$(curl -s -m 30 -w ' %{http_code}' "$base/fail")" "HttpListener: reply pipe closed 500"
wait_bg "$server" 30 || { echo "the server did not end"; fail=1; }
check "script output" "$(cat "$work/server.out")" $'3\ntrue true'

# ---- the client against python3's server
Q=$(free_port)
mkdir "$work/www"
printf hi >"$work/www/hello.txt"
start_bg python3 -m http.server "$Q" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1
wait_port "$Q" || fail=1
client="HttpReq.new^ const: rq
\"http\" rq.hostAddress.scheme!  \"127.0.0.1\" rq.hostAddress.host!  $Q rq.hostAddress.port!  \"hello.txt\" rq.path!
rq HttpDialer.new^ const: dl dl.send^ \$ sp .status \$ sp .getBodyAsString^ \$ nl drop
HttpReq.new^ dl.send^ \$ sp \$ nl
\"nothing.txt\" rq.path! rq dl.send^ \$ sp .status \$ nl drop
( 1.5 ) rq.appendPathFromList^"
out=$(cd "$work" && printf "%s\n" "$client" | timeout 60 "$wexel" - 2>"$work/client.err")
check "client output" "$out" $'true 200 hi\nfalse hostAddress.host is required\ntrue 404'
if ! grep -qF "coercePathSegment: expected String, Int, or Uint, got Float" "$work/client.err"; then
  echo "client: the Float segment was not refused:"; cat "$work/client.err"; fail=1
fi
# ---- the type words carry the restriction bits
check "HttpDial" "$("$eval_tool" --restrict 0x20000 'HttpReq.new^' 2>&1 | tail -1)" "Error: operation not allowed"
check "HttpListen" "$("$eval_tool" --restrict 0x40000 'HttpListener.new^' 2>&1 | tail -1)" "Error: operation not allowed"
check "no bit" "$("$eval_tool" --restrict 0x60000 'HttpAddress.new^ $' 2>&1)" "<*HttpAddress>"
exit $fail
