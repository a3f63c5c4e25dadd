#!/usr/bin/env bash
# One interrupt through the terminal program, for each way a script can be
# stuck: the run ends (well within a bound far above the time it takes: a
# hang check, not a timing test), the script goes no further, and standard
# error ends with the row's message; the status is the one of a failed run.
# Usage: break_table_test.sh WEXEL
set -u
wexel=$(realpath "$1")
# shellcheck source=../lib/background.sh
. "$(dirname "$0")/../lib/background.sh"
work=$(mktemp -d)
guard rm -rf "$work"
cd "$work"
failures=0
bound=15

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# row NAME SETUP MESSAGE SCRIPT [PRELUDE] [WITHIN] [HOW]
# SETUP runs in this shell in the work folder first (a fifo, a module, a
# stand-in server started with start_bg, which ends with the test). The
# script runs PRELUDE (a connect, say), says "ready" before SCRIPT and
# "after" once past it (a line on standard error after "ready" sends it
# out at once, where standard output is gathered); one SIGINT goes a
# moment after "ready", so that SCRIPT has begun to wait. A row whose SCRIPT fails by itself before then
# simply ends with its own message. WITHIN (seconds, tenths allowed; the
# hang bound when not given) is how soon after the SIGINT the run must have
# ended: for a wait that would also end by itself a little later, with the
# same message, or for a wait whose break must be heard as soon as the
# break's 600 ms delay allows. HOW starts the program (launch, below): on a
# pipe as its standard input when not given.
row() {
  local name=$1 setup=$2 want=$3 script=$4 prelude=${5:-} within=${6:-$bound} how=${7:-stdin}
  eval "$setup" || { fail "$name: setup failed"; return; }
  printf '%s\n"ready" $ nl "\\n" $$\n%s\n"after" $ nl\n' "$prelude" "$script" >row.wxl
  launch "$how" || { fail "$name: the program did not start"; return; }
  local i
  for ((i = 0; i < bound * 20; i++)); do
    grep -q ready out.txt 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  sleep 0.3
  kill -INT "$pid" 2>/dev/null
  wait_bg "$waiter" "$within"
  local status=$?
  if [[ $status == 124 ]]; then
    fail "$name: still running $within s after one interrupt"
    return
  fi
  [[ $status == 1 ]] || fail "$name: status $status, want 1"
  grep -q after out.txt && fail "$name: the script went on after the break"
  [[ "$(tail -n 1 err.txt)" == "$want" ]] || fail "$name: stderr '$(cat err.txt)', want its last line '$want'"
}

# launch HOW: starts the program on row.wxl, its standard output read into
# out.txt and its errors into err.txt; $pid is the program (the one the
# SIGINT goes to), $waiter what ends with its status.
#   stdin: the script on a pipe as standard input.
#   pty: a terminal as standard input, nothing typed on it; the script is
#     run from its file.
#   stalled: standard output is a pipe whose reader takes the first line
#     (into out.txt) and then reads no more, as a pager left at its prompt.
launch() {
  rm -f out.txt err.txt
  case $1 in
    stdin)
      start_bg "$wexel" - <row.wxl >out.txt 2>err.txt
      pid=$bg_pid waiter=$bg_pid ;;
    pty)
      rm -f pty.pid
      start_bg python3 on_pty.py pty.pid out.txt err.txt "$wexel" row.wxl
      waiter=$bg_pid
      local i
      for ((i = 0; i < 100; i++)); do [[ -s pty.pid ]] && break; sleep 0.05; done
      pid=$(cat pty.pid 2>/dev/null) && [[ -n $pid ]] ;;
    stalled)
      rm -f out.fifo && mkfifo out.fifo
      start_bg sh -c 'exec 3<out.fifo; head -n 1 <&3 >out.txt; exec sleep 600'
      start_bg "$wexel" - <row.wxl >out.fifo 2>err.txt
      pid=$bg_pid waiter=$bg_pid ;;
  esac
}

# Runs a program with a terminal as its standard input (the other end held
# open, nothing typed on it), its output and errors into files; writes the
# program's pid to a file and ends with the program's status.
cat >on_pty.py <<'EOF'
import fcntl, os, pty, sys, termios
pidfile, out, err, argv = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
master, slave = pty.openpty()
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    os.dup2(slave, 0)
    os.dup2(os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
    os.dup2(os.open(err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 2)
    os.close(master)
    os.close(slave)
    os.execv(argv[0], argv)
with open(pidfile + ".tmp", "w") as f:
    f.write(str(pid))
os.rename(pidfile + ".tmp", pidfile)
_, status = os.waitpid(pid, 0)
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
EOF

# A sound file that is a fifo is refused before anything waits on it.
row "sound from a fifo" "mkfifo x.wav" "decode x.wav: not a regular file" '`x.wav` Sound.new^'
# A fifo with no writer, read through the text readers.
row "text reader on a fifo" "mkfifo r.fifo" interrupted '`r.fifo` TextReader.newFromFile^ .readLine^'
row "whole text of a fifo" "mkfifo t.fifo" interrupted '`t.fifo` File.readText^'
# Work the compiler runs for the line, cut short: a compound name's root,
# an island of a definition, and a module's file compiled by install.
row "compound root" "" interrupted ': db begin 1 drop again "x" ;
db.len $'
row "island of a definition" "" interrupted ': spin begin 1 drop again ;
: w [imm spin imm] ;'
row "module being installed" \
  "mkdir -p spinmod && printf '{\"name\":\"spinmod\",\"wexel\":\"0.0.10\",\"version\":\"1\",\"files\":[\"a.wxl\"]}' >spinmod/_MODULE_ &&
   printf ': spin begin 1 drop again ;\nspin\n' >spinmod/a.wxl" \
  interrupted '"spinmod" DynamicObject.new^ install'

# A database statement the server works on (or never answers): the break
# asks the server to stop it. A PostgreSQL stand-in that takes the cancel
# request and never closes it: the statement's connection is hung up on
# after the grace all the same. The data source travels in a Moniker, as a
# script keeps a password out of its text.
dbPrelude() {  # dbPrelude DRIVER VARIABLE
  printf '"$%s" Moniker.new^ const: dsn  dsn "%s" Env.subMoniker^ drop
DbProvider.%s dsn DbProvider.new^ drop const: db' "$2" "$2" "$1"
}
need python3
cat >pg_stall.py <<'EOF'
# Takes any login, never answers a statement, and holds a cancel request
# open without a word. Prints its port once it listens.
import socket, struct, threading
def take(c, n):
    b = b""
    while len(b) < n:
        got = c.recv(n - len(b))
        if not got: raise EOFError
        b += got
    return b
def packet(kind, body): return kind + struct.pack("!I", len(body) + 4) + body
held = []
def serve(c):
    try:
        while True:
            body = take(c, struct.unpack("!I", take(c, 4))[0] - 4)
            code = struct.unpack("!I", body[:4])[0]
            if code not in (80877103, 80877104): break  # no TLS, no GSSAPI
            c.sendall(b"N")
        held.append(c)
        if code == 80877102: return  # a cancel request: never taken, never closed
        c.sendall(packet(b"R", struct.pack("!I", 0)) +
                  b"".join(packet(b"S", k + b"\0" + v + b"\0") for k, v in
                           ((b"server_version", b"15.0"), (b"client_encoding", b"UTF8"),
                            (b"standard_conforming_strings", b"on"), (b"integer_datetimes", b"on"))) +
                  packet(b"K", struct.pack("!II", 7, 7)) + packet(b"Z", b"I"))
        while True:
            kind = take(c, 1)
            body = take(c, struct.unpack("!I", take(c, 4))[0] - 4)
            if kind == b"Q" and body == b"\0": c.sendall(packet(b"I", b"") + packet(b"Z", b"I"))
    except (EOFError, OSError):
        pass
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    threading.Thread(target=serve, args=(s.accept()[0],), daemon=True).start()
EOF
start_bg python3 pg_stall.py >pg_stall.port
for ((i = 0; i < 100; i++)); do [[ -s pg_stall.port ]] && break; sleep 0.05; done
export STALL_DSN="host=127.0.0.1 port=$(cat pg_stall.port) user=x dbname=x sslmode=disable"
row "postgres cancel never taken" "" interrupted '"select 1" db.exec^' "$(dbPrelude postgres STALL_DSN)"
if [[ -n ${WEXEL_TEST_PG_DSN:-} ]]; then
  row "postgres statement" "" interrupted '"select pg_sleep(60)" db.exec^' "$(dbPrelude postgres WEXEL_TEST_PG_DSN)"
fi
if [[ -n ${WEXEL_TEST_MYSQL_DSN:-} ]]; then
  row "mysql statement" "" interrupted '"select sleep(60)" db.exec^' "$(dbPrelude mysql WEXEL_TEST_MYSQL_DSN)"
  # The first rows come at once; the last one the server sleeps over.
  row "mysql later row" "" interrupted ": slowLast \"select seq, repeat('x', 1000) as pad, sleep(if(seq = 100, 60, 0)) as s
    from seq_1_to_100\" db.query^ foreach /foreach ; slowLast" "$(dbPrelude mysql WEXEL_TEST_MYSQL_DSN)"
fi
# An SQLite file another process holds locked: the wait for the lock hears
# the break (within 2 s of the SIGINT, where it once slept on to its 5 s
# end). Opening a handle reads the file's schema, which the other's
# exclusive lock keeps it from; a handle opened already waits to write
# while the other holds the write lock.
cat >hold_lock.py <<'EOF'
import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("create table if not exists t(a)")
c.execute("begin " + sys.argv[2])
c.execute("insert into t values(1)")
print("locked", flush=True)
time.sleep(600)
EOF
lock_sqlite() {  # lock_sqlite FILE exclusive|immediate
  start_bg python3 hold_lock.py "$1" "$2" >"$1.lock"
  local i
  for ((i = 0; i < 100; i++)); do grep -q locked "$1.lock" 2>/dev/null && return; sleep 0.05; done
  return 1
}
row "sqlite file locked, open" "lock_sqlite open.db exclusive" interrupted \
  'DbProvider.sqlite "open.db" DbProvider.new^ drop drop' "" 4
row "sqlite file locked, statement" "lock_sqlite held.db immediate" interrupted \
  '"insert into t values(2)" db.exec^' 'DbProvider.sqlite "held.db" DbProvider.new^ drop const: db' 4

# A wait for the one connection of an SQLite memory handle, which another
# task holds in an open transaction: the main task waits for a child's, and
# a child waits for the main task's while the main task waits for the
# child's answer.
memDb='DbProvider.sqlite ":memory:" DbProvider.new^ drop const: db'
row "sqlite connection a child holds" "" interrupted '"select 1" db.exec^' \
  "$memDb
: holder drop \"begin\" db.exec^ \"create table t(a)\" db.exec^ 0 pipe::new pipe> ;
: start Pip.newPipParams^ spawn: holder ; start 300 delayMs" 4
row "sqlite connection in a child task" "" interrupted 'answer pipe>' \
  "$memDb  1 pipe::new const: answer
: asker drop \"select 1\" db.exec^ 1 answer >pipe ;
: start Pip.newPipParams^ spawn: asker ;
\"begin\" db.exec^ \"create table t(a)\" db.exec^ start 300 delayMs" 4

# A named pipe as each file a data source hands a server driver's client
# library, which opens it with a call no break ends (waiting for a writer):
# refused by its name before the connect. The servers offer TLS, so each
# connect would reach the step that opens the file; a key or a revocation
# list is read only beside its certificate or CA, which the row gives.
tlsFifoRow() {  # tlsFifoRow DRIVER VARIABLE KEY MORE
  [[ -n ${!2:-} ]] || return 0
  export TLS_DSN="${!2} $4 $3=tls.fifo"
  row "$1 $3 a fifo ($4)" "rm -f tls.fifo && mkfifo tls.fifo" "$1: $3 tls.fifo: not a regular file" \
    ": open DbProvider.$1 dsn DbProvider.new^ nif throw then ; open" '"$TLS_DSN" Moniker.new^ const: dsn  dsn "TLS_DSN" Env.subMoniker^ drop'
}
if [[ -n ${WEXEL_TEST_MYSQL_CA:-} && -n ${WEXEL_TEST_MYSQL_CLIENT_CERT:-} ]]; then
  ca=$WEXEL_TEST_MYSQL_CA cert=$WEXEL_TEST_MYSQL_CLIENT_CERT
  tlsFifoRow mysql WEXEL_TEST_MYSQL_DSN sslrootcert "sslmode=verify-ca"
  tlsFifoRow mysql WEXEL_TEST_MYSQL_DSN sslrootcert "sslmode=require"
  tlsFifoRow mysql WEXEL_TEST_MYSQL_DSN sslcert "sslmode=require"
  tlsFifoRow mysql WEXEL_TEST_MYSQL_DSN sslkey "sslmode=require sslcert=$cert"
  tlsFifoRow postgres WEXEL_TEST_PG_DSN sslrootcert "sslmode=verify-ca"
  tlsFifoRow postgres WEXEL_TEST_PG_DSN sslrootcert "sslmode=require"
  tlsFifoRow postgres WEXEL_TEST_PG_DSN sslcert "sslmode=require"
  tlsFifoRow postgres WEXEL_TEST_PG_DSN sslkey "sslmode=require sslcert=$cert"
  tlsFifoRow postgres WEXEL_TEST_PG_DSN sslcrl "sslmode=verify-ca sslrootcert=$ca"
  tlsFifoRow postgres WEXEL_TEST_PG_DSN passfile "sslmode=disable"
elif [[ -n ${WEXEL_TEST_SERVICES_REQUIRED:-} ]]; then
  fail "the TLS file rows need WEXEL_TEST_MYSQL_CA and WEXEL_TEST_MYSQL_CLIENT_CERT"
fi
# The files libpq finds by itself, each a named pipe: named by its variable,
# by a service's entry or the service file, or in its default place under
# HOME. Refused before the connect, as the data source's are. A key or a
# revocation list is read only beside its certificate or root certificate,
# which the row gives. The variables are the row's alone.
pgFileRow() {  # pgFileRow NAME MORE WANT SETUP VAR=VALUE...
  [[ -n ${WEXEL_TEST_PG_DSN:-} ]] || return 0
  local name=$1 more=$2 want=$3 setup=$4 v home=$HOME
  shift 4
  export TLS_DSN="$WEXEL_TEST_PG_DSN $more"
  rm -rf pghome pgsys pg.fifo && mkdir -p pghome/.postgresql pgsys && mkfifo pg.fifo
  export HOME=$PWD/pghome
  for v in "$@"; do export "${v?}"; done
  row "postgres: $name a fifo" "$setup" "postgres: $want: not a regular file" \
    ": open DbProvider.postgres dsn DbProvider.new^ nif throw then ; open" \
    '"$TLS_DSN" Moniker.new^ const: dsn  dsn "TLS_DSN" Env.subMoniker^ drop' 2
  for v in "$@"; do unset "${v%%=*}"; done
  export HOME=$home
}
pgFileRow PGSSLROOTCERT sslmode=verify-ca "sslrootcert pg.fifo" "" PGSSLROOTCERT=pg.fifo
pgFileRow PGSSLCERT sslmode=require "sslcert pg.fifo" "" PGSSLCERT=pg.fifo
pgFileRow PGSSLKEY sslmode=require "sslkey pg.fifo" "echo x >pghome/.postgresql/postgresql.crt" PGSSLKEY=pg.fifo
pgFileRow PGSSLCRL sslmode=verify-ca "sslcrl pg.fifo" "echo x >pghome/.postgresql/root.crt" PGSSLCRL=pg.fifo
pgFileRow PGPASSFILE sslmode=disable "passfile pg.fifo" "" PGPASSFILE=pg.fifo
pgFileRow PGSERVICEFILE service=x "service file pg.fifo" "" PGSERVICEFILE=pg.fifo
pgFileRow "PGSYSCONFDIR's pg_service.conf" "" "service file pgsys/pg_service.conf" "mkfifo pgsys/pg_service.conf" \
  PGSERVICE=x PGSYSCONFDIR=pgsys
pgFileRow "a service's sslrootcert" "sslmode=verify-ca service=x" "sslrootcert pg.fifo" \
  "printf '[x]\\nsslrootcert=pg.fifo\\n' >pg.service" PGSERVICEFILE=pg.service
pgFileRow "~/.postgresql/root.crt" sslmode=require "sslrootcert $PWD/pghome/.postgresql/root.crt" \
  "mkfifo pghome/.postgresql/root.crt"
pgFileRow "~/.pgpass" sslmode=disable "passfile $PWD/pghome/.pgpass" "mkfifo pghome/.pgpass"
# A service's entry found as libpq finds it: a header with more after it,
# an entry past the first MiB of its file.
pgFileRow "a service's sslrootcert after '[x] # production'" "sslmode=verify-ca service=x" "sslrootcert pg.fifo" \
  "printf '[x] # production\\nsslrootcert=pg.fifo\\n' >pg.service" PGSERVICEFILE=pg.service
pgFileRow "a service's sslrootcert past 1 MiB" "sslmode=verify-ca service=x" "sslrootcert pg.fifo" \
  "{ yes \"# \$(printf %0999d 0)\" | head -n 1100; printf '[x]\\nsslrootcert=pg.fifo\\n'; } >pg.service" PGSERVICEFILE=pg.service
# The revocation list OpenSSL looks up in sslcrldir by the CA's hash.
if [[ -n ${WEXEL_TEST_MYSQL_CA:-} ]] && command -v openssl >/dev/null; then
  crl=$(openssl x509 -hash -noout -in "$WEXEL_TEST_MYSQL_CA").r0
  pgFileRow "sslcrldir's $crl" "sslmode=verify-ca sslrootcert=$WEXEL_TEST_MYSQL_CA sslcrldir=pgcrl" \
    "sslcrldir pgcrl/$crl" "rm -rf pgcrl && mkdir pgcrl && mkfifo pgcrl/$crl"
fi
if [[ -z ${WEXEL_TEST_PG_DSN:-} || -z ${WEXEL_TEST_MYSQL_DSN:-} ]] && [[ -n ${WEXEL_TEST_SERVICES_REQUIRED:-} ]]; then
  fail "the database rows need WEXEL_TEST_PG_DSN and WEXEL_TEST_MYSQL_DSN"
fi

# Where a script waits with no member of its own around the wait: the
# engine's foreach reads a reader through its iterator, the printing words
# write the program's own standard output, and a whole-file read of a device
# that never ends grows until the allocation limit. Each hears one SIGINT as
# soon as the break's 600 ms delay allows (2 s after it), where a foreach
# over a silent fifo ran on for good, a print into a stalled pipe needed a
# second SIGINT, and a read of /dev/zero went on for seconds after the break
# copying what it held into a larger array. The whole-file reads run in a
# loop that takes each refusal at the allocation limit, so only the break
# ends it.
need python3
row "foreach over a reader on a silent fifo" "mkfifo fe.fifo && start_bg sh -c 'exec sleep 600 >fe.fifo'" \
  interrupted ': each `fe.fifo` TextReader.newFromFile^ foreach drop /foreach ; each' "" 2.6
row "foreach over standard input on a terminal" "" interrupted \
  ': each `/dev/stdin` TextReader.newFromFile^ foreach drop /foreach ; each' "" 2.6 pty
row "prints to standard output that nobody reads" "" interrupted \
  ': spam begin "a line nobody reads" $ nl again ; spam' "" 2.6 stalled
for run in 1 2 3; do
  row "File.readBytes of /dev/zero ($run)" "" interrupted \
    ': zeros begin try `/dev/zero` File.readBytes^ drop catch drop /try again ; zeros' "" 2.6
done
row "File.readText of /dev/zero" "" interrupted \
  ': zeros begin try `/dev/zero` File.readText^ drop catch drop /try again ; zeros' "" 2.6

# A response body that never ends, held as it comes: the break is heard
# while it flows, whatever it holds by then (unbroken, the body would run on
# to the allocation limit, far past the hang bound).
cat >endless_body.py <<'EOF'
# Answers any request with a body that never ends. Prints its port once it
# listens.
import socket, threading
block = b"x" * 65536
def serve(c):
    try:
        c.recv(65536)
        c.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        while True:
            c.sendall(block)
    except OSError:
        pass
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    threading.Thread(target=serve, args=(s.accept()[0],), daemon=True).start()
EOF
start_bg python3 endless_body.py >endless_body.port
for ((i = 0; i < 100; i++)); do [[ -s endless_body.port ]] && break; sleep 0.05; done
row "response body that never ends" "" interrupted 'rq dl.send^' \
  "HttpReq.new^ const: rq  \"http\" rq.hostAddress.scheme!  \"127.0.0.1\" rq.hostAddress.host!
$(cat endless_body.port) rq.hostAddress.port!  HttpDialer.new^ const: dl"

# A file written, opened for writing, copied or read as a project, that is
# a fifo nobody reads or writes: the open waits for the other end as a
# blocking open would, and hears the break; so does a write into a fifo
# whose reader has stalled. A copy refuses a source that is not a regular
# file (a fifo, a device that never ends) before anything waits on it.
row "File.writeText to a fifo" "mkfifo wt.fifo" interrupted '`wt.fifo` `x` File.writeText^'
row "File.writeBytes to a fifo" "mkfifo wb.fifo" interrupted '`wb.fifo` 4 ByteList.newWithLen^ File.writeBytes^'
row "text writer truncating a fifo" "mkfifo tt.fifo" interrupted '`tt.fifo` TextWriter.newFromFileTruncateOrCreate^'
row "text writer appending to a fifo" "mkfifo ta.fifo" interrupted '`ta.fifo` TextWriter.newFromFileAppendOrCreate?^'
row "byte writer truncating a fifo" "mkfifo bt.fifo" interrupted '`bt.fifo` ByteWriter.newFromFileTruncateOrCreate?^'
row "byte writer appending to a fifo" "mkfifo ba.fifo" interrupted '`ba.fifo` ByteWriter.newFromFileAppendOrCreate^'
row "writes into a fifo whose reader stalls" "mkfifo st.fifo && start_bg sh -c 'exec sleep 600 <st.fifo'" interrupted \
  ': fill begin dup w.writeBytes^ again ; 65536 ByteList.newWithLen^ fill' \
  '`st.fifo` ByteWriter.newFromFileTruncateOrCreate^ const: w'
# A picture or a colour matrix saved into a fifo nobody reads: each saver
# of each kind waits for a reader, as a file written does, and is never
# reported saved with its bytes left in the pipe.
pictures='2 3 Pixmap.new^ const: px  2 3 Mat2c.new^ const: mc
`ok.png` px.savePngToFile^  `ok.png` Image.newFromFile^ const: im'
for pic in px mc im; do
  row "$pic.savePngToFile to a fifo" "mkfifo $pic.png" interrupted "\`$pic.png\` $pic.savePngToFile^" "$pictures"
  row "$pic.saveJpegToFile to a fifo" "mkfifo $pic.jpg" interrupted "\`$pic.jpg\` 90 $pic.saveJpegToFile^" "$pictures"
  row "$pic.saveGifToFile to a fifo" "mkfifo $pic.gif" interrupted "\`$pic.gif\` $pic.saveGifToFile^" "$pictures"
done
row "File.copy from a fifo" "mkfifo c.fifo && mkdir -p cdir" "File.copy: open src: open c.fifo: not a regular file" \
  ': cp `c.fifo` `cdir` File.copy^ if else throw then ; cp'
row "File.copy from /dev/zero" "mkdir -p cdir" "File.copy: open src: open /dev/zero: not a regular file" \
  ': cp0 `/dev/zero` `cdir` File.copy^ if else throw then ; cp0'
row "project file that is a fifo" "mkfifo p.wxlp" interrupted '`p.wxlp` loadProject'

((failures == 0)) && echo "all break rows passed"
exit $((failures > 0))
