#!/usr/bin/env bash
# For the shell tests: completes command lines in a real, interactive bash on
# a pseudo-terminal, with Debian's bash-completion loaded, as a person would.
# Each line of standard input is typed, followed by M-* (readline's
# insert-completions: every word the completion offers at the end of the
# line is inserted) and Enter. The command, orvelle, is a shell function
# there that prints the words it was given; this prints them for each line,
# joined with ";", one line per line typed.
# Usage: complete_in_bash.sh [COMPLETION_FILE] < lines
# Without COMPLETION_FILE, bash-completion finds the completion itself, as it
# does for an installed command (through XDG_DATA_DIRS).
set -euo pipefail
completion_file=${1:-}
bash_completion=/usr/share/bash-completion/bash_completion

work=$(mktemp -d "${TMPDIR:-/tmp}/orvelle-bash.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/inputrc" <<'END'
set enable-bracketed-paste off
set bell-style none
END
{
  echo "PS1='' PS2='' HISTFILE=/dev/null"
  echo 'stty cols 1000'
  echo "source '$bash_completion'"
  [ -z "$completion_file" ] || echo "source '$completion_file'"
  # The words joined with ";" on a line of their own, found by its mark.
  echo 'orvelle() { local IFS=";"; printf "\nOFFERED:%s\n" "$*"; }'
} >"$work/bashrc"

{
  # The first line may be read before readline has the terminal.
  echo ':'
  while IFS= read -r line; do printf '%s\e*\n' "$line"; done
  echo 'exit'
} | LC_ALL=C TERM=xterm INPUTRC="$work/inputrc" \
  timeout 120 script -qec "bash --noprofile --rcfile '$work/bashrc' -i" /dev/null |
  tr -d '\r' | sed -n 's/^OFFERED://p'
