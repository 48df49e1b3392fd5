# bash completion for orvelle                                 -*- shell-script -*-

_orvelle() {
  local cur prev words cword split
  _init_completion -s || return

  # Every option `orvelle --help` lists; tests/docs_drift_test.sh holds
  # this list, the man page and the zsh completion to it.
  local options='-h --help --version --logfile --server --user --password --token -v --verbose -q
    --quiet --prefix -j --jobs --cacert --proxy --max-rate --limit-rate --max-duration --report
    --events --stats -n --dry-run -k --keep-going --resume --restart --token-file'

  # The value each option takes: any file, a folder, or free text, for
  # which nothing is offered. An option without a value needs no arm.
  case $prev in
    --logfile | --cacert | --report | --events | --token-file)
      _filedir
      return
      ;;
    --prefix)
      _filedir -d
      return
      ;;
    --server | --user | --password | --token | -j | --jobs | --proxy | --max-rate | --limit-rate | \
      --max-duration | --stats)
      # Free text: nothing to offer.
      return
      ;;
    -h | --help | --version)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi

  # The input must end in ".csv", in lower case; folders lead to one.
  _filedir csv
  local candidate kept=()
  for candidate in "${COMPREPLY[@]}"; do
    [[ $candidate == *.csv || -d $candidate ]] && kept+=("$candidate")
  done
  COMPREPLY=("${kept[@]}")
} &&
  complete -F _orvelle orvelle

# ex: filetype=sh
