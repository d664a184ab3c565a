#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Holds what documents the command lines to the programs themselves. Every
# long option `tz4-decode --help` shows must have an entry in the manual
# page's OPTIONS, appear in the README's synopsis of the command-line decoder
# and be offered by the bash completion, and none of these may name an option
# the program does not show. Every option that takes a value must be known
# to the completion as one (it completes that value, not a log). The manual
# pages must render without a warning from man, and tz4-telemetry's must
# document every option of `tz4-telemetry --help`.
# tz4-web's page must document every option of `tz4-web --help` too.
#   option_docs_test.sh TZ4_DECODE MAN_PAGE README COMPLETION TZ4_WEB MAN_PAGE
#                       [TZ4_TELEMETRY MAN_PAGE]
set -uo pipefail
decode=$1 decode_page=$2 readme=$3 completion=$4
web=$5 web_page=$6
telemetry=${7:-} telemetry_page=${8:-}
here=$(cd "$(dirname "$0")" && pwd)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The long options named in standard input, sorted, one per line.
long_options() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
# The manual page's text with "\-" as "-", its comment lines left out.
man_text() { grep -v '^\.\\"' "$1" | sed 's/\\-/-/g'; }
# The options a manual page describes: the tag lines (after .TP or .TQ) of
# its OPTIONS section.
man_entries() {
  man_text "$1" | awk '/^\.SH / { section = $2 } section == "OPTIONS" && previous ~ /^\.T[PQ]$/ { print } { previous = $0 }'
}

# Reports the options of $2 (a file) that $3 lacks, and those it names that
# $2 does not have; $1 names the document, $4 says what to do.
compare() {
  local what=$1 program_options=$2 document_options=$3 advice=$4 missing extra
  missing=$(comm -23 "$program_options" "$document_options" | tr '\n' ' ')
  extra=$(comm -13 "$program_options" "$document_options" | tr '\n' ' ')
  [[ -z $missing ]] || fail "$what lacks ${missing% }: $advice"
  [[ -z $extra ]] || fail "$what names ${extra% }, which the program's --help does not show"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- tz4-decode ---
if ! "$decode" --help >"$work/help"; then
  fail "$decode --help failed"
fi
long_options <"$work/help" >"$work/options"
[[ -s $work/options ]] || fail "no option found in tz4-decode --help"

man_entries "$decode_page" | long_options >"$work/man-entries"
compare "tz4-decode's manual page (OPTIONS)" "$work/options" "$work/man-entries" \
  "describe each under OPTIONS in packaging/tz4-decode.1.in"
man_text "$decode_page" | long_options >"$work/man-all"
compare "tz4-decode's manual page" "$work/options" "$work/man-all" \
  "describe each under OPTIONS in packaging/tz4-decode.1.in"

# The README's synopsis: the first code block of "The command-line decoder".
awk '/^## / { in_section = ($0 == "## The command-line decoder") ; next }
     in_section && /^```/ { if (in_block) exit; in_block = 1; next }
     in_block' "$readme" >"$work/synopsis"
[[ -s $work/synopsis ]] || fail "no synopsis found under \"## The command-line decoder\" in README.md"
long_options <"$work/synopsis" >"$work/readme"
compare "README.md's synopsis of tz4-decode" "$work/options" "$work/readme" \
  "add them to the synopsis under \"## The command-line decoder\" (as tz4-decode --help shows it)"

# The completion's options, and what it does after an option taking a value.
completion_checked=0
if (
  source "$here/complete.sh"
  load_completion "$completion" || exit 77
  complete_line "tz4-decode -" >"$work/completion"
  mkdir "$work/files" && cd "$work/files" && touch log.kss || exit 1
  complete_line "tz4-decode " >"$work/log-completion"
  # Every option whose manual entry gives it a value (.BI --name " VALUE").
  for option in $(man_entries "$decode_page" | grep '^\.BI ' | long_options); do
    if [[ $(complete_line "tz4-decode $option ") == "$(cat "$work/log-completion")" ]]; then
      echo "$option"
    fi
  done >"$work/valued-as-log"
); then
  completion_checked=1
  compare "the bash completion (packaging/tz4-decode.bash)" "$work/options" \
    "$work/completion" "add them to the option list of packaging/tz4-decode.bash"
  if [[ -s $work/valued-as-log ]]; then
    fail "the bash completion completes a log after $(tr '\n' ' ' <"$work/valued-as-log")which" \
      "takes a value: give it a case in packaging/tz4-decode.bash"
  fi
else
  echo "bash-completion is not installed (apt-get install bash-completion): the completion is not checked"
fi

# --- tz4-telemetry ---
if [[ -n $telemetry ]]; then
  # Asked where no display can be reached, as on a server or over ssh: the
  # answer is printed all the same and the program ends with 0.
  no_display=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb)
  if ! "${no_display[@]}" "$telemetry" --help >"$work/telemetry-help" 2>"$work/telemetry-err"; then
    fail "$telemetry --help failed without a display: $(head -c 300 "$work/telemetry-err")"
  fi
  if ! "${no_display[@]}" "$telemetry" --version >"$work/telemetry-version" 2>/dev/null ||
    ! grep -q '^tz4-telemetry ' "$work/telemetry-version"; then
    fail "$telemetry --version failed without a display"
  fi
  long_options <"$work/telemetry-help" >"$work/telemetry-options"
  man_entries "$telemetry_page" | long_options >"$work/telemetry-man"
  compare "tz4-telemetry's manual page (OPTIONS)" "$work/telemetry-options" \
    "$work/telemetry-man" "describe each under OPTIONS in packaging/tz4-telemetry.1.in"
fi

# --- tz4-web ---
if ! "$web" --help >"$work/web-help"; then
  fail "$web --help failed"
fi
long_options <"$work/web-help" >"$work/web-options"
man_entries "$web_page" | long_options >"$work/web-man"
compare "tz4-web's manual page (OPTIONS)" "$work/web-options" "$work/web-man" \
  "describe each under OPTIONS in packaging/tz4-web.1.in"

# --- the pages render cleanly, as lintian checks them ---
if command -v man >/dev/null; then
  for page in "$decode_page" "$web_page" $telemetry_page; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man warns about $page: $warnings"
  done
else
  echo "man is not installed: the pages' rendering is not checked"
fi

if ((failures)); then
  echo "$failures documentation checks failed"
  exit 1
fi
((completion_checked)) || exit 77
echo "the manual pages, the README's synopsis and the completion name every option"
