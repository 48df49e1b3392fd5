#!/usr/bin/env bash
# Holds what the manual pages and the shell completions say to what the
# commands do, both ways:
# - every option that `orvelle --help` lists has its .TP entry under OPTIONS
#   in man/orvelle.1 and is offered after "-" by the bash and the zsh
#   completion (each tried in a real shell), and none of them names an
#   option that --help does not list; the same for orvelle-sandbox and its
#   man page;
# - the exit statuses of the README's table are those under EXIT STATUS in
#   man/orvelle.1.
# A new option or status therefore needs its entry in each place, and the
# messages below say which one is missing.
# Usage: docs_drift_test.sh ORVELLE ORVELLE_SANDBOX SOURCE_DIR
set -euo pipefail
orvelle=$1
sandbox=$2
source_dir=$3

faults=0
# Reports, in words, every line that is in one sorted list and not the other.
compare() {
  local left_name=$1 left=$2 right_name=$3 right=$4 item
  for item in $(LC_ALL=C comm -23 <(echo "$left") <(echo "$right")); do
    echo "$left_name has $item, $right_name does not" >&2
    faults=$((faults + 1))
  done
  for item in $(LC_ALL=C comm -13 <(echo "$left") <(echo "$right")); do
    echo "$right_name has $item, $left_name does not" >&2
    faults=$((faults + 1))
  done
}

sorted() { LC_ALL=C sort -u; }

# The names in the first column of the option lines of a --help.
help_options() {
  "$1" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sorted
}

# The names in the tags of the .TP entries under OPTIONS of a man page.
man_options() {
  sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p}}' "$1" | sed 's/\\-/-/g; s/\\f[BIRP]//g' |
    grep -oE '(^|[ "])--?[A-Za-z][-A-Za-z0-9]*' | tr -d ' "' | sorted
}

# What a shell's completion offers for "orvelle -", in a real bash or zsh.
offered_options() {
  echo 'orvelle -' | "$source_dir/tests/support/complete_in_shell.sh" "$1" "$2" | tr ';' '\n' | sorted
}

# The statuses in the first column of the README's table of exit statuses.
readme_statuses() {
  sed -n '/^## Exit status/,/^## /p' "$source_dir/README.md" | sed -n 's/^| *\([0-9][0-9]*\) *|.*/\1/p' |
    sorted
}

# The statuses in the tags of the .TP entries under EXIT STATUS.
man_statuses() {
  sed -n '/^\.SH EXIT STATUS/,/^\.SH /{/^\.TP/{n;p}}' "$1" | sed -n 's/^\.B \([0-9][0-9]*\)$/\1/p' |
    sorted
}

orvelle_help=$(help_options "$orvelle")
sandbox_help=$(help_options "$sandbox")
if [ -z "$orvelle_help" ] || [ -z "$sandbox_help" ]; then
  echo "no options found in the --help of $orvelle or $sandbox" >&2
  exit 1
fi

compare "orvelle --help" "$orvelle_help" \
  "man/orvelle.1 OPTIONS" "$(man_options "$source_dir/man/orvelle.1")"
compare "orvelle-sandbox --help" "$sandbox_help" \
  "man/orvelle-sandbox.1 OPTIONS" "$(man_options "$source_dir/man/orvelle-sandbox.1")"
compare "README.md's exit statuses" "$(readme_statuses)" \
  "man/orvelle.1 EXIT STATUS" "$(man_statuses "$source_dir/man/orvelle.1")"

skipped=()
if [ -r /usr/share/bash-completion/bash_completion ]; then
  compare "orvelle --help" "$orvelle_help" \
    "the bash completion of \"orvelle -\"" "$(offered_options bash "$source_dir/completions/orvelle.bash")"
else
  skipped+=("bash-completion")
fi
if command -v zsh >/dev/null; then
  compare "orvelle --help" "$orvelle_help" \
    "the zsh completion of \"orvelle -\"" "$(offered_options zsh "$source_dir/completions")"
else
  skipped+=("zsh")
fi

if [ "$faults" -ne 0 ]; then exit 1; fi
if [ ${#skipped[@]} -ne 0 ]; then
  echo "not installed, so its completion was not checked: ${skipped[*]}" >&2
  exit 77
fi
