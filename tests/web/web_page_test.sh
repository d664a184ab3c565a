#!/usr/bin/env bash
# tz4-web on a file archive or on the test PostgreSQL server, its page
# driven in headless Chromium (page_test.mjs).
#   web_page_test.sh file|server TZ4_WEB TZ4_DECODE MAKE_PASS_LOGS
# 77 (skipped) when chromium or node is missing, or for the server when no
# test server is given in TZ4_TEST_POSTGRES.
set -euo pipefail
kind=$1 web=$2 decode=$3 make_logs=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v chromium >/dev/null && command -v node >/dev/null || { echo "chromium or node missing"; exit 77; }

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$make_logs" "$work/logs" 2 1 >/dev/null
# The station's name holds markup and quotes: bytes the page must show as
# they are. A file archive knows its logs by their file names.
station='<script>window.injected=1</script>"q'"'"'<img src=x onerror=window.injected=1>'
if [ "$kind" = file ]; then
  archive=$work/archive.db
  file_station='<script>"q'"'"'<img src=x onerror=window.injected=1>.kss'
  cp "$work/logs/pass-02-1.kss" "$work/$file_station"
  new_log=$work/$file_station
  station=$file_station
  "$decode" --archive "$archive" --no-report "$work/logs/pass-01-1.kss" >/dev/null
else
  if [ -z "${TZ4_TEST_POSTGRES:-}" ]; then
    echo "no test server in TZ4_TEST_POSTGRES"
    [ "${CI:-}" = true ] && exit 1 || exit 77
  fi
  # A database of its own on the test server, gone afterwards.
  db=tz4_web_test_$$
  psql "$TZ4_TEST_POSTGRES" -qc "CREATE DATABASE $db" >/dev/null
  archive=$(sed -E "s/dbname=[^ ]*/dbname=$db/" <<<"$TZ4_TEST_POSTGRES")
  [[ $archive == *dbname=* ]] || archive="$TZ4_TEST_POSTGRES dbname=$db"
  trap 'cleanup; psql "$TZ4_TEST_POSTGRES" -qc "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null' EXIT
  "$decode" --archive "$archive" --station 'first station' --no-report "$work/logs/pass-01-1.kss" >/dev/null
  new_log=$work/logs/pass-02-1.kss
fi

"$web" --archive "$archive" --listen 127.0.0.1:0 >"$work/web.out" 2>"$work/web.err" &
server_pid=$!
for _ in $(seq 100); do grep -q 'http://' "$work/web.out" && break; sleep 0.05; done
url=$(grep -o 'http://[^ ]*' "$work/web.out") || { cat "$work/web.err"; exit 1; }
echo "tz4-web at $url"

node "$here/page_test.mjs" "$url" "$archive" "$decode" "$new_log" "$station" \
  "${TZ4_WEB_SCREENSHOT:-}"

# Ends cleanly on SIGTERM.
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || { echo "tz4-web ended with $status on SIGTERM"; exit 1; }
echo "ok   tz4-web ends cleanly on SIGTERM"
