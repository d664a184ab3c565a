# bash completion for tz4-decode                           -*- shell-script -*-
#
# Completes the options, and after each option that takes a file the files
# it takes: SQLite archives (.db) after --archive, --from-archive,
# --check-archive and --archive-copy, CSV tables (.csv) after --csv, and KISS
# logs (.kss, .txt) as LOG. Folders are offered everywhere a file is. Uses the
# helpers of the bash-completion package, which loads this file from its
# completions folder.

# shellcheck disable=SC2207 # bash-completion's own idiom: candidates hold no blank
_tz4_decode() {
  local cur prev words cword split
  # -n : keeps HOST:PORT one word.
  _init_completion -s -n : || return

  case $prev in
    --csv)
      _filedir csv
      return
      ;;
    --limits)
      _filedir toml
      return
      ;;
    --alarms)
      _filedir csv
      return
      ;;
    --on-alarm)
      COMPREPLY=($(compgen -c -- "$cur"))
      return
      ;;
    --archive | --from-archive | --check-archive | --archive-copy | --grant-station | \
      --grant-reader)
      _filedir db
      return
      ;;
    --kiss-tcp)
      # A TNC's KISS TCP port; Dire Wolf serves it on 8001.
      COMPREPLY=($(compgen -W 'localhost:8001' -- "$cur"))
      __ltrim_colon_completions "$cur"
      return
      ;;
    --station | --role | --since | --until | --help | -h | --version)
      return
      ;;
  esac
  $split && return
  # --archive-copy FROM TO: TO is an archive too.
  if [[ ${words[cword - 2]-} == --archive-copy ]]; then
    _filedir db
    return
  fi

  # After "--" every argument is a log, even one that starts with "-".
  local i
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      _filedir '@(kss|txt)'
      return
    fi
  done

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--no-report --csv --list-frames --quiet
      --kiss-tcp --follow --archive --from-archive --check-archive --since
      --until --station --archive-copy --grant-station --grant-reader --role
      --limits --alarms --on-alarm --help --version' -- "$cur"))
    return
  fi
  # Before "--" a name starting with "-" would be taken for an option.
  _filedir '@(kss|txt)'
  local -a logs=()
  for i in "${!COMPREPLY[@]}"; do
    [[ ${COMPREPLY[i]} == -* ]] || logs+=("${COMPREPLY[i]}")
  done
  COMPREPLY=("${logs[@]}")
} &&
  complete -F _tz4_decode tz4-decode

# ex: filetype=sh
