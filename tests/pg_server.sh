#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests of the server archive: its data
# folder and its Unix socket in DIR (no TCP port at all), trust
# authentication on that socket only, run as an unprivileged user (initdb
# refuses root: as root it runs as Debian's `postgres` user, created by the
# `postgresql` package, or a system user `tz4-postgres` made here when that is
# missing).
#
#   tests/pg_server.sh start DIR   initialise (once) and start; prints the
#                                  connection string the tests take in
#                                  TZ4_TEST_POSTGRES
#   tests/pg_server.sh stop DIR    stop it (fast shutdown); no error when it
#                                  is not running
#   tests/pg_server.sh env DIR     print the connection string only
#
# When the server's user cannot reach DIR (a build under /root), the data
# folder and socket go to /tmp/tz4-test-postgres-HASH instead, with a link
# DIR/server to it.
set -euo pipefail

action=${1:-}
dir=${2:-}
if [ -z "$action" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# The server's user may not enter the caller's folder (a checkout in a
# folder of mode 0700): its programs start from the root instead.
cd /
data="$dir/data"
socket="$dir/socket"
log="$socket/server.log"
port=5432
superuser=tz4test

bin=""
for candidate in /usr/lib/postgresql/*/bin; do
  [ -x "$candidate/initdb" ] && bin="$candidate"
done
if [ -z "$bin" ]; then
  echo "PostgreSQL's server programs are missing: install Debian's postgresql package." >&2
  exit 1
fi

# Who runs the server: ourselves, or as root an unprivileged user.
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  user=postgres
  if ! getent passwd "$user" >/dev/null; then
    user=tz4-postgres
    getent passwd "$user" >/dev/null || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  fi
  run_as=(runuser -u "$user" --)
fi

# The server's user must reach the folder: a build folder under a home that
# only root may enter (/root) is not reachable, and then the server lives in
# a folder of its own under /tmp, named after DIR, which DIR points to.
if [ ${#run_as[@]} -gt 0 ] && ! "${run_as[@]}" test -x "$dir"; then
  away="/tmp/tz4-test-postgres-$(printf '%s' "$dir" | md5sum | cut -c1-12)"
  mkdir -p "$away"
  chmod 755 "$away"
  ln -sfn "$away" "$dir/server"
  data="$away/data"
  socket="$away/socket"
  log="$socket/server.log"
fi

conninfo="host=$socket port=$port user=$superuser dbname=postgres"

case "$action" in
  env)
    echo "$conninfo"
    ;;
  start)
    mkdir -p "$socket"
    if [ ! -f "$data/PG_VERSION" ]; then
      rm -rf "$data"
      mkdir -p "$data"
      [ ${#run_as[@]} -gt 0 ] && chown -R "$user" "$data" "$socket"
      "${run_as[@]}" "$bin/initdb" -D "$data" -U "$superuser" --auth=trust --encoding=UTF8 \
        --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
        cat "$dir/initdb.log" >&2
        exit 1
      }
    fi
    [ ${#run_as[@]} -gt 0 ] && chown -R "$user" "$data" "$socket"
    # A socket only (no TCP), fsync off: a throwaway server whose data
    # matters for no longer than the tests.
    "${run_as[@]}" "$bin/pg_ctl" -D "$data" -l "$log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$socket' -p $port -c fsync=off -c max_connections=200" \
      start >/dev/null || {
      cat "$log" >&2
      exit 1
    }
    echo "$conninfo"
    ;;
  stop)
    if [ -f "$data/postmaster.pid" ]; then
      "${run_as[@]}" "$bin/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null || true
    fi
    ;;
  *)
    echo "usage: $0 start|stop|env DIR" >&2
    exit 2
    ;;
esac
