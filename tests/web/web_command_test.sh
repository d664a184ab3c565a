#!/usr/bin/env bash
# tz4-web refuses to start in one sentence and exit status 1: a bad option,
# an archive that cannot be read, an address in use.
#   web_command_test.sh TZ4_WEB TZ4_DECODE SAMPLE_LOG
set -uo pipefail
web=$1 decode=$2 sample=$3
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

"$decode" --archive "$work/a.db" --no-report "$sample" >/dev/null || exit 1
printf 'not an archive\n' >"$work/other.db"
"$web" --archive "$work/a.db" --listen 127.0.0.1:0 >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q 'http://' "$work/out" && break; sleep 0.05; done
busy=$(grep -o '127.0.0.1:[0-9]*' "$work/out")

# Each case: the arguments, and what the one line of the message says.
while IFS='|' read -r args expected; do
  # shellcheck disable=SC2086 # the arguments are split as written
  message=$("$web" $args 2>&1 >/dev/null | head -1)
  "$web" $args >/dev/null 2>&1
  status=$?
  if [[ $status -ne 1 || $message != *"$expected"* || $message != "tz4-web: "* ]]; then
    echo "FAIL: tz4-web $args: status $status, \"$message\" (wanted \"$expected\")"
    failures=$((failures + 1))
  else
    echo "ok   tz4-web $args: $message"
  fi
done <<CASES
--bogus|unknown option
--archive|--archive needs a DB
--limits x.toml|--archive DB is needed
--archive $work/a.db --listen 8080|--listen needs ADDR:PORT
--archive $work/a.db --listen 127.0.0.1:99999|--listen needs ADDR:PORT
--archive $work/missing.db|does not exist
--archive $work/other.db|$work/other.db
--archive $work/a.db --limits $work/missing.toml|limits file
--archive $work/a.db --listen $busy|cannot listen on $busy
CASES
((failures == 0))
