#!/usr/bin/env bash
# For the shell tests: completes command lines in a real, interactive bash or
# zsh on a pseudo-terminal, as a person would: bash with Debian's
# bash-completion loaded, zsh with its completion system. Each line of
# standard input is typed, followed by the key that inserts every word the
# completion offers at the end of the line (M-* in bash, insert-completions;
# C-x a in zsh, bound here to _all_matches), and Enter. The command, orvelle,
# is a shell function there that prints the words it was given; this prints
# them for each line, joined with ";", one line per line typed.
# Usage: complete_in_shell.sh bash [COMPLETION_FILE] < lines
#        complete_in_shell.sh zsh COMPLETION_FOLDER < lines
# Without COMPLETION_FILE, bash-completion finds the completion itself, as it
# does for an installed command (through XDG_DATA_DIRS). COMPLETION_FOLDER
# holds _orvelle and goes first in zsh's fpath.
set -euo pipefail
shell=$1
completion=${2:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvelle-shell.XXXXXX")
trap 'rm -rf "$work"' EXIT
case $shell in
  bash)
    cat >"$work/inputrc" <<'END'
set enable-bracketed-paste off
set bell-style none
END
    {
      echo "PS1='' PS2='' HISTFILE=/dev/null"
      echo "source /usr/share/bash-completion/bash_completion"
      [ -z "$completion" ] || echo "source '$completion'"
      echo 'orvelle() { local IFS=";"; printf "\nOFFERED:%s\n" "$*"; }'
    } >"$work/bashrc"
    # Nothing of the user's own completions, which bash-completion would
    # load first.
    command=(env BASH_COMPLETION_USER_DIR="$work/none" BASH_COMPLETION_USER_FILE=/dev/null
      bash --noprofile --rcfile "$work/bashrc" -i)
    insert_all=$'\e*'
    ;;
  zsh)
    {
      echo "PS1='' RPS1='' HISTFILE=/dev/null"
      echo "fpath=('$completion' \$fpath)"
      echo 'autoload -Uz compinit && compinit -u -D'
      echo 'zle -C all-matches complete-word _generic'
      echo "zstyle ':completion:all-matches::::' completer _all_matches _complete"
      echo "zstyle ':completion:all-matches:*' insert true"
      echo "bindkey '^Xa' all-matches"
      echo 'orvelle() { local IFS=";"; print -r -- $'"'"'\nOFFERED:'"'"'"$*"; }'
    } >"$work/.zshrc"
    command=(env ZDOTDIR="$work" zsh -i)
    insert_all=$'\x18a'
    ;;
  *)
    echo "complete_in_shell.sh: bash or zsh, not \"$shell\"" >&2
    exit 2
    ;;
esac

printf -v command_line '%q ' "${command[@]}"
{
  # The first line may be read before the line editor has the terminal.
  echo ':'
  while IFS= read -r line; do printf '%s%s\n' "$line" "$insert_all"; done
  echo 'exit'
} | LC_ALL=C TERM=xterm INPUTRC="$work/inputrc" timeout 120 script -qec "$command_line" /dev/null |
  tr -d '\r' | sed -n 's/^OFFERED://p'
