#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The bash completion of tz4-decode, called as bash calls it on Tab: options,
# and the files each option takes, in a folder holding one file of each kind.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/complete.sh"
if ! load_completion "$1"; then
  echo "bash-completion is not installed (apt-get install bash-completion): skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir passes
touch -- pass.kss OLD.TXT -odd.kss table.csv tz4.db notes.md

failures=0
# Each case: the line up to the cursor, then the candidates expected
# (separated by blanks; none for an empty list).
check() {
  local line=$1 expected=$2 got
  got=$(complete_line "$line" | tr '\n' ' ' | sed 's/ $//')
  if [[ $got != "$expected" ]]; then
    echo "FAIL: \"$line\" offers \"$got\", expected \"$expected\""
    failures=$((failures + 1))
  fi
}

check "tz4-decode " "OLD.TXT pass.kss passes"
check "tz4-decode p" "pass.kss passes"
check "tz4-decode --no-report pa" "pass.kss passes"
check "tz4-decode --archive tz4.db --quiet " "OLD.TXT pass.kss passes"
check "tz4-decode --li" "--list-frames"
check "tz4-decode --from" "--from-archive"
check "tz4-decode --csv " "passes table.csv"
check "tz4-decode --csv t" "table.csv"
check "tz4-decode --csv=" "passes table.csv"
check "tz4-decode --csv=ta" "table.csv"
check "tz4-decode --archive " "passes tz4.db"
check "tz4-decode --from-archive t" "tz4.db"
check "tz4-decode --check-archive " "passes tz4.db"
check "tz4-decode --archive-copy tz4.db " "passes tz4.db"
check "tz4-decode --archive tz4.db --station " ""
check "tz4-decode --archive=tz" "tz4.db"
check "tz4-decode --from-archive tz4.db --csv all.csv --since " ""
check "tz4-decode --until=2024" ""
check "tz4-decode --kiss-tcp lo" "localhost:8001"
check "tz4-decode --kiss-tcp localhost:" "8001"
check "tz4-decode -- -" "-odd.kss"
check "tz4-decode --quiet -- " "-odd.kss OLD.TXT pass.kss passes"

if ((failures)); then
  echo "$failures completion cases failed"
  exit 1
fi
echo "every completion case passed"
