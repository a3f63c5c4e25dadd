#!/usr/bin/env bash
# Starts and stops the private servers the tests use: a PostgreSQL 15 and a
# MariaDB, each under a temporary directory, on a private unix socket and
# 127.0.0.1 at a free port. `start` writes the data sources to ENV_FILE as
# WEXEL_TEST_PG_DSN and WEXEL_TEST_MYSQL_DSN (run-tests.sh exports them);
# `stop` ends both servers and removes their directories.
#
# Both servers also serve TLS, with one certificate made at start for
# 127.0.0.1 and localhost by a private CA. ENV_FILE then names, for the TLS
# tests: WEXEL_TEST_MYSQL_CA (that CA), WEXEL_TEST_MYSQL_OTHER_CA (a CA of the
# same name that signed nothing the servers show), WEXEL_TEST_MYSQL_CLIENT_CERT
# and WEXEL_TEST_MYSQL_CLIENT_KEY (a client certificate of the private CA;
# beside the key, client-encrypted.key is the same key under the passphrase
# "secret"); the PostgreSQL tests use the same files. WEXEL_TEST_PG_DSN says
# sslmode=disable, so a connection is in clear unless a test asks for TLS.
# Besides the user of WEXEL_TEST_MYSQL_DSN, with its password and rights,
# "wexel_ssl" may log in only over TLS (REQUIRE SSL) and "wexel_x509" only
# with a client certificate of the private CA (REQUIRE X509).
#
# Usage: scripts/test-services.sh start|stop [ENV_FILE]
#        (ENV_FILE defaults to build/test-services.env under the checkout)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
env_file=${2:-$root/build/test-services.env}

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)

# A TCP port nobody listens on now (the servers bind it a moment later).
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Waits up to ~20 s for a command to succeed.
wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

as_pg() {
  if ((EUID == 0)); then runuser -u postgres -- "$@"; else "$@"; fi
}

start_pg() {
  local dir=$1 port
  mkdir -p "$dir/pg"
  # The server reads its key only when the key is its own and private.
  cp "$dir/tls/server.pem" "$dir/tls/server.key" "$dir/pg/"
  chmod 600 "$dir/pg/server.key"
  ((EUID == 0)) && chown -R postgres: "$dir/pg"
  local ssl="-c ssl=on -c ssl_cert_file=$dir/pg/server.pem -c ssl_key_file=$dir/pg/server.key"
  as_pg "$pg_bin/initdb" -A trust -U wexel -D "$dir/pg/data" --no-sync -E UTF8 --locale=C >"$dir/pg/initdb.log" 2>&1 ||
    { cat "$dir/pg/initdb.log" >&2; return 1; }
  for _ in 1 2 3; do
    port=$(free_port)
    if as_pg "$pg_bin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 30 start \
      -o "-k $dir/pg -h 127.0.0.1 -p $port -c fsync=off -c full_page_writes=off -c synchronous_commit=off $ssl" \
      >/dev/null; then
      as_pg "$pg_bin/psql" -h "$dir/pg" -p "$port" -U wexel -d postgres -qc "create database wexel" >/dev/null
      echo "WEXEL_TEST_PG_DSN='host=127.0.0.1 port=$port user=wexel dbname=wexel sslmode=disable'"
      return 0
    fi
  done
  cat "$dir/pg/server.log" >&2
  return 1
}

# A private CA, the server's certificate for 127.0.0.1 and localhost, a
# client certificate, and a second CA of the same name that signed none of
# them, in $1.
make_tls() {
  local tls=$1 ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  mkdir -p "$tls"
  for ca in ca other-ca; do
    openssl req -x509 "${ec[@]}" -keyout "$tls/$ca.key" -out "$tls/$ca.pem" -days 30 -subj "/CN=wexel test CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  done
  openssl req "${ec[@]}" -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=localhost"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -set_serial 2 -days 30 \
    -out "$tls/server.pem" -extfile <(printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n')
  openssl req "${ec[@]}" -keyout "$tls/client.key" -out "$tls/client.csr" -subj "/CN=wexel_x509"
  openssl x509 -req -in "$tls/client.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -set_serial 3 -days 30 \
    -out "$tls/client.pem" -extfile <(printf 'extendedKeyUsage=clientAuth\n')
  openssl ec -in "$tls/client.key" -aes256 -passout pass:secret -out "$tls/client-encrypted.key"
}

start_mysql() {
  local dir=$1 port pass tls=$1/tls
  mkdir -p "$dir/my"
  mariadb-install-db --no-defaults --datadir="$dir/my/data" --auth-root-authentication-method=normal \
    --skip-test-db --user="$(id -un)" >"$dir/my/install.log" 2>&1 || { cat "$dir/my/install.log" >&2; return 1; }
  pass=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  for _ in 1 2 3; do
    port=$(free_port)
    mariadbd --no-defaults --datadir="$dir/my/data" --socket="$dir/my/sock" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$dir/my/pid" --log-error="$dir/my/server.log" --user="$(id -un)" \
      --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --innodb-buffer-pool-size=16M \
      --innodb-log-file-size=8M --ssl-ca="$tls/ca.pem" --ssl-cert="$tls/server.pem" --ssl-key="$tls/server.key" \
      >/dev/null 2>&1 &
    if wait_for mariadb --no-defaults -S "$dir/my/sock" -u root -e "select 1"; then
      mariadb --no-defaults -S "$dir/my/sock" -u root -e "
        create database wexel;
        create user 'wexel'@'127.0.0.1' identified by '$pass';
        create user 'wexel'@'localhost' identified by '$pass';
        grant all on wexel.* to 'wexel'@'127.0.0.1';
        grant all on wexel.* to 'wexel'@'localhost';
        create user 'wexel_ssl'@'127.0.0.1' identified by '$pass' require ssl;
        create user 'wexel_ssl'@'localhost' identified by '$pass' require ssl;
        create user 'wexel_x509'@'127.0.0.1' identified by '$pass' require x509;
        create user 'wexel_x509'@'localhost' identified by '$pass' require x509;
        grant all on wexel.* to 'wexel_ssl'@'127.0.0.1';
        grant all on wexel.* to 'wexel_ssl'@'localhost';
        grant all on wexel.* to 'wexel_x509'@'127.0.0.1';
        grant all on wexel.* to 'wexel_x509'@'localhost';"
      echo "WEXEL_TEST_MYSQL_DSN='host=127.0.0.1 port=$port user=wexel password=$pass dbname=wexel'"
      echo "WEXEL_TEST_MYSQL_CA='$tls/ca.pem'"
      echo "WEXEL_TEST_MYSQL_OTHER_CA='$tls/other-ca.pem'"
      echo "WEXEL_TEST_MYSQL_CLIENT_CERT='$tls/client.pem'"
      echo "WEXEL_TEST_MYSQL_CLIENT_KEY='$tls/client.key'"
      return 0
    fi
    [[ -f $dir/my/pid ]] && kill "$(cat "$dir/my/pid")" 2>/dev/null || true
  done
  cat "$dir/my/server.log" >&2
  return 1
}

stop_all() {
  [[ -f $env_file ]] || return 0
  local dir
  dir=$(sed -n "s/^WEXEL_TEST_SERVICES_DIR='\(.*\)'$/\1/p" "$env_file")
  rm -f "$env_file"
  [[ -n $dir && -d $dir ]] || return 0
  if [[ -d $dir/pg/data ]]; then
    as_pg "$pg_bin/pg_ctl" -D "$dir/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [[ -f $dir/my/pid ]]; then
    local pid
    pid=$(cat "$dir/my/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start)
    stop_all
    dir=$(mktemp -d "${TMPDIR:-/tmp}/wexel-services.XXXXXX")
    chmod 755 "$dir"
    mkdir -p "$(dirname "$env_file")"
    echo "WEXEL_TEST_SERVICES_DIR='$dir'" >"$env_file"
    make_tls "$dir/tls" >"$dir/tls.log" 2>&1 || { cat "$dir/tls.log" >&2; stop_all; exit 1; }
    # Both at once: the install steps take most of the time.
    start_pg "$dir" >"$dir/pg.env" & pg_job=$!
    start_mysql "$dir" >"$dir/my.env" & my_job=$!
    status=0
    wait "$pg_job" || { echo "test-services: PostgreSQL did not start" >&2; status=1; }
    wait "$my_job" || { echo "test-services: MariaDB did not start" >&2; status=1; }
    cat "$dir/pg.env" "$dir/my.env" >>"$env_file"
    if ((status)); then stop_all; exit 1; fi
    ;;
  stop) stop_all ;;
  *) echo "usage: $0 start|stop [ENV_FILE]" >&2; exit 2 ;;
esac
