#!/usr/bin/env bash
# HTTP server and client speed, side by side with python3.
#   server: wrk -t4 --latency -d30s at -c256 and at -c2000 against a Wexel
#           script's server (four tasks answer the jobs) and against
#           python3 -m http.server -p HTTP/1.1, one server at a time, with
#           the server's resident memory sampled during the -c256 run
#   idle:   10,000 keep-alive connections that each made one request and
#           then wait: the Wexel server's threads and memory while they wait
#   stalled: 600 clients that each ask for a new 8 MiB body and never read
#           it: the Wexel server's memory and the system's TCP memory for
#           60 s while they stay connected
#   client: 2,000 sequential GETs by a Wexel dialer and by python3's urllib
# Goals: at -c256 no errors and flat memory; at -c2000 at least 80% of the
# -c256 requests/s and no time-outs; idle connections cost memory, not
# threads; stalled clients hold bounded memory; the client no slower than
# urllib.
# Usage: bench/http_server.sh BUILD_DIR   (run by scripts/run-bench.sh)
#   HTTP_BENCH_SECONDS=N shortens the wrk runs (default 30).
set -euo pipefail

build=$(cd "${1:?usage: http_server.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
wexel=$build/wexel
# The twins (http.server, urllib) and the helpers below run under the one
# Python of every twin.
source "$root/scripts/bench-python.sh"
py=$BENCH_PYTHON
secs=${HTTP_BENCH_SECONDS:-30}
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

free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "http_server: nothing listens on port $1" >&2
  return 1
}
status_of() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

W=$(free_port)
cat >"$work/server.wxl" <<WXL
HttpListener.new^ const: srv  $W srv.address.port!
64 pipe::new const: jobs  64 pipe::new const: bigs  1 pipe::new const: done
"/hello.txt" "hello" 0 jobs srv.get^
"/big" "big" 0 bigs srv.get^
: listener drop srv.listen^ done >pipe ;
: serve drop begin jobs pipe>? while >xs "hi" x:.res.setBodyFromString^ null x:.reply >pipe xs> drop repeat drop ;
: serveBig drop begin bigs pipe>? while >xs "b" 8388608 str::repeat x:.res.setBodyFromString^ null x:.reply >pipe xs> drop repeat drop ;
: main Pip.newPipParams^ spawn: listener
  Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: serve Pip.newPipParams^ spawn: serve
  Pip.newPipParams^ spawn: serveBig Pip.newPipParams^ spawn: serveBig
  done pipe> drop ;
main
WXL
P=$(free_port)
mkdir "$work/www"
printf hi >"$work/www/hello.txt"

# wrk_row NAME PID CONNECTIONS: one wrk run; its summary line goes to
# $work/rows, the raw output to $work/NAME-CONNECTIONS.txt. With SAMPLE=1 the
# server's memory is sampled every 3 s into $work/NAME-rss.txt.
wrk_row() {
  local name=$1 pid=$2 conns=$3 url=$4 out="$work/$1-$3.txt" sampler=
  if [[ ${SAMPLE:-0} == 1 ]]; then
    (while kill -0 "$pid" 2>/dev/null; do status_of "$pid" VmRSS; sleep 3; done) >"$work/$name-rss.txt" &
    sampler=$!
  fi
  wrk -t4 -c"$conns" -d"${secs}s" --timeout 2s --latency "$url" >"$out" 2>&1 || true
  [[ -n $sampler ]] && kill "$sampler" 2>/dev/null && wait "$sampler" 2>/dev/null || true
  "$py" - "$name" "$conns" "$out" "$work/$name-rss.txt" "$(status_of "$pid" Threads)" >>"$work/rows" <<'PY'
import re, sys, os
name, conns, path, rss_path, threads = sys.argv[1:6]
text = open(path).read()
def grab(pat, default="0"):
    m = re.search(pat, text)
    return m.group(1) if m else default
rps = float(grab(r"Requests/sec:\s+([\d.]+)"))
p50 = grab(r"\s50%\s+(\S+)", "-")
p99 = grab(r"\s99%\s+(\S+)", "-")
m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
errs = tuple(int(x) for x in m.groups()) if m else (0, 0, 0, 0)
non2xx = int(grab(r"Non-2xx or 3xx responses: (\d+)"))
rss = "-"
if conns == "256" and os.path.exists(rss_path):
    mb = [int(x) / 1024 for x in open(rss_path).read().split() if x.isdigit()]
    if mb:
        rss = f"{mb[0]:.0f} → {mb[-1]:.0f} (max {max(mb):.0f})"
print(f"{name}\t{conns}\t{rps:.0f}\t{p50}\t{p99}\t{errs[0]}/{errs[1]}/{errs[2]}/{errs[3]}\t{non2xx}\t{rss}\t{threads}")
PY
}

echo "== http_server: load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$wexel" - <"$work/server.wxl" >/dev/null 2>&1 &
wpid=$!
pids+=("$wpid")
wait_port "$W"
wrk -t4 -c256 -d3s "http://127.0.0.1:$W/hello.txt" >/dev/null 2>&1 || true  # warm-up
SAMPLE=1 wrk_row wexel "$wpid" 256 "http://127.0.0.1:$W/hello.txt"
wrk_row wexel "$wpid" 2000 "http://127.0.0.1:$W/hello.txt"

# 10,000 idle keep-alive connections.
"$py" - "$W" "$wpid" >"$work/idle.txt" <<'PY' || echo "idle: failed" >"$work/idle.txt"
import resource, socket, sys
port, pid = int(sys.argv[1]), sys.argv[2]
def status(k):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(k + ":"):
            return int(line.split()[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
n = min(10000, hard - 100)
before = (status("Threads"), status("VmRSS"))
socks = []
for i in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n")
    socks.append(s)
ok = 0
for s in socks:
    data = b""
    while b"\r\n\r\nhi" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    ok += data.startswith(b"HTTP/1.1 200")
after = (status("Threads"), status("VmRSS"))
print(f"{n} idle keep-alive connections ({ok} answered 200): server threads {before[0]} → {after[0]}, "
      f"RSS {before[1] / 1024:.0f} → {after[1] / 1024:.0f} MB ({(after[1] - before[1]) / n:.1f} KB each)")
for s in socks:
    s.close()
PY
# 600 clients that ask for a new 8 MiB body each and never read it.
"$py" - "$W" "$wpid" >"$work/stalled.txt" <<'PY' || echo "stalled: failed" >"$work/stalled.txt"
import resource, socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
def tcp_mem():
    for line in open("/proc/net/sockstat"):
        if line.startswith("TCP:"):
            f = line.split()
            return int(f[f.index("mem") + 1]) * 4096 // 2**20
n = min(600, hard // 2 - 100)
socks = []
for i in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /big HTTP/1.1\r\nHost: x\r\n\r\n")
    socks.append(s)
samples = []
for _ in range(12):
    time.sleep(5)
    samples.append((rss(), tcp_mem()))
print(f"{n} clients that do not read a new 8 MiB body each, sampled every 5 s for 60 s: server RSS "
      f"{' '.join(str(r) for r, _ in samples)} MB (max {max(r for r, _ in samples)}); system TCP memory "
      f"{' '.join(str(m) for _, m in samples)} MB (max {max(m for _, m in samples)})")
for s in socks:
    s.close()
PY
kill "$wpid" 2>/dev/null || true
wait "$wpid" 2>/dev/null || true

(cd "$work/www" && exec "$py" -m http.server "$P" --bind 127.0.0.1 -p HTTP/1.1) >/dev/null 2>&1 &
ppid=$!
pids+=("$ppid")
wait_port "$P"
SAMPLE=1 wrk_row python3 "$ppid" 256 "http://127.0.0.1:$P/hello.txt"
wrk_row python3 "$ppid" 2000 "http://127.0.0.1:$P/hello.txt"
echo "== http_server: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== http_server: wrk -t4 -d${secs}s --timeout 2s, GET /hello.txt (2 bytes)"
echo "| server | connections | requests/s | p50 | p99 | socket errors connect/read/write/timeout | non-2xx | RSS MB during the run | threads after |"
echo "|---|---|---|---|---|---|---|---|---|"
awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }' "$work/rows"
cat "$work/idle.txt"
cat "$work/stalled.txt"
awk -F'\t' '$1 == "wexel" { rps[$2] = $3; err[$2] = $6; non[$2] = $7 }
  END {
    split(err[256], e, "/"); split(err[2000], f, "/")
    printf "goals: -c256 without errors: %s; -c2000 at %.0f%% of -c256 (goal 80%%): %s; -c2000 time-outs: %d\n",
      (e[1] + e[2] + e[3] + e[4] + non[256] == 0 ? "yes" : "no"), 100 * rps[2000] / rps[256],
      (rps[2000] >= 0.8 * rps[256] ? "yes" : "no"), f[4]
  }' "$work/rows"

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
hyperfine --warmup 0 --runs 2 "$wexel - < $work/client.wxl" "$py $work/client.py"
