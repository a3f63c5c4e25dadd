#!/usr/bin/env bash
# HTTP server and client speed, side by side with python3.
#   server: wrk --latency -c32 -d10s against a Wexel script's server (four
#           tasks answer the jobs) and against python3 -m http.server -p HTTP/1.1
#   client: 2,000 sequential GETs by a Wexel dialer and by python3's urllib
# Goals: Wexel serves 3x python3's requests/s or more with p99 under 10 ms,
# and its client is no slower than urllib.
# Usage: bench/http_server.sh BUILD_DIR   (run by scripts/run-bench.sh)
set -euo pipefail

build=$(cd "${1:?usage: http_server.sh BUILD_DIR}" && pwd)
wexel=$build/wexel
if ! command -v wrk >/dev/null; then
  echo "http_server: wrk is not installed (scripts/setup-deps.sh installs it); skipped"
  exit 0
fi

work=$(mktemp -d)
pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "http_server: nothing listens on port $1" >&2
  return 1
}

W=$(free_port)
cat >"$work/server.wxl" <<WXL
HttpListener.new^ const: srv  $W srv.address.port!
64 pipe::new const: jobs  1 pipe::new const: done
"/hello.txt" "hello" 0 jobs srv.get^
: listener drop srv.listen^ done >pipe ;
: serve drop begin jobs pipe>? while >xs "hi" x:.res.setBodyFromString^ null x:.reply >pipe xs> drop repeat drop ;
: main Pip.newPipParams^ spawn: listener
  Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: serve
  done pipe> drop ;
main
WXL
"$wexel" - <"$work/server.wxl" >/dev/null 2>&1 &
pids+=("$!")

P=$(free_port)
mkdir "$work/www"
printf hi >"$work/www/hello.txt"
(cd "$work/www" && exec python3 -m http.server "$P" --bind 127.0.0.1 -p HTTP/1.1) >/dev/null 2>&1 &
pids+=("$!")
wait_port "$W"
wait_port "$P"

echo "== http_server: wexel"
wrk --latency -c32 -d10s "http://127.0.0.1:$W/hello.txt"
echo "== http_server: python3 -m http.server"
wrk --latency -c32 -d10s "http://127.0.0.1:$P/hello.txt"

cat >"$work/client.wxl" <<WXL
HttpDialer.new^ const: dl  HttpReq.new^ const: rq
"http" rq.hostAddress.scheme!  "127.0.0.1" rq.hostAddress.host!  $P rq.hostAddress.port!  "hello.txt" rq.path!
: run 2000 begin dup 0 > while rq dl.send^ drop drop 1 - repeat drop ;
run
WXL
cat >"$work/client.py" <<PY
import urllib.request
for _ in range(2000):
    urllib.request.urlopen("http://127.0.0.1:$P/hello.txt").read()
PY
echo "== http_client: 2,000 sequential GETs"
hyperfine --warmup 0 --runs 2 "$wexel - < $work/client.wxl" "python3 $work/client.py"
