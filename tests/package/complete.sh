# shellcheck shell=bash
# Calls the bash completion of tz4-decode as bash would on Tab, for the
# tests: source it, then `complete_line "tz4-decode --csv "` prints the
# candidates offered, one per line, sorted.

# Loads bash-completion's helpers and the completion file $1; fails when the
# bash-completion package is missing.
load_completion() {
  local framework=/usr/share/bash-completion/bash_completion
  [[ -r $framework ]] || return 1
  # shellcheck source=/dev/null
  source "$framework" || return 1
  # shellcheck source=/dev/null
  source "$1"
}

# Splits a command line into words as bash does for completion: at blanks,
# and around "=" and ":" (which are in COMP_WORDBREAKS), with an empty last
# word when the line ends in a blank.
complete_line() {
  local line=$1 word
  local -a split_words=()
  local -
  set -f
  for word in $line; do
    while [[ $word =~ ^([^=:]*)([=:])(.*)$ ]]; do
      [[ -n ${BASH_REMATCH[1]} ]] && split_words+=("${BASH_REMATCH[1]}")
      split_words+=("${BASH_REMATCH[2]}")
      word=${BASH_REMATCH[3]}
    done
    [[ -n $word ]] && split_words+=("$word")
  done
  [[ $line == *' ' ]] && split_words+=("")
  set +f
  COMP_WORDS=("${split_words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _tz4_decode tz4-decode "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort
  return 0
}
