#!/usr/bin/env bash
# Holds what the manual pages and the shell completions say to what the
# commands do, both ways:
# - every option that `orvelle --help` lists has its .TP entry under OPTIONS
#   in man/orvelle.1 and is offered after "-" by the bash and the zsh
#   completion (each tried in a real shell), and none of them names an
#   option that --help does not list; the same for orvelle-sandbox and its
#   man page;
# - each short option stands for the same long option everywhere: --help's
#   "-j,--jobs", the tag of its .TP entry, its pair in the zsh completion,
#   and what each shell offers after it, which is what it offers after the
#   long option;
# - the exit statuses of the README's table are those under EXIT STATUS in
#   man/orvelle.1.
# A new option or status therefore needs its entry in each place, and the
# messages below say which one is missing.
# Usage: docs_drift_test.sh ORVELLE ORVELLE_SANDBOX SOURCE_DIR
set -euo pipefail
orvelle=$1
sandbox=$2
source_dir=$(cd "$3" && pwd)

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

# The short options that a --help lists with their long ones, as "-j=--jobs".
help_pairs() {
  "$1" --help | sed -n 's/^  \(-[A-Za-z]\),\(--[-A-Za-z0-9]*\).*/\1=\2/p' | sorted
}

# The same pairs in the tags of the .TP entries under OPTIONS of a man page:
# a tag that names one short option and one long one.
man_pairs() {
  local tag names short long
  sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p}}' "$1" | sed 's/\\-/-/g; s/\\f[BIRP]//g' |
    while IFS= read -r tag; do
      names=$(grep -oE '(^|[ "])--?[A-Za-z][-A-Za-z0-9]*' <<<"$tag" | tr -d ' "')
      short=$(grep -E '^-[A-Za-z]$' <<<"$names" || true)
      long=$(grep -E '^--' <<<"$names" || true)
      if [ -n "$short" ]; then echo "$short=$long" | tr '\n' ' '; echo; fi
    done | sed 's/ $//' | sorted
}

# The pairs of the zsh completion's brace expansions, {-j+,--jobs=}.
zsh_pairs() {
  grep -oE '\{-[A-Za-z]\+?,--[-A-Za-z0-9]+=?\}' "$1" | tr -d '{}+=' | tr ',' '=' | sorted
}

# Where a shell offers something else after a short option than after its
# long one, "orvelle -j " against "orvelle --jobs ", and with a "-" after
# either: in a folder of a CSV file and a folder, so that files offered
# show. The word typed is left out of what is compared.
check_pairs_in_shell() {
  local shell=$1 completion=$2 pair short long i=0 scratch
  local -a typed=() offered=()
  for pair in $orvelle_pairs; do
    short=${pair%%=*} long=${pair#*=}
    typed+=("orvelle $short " "orvelle $long " "orvelle $short -" "orvelle $long -")
  done
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvelle-drift.XXXXXX")
  mkdir "$scratch/images" && touch "$scratch/a.csv"
  mapfile -t offered < <(cd "$scratch" && printf '%s\n' "${typed[@]}" |
    "$source_dir/tests/support/complete_in_shell.sh" "$shell" "$completion")
  rm -rf "$scratch"
  if [ ${#offered[@]} -ne ${#typed[@]} ]; then
    echo "$shell answered ${#offered[@]} of the ${#typed[@]} lines typed" >&2
    faults=$((faults + 1))
    return
  fi
  for pair in $orvelle_pairs; do
    short=${pair%%=*} long=${pair#*=}
    for _ in value options; do
      if [ "${offered[i]#"$short"}" != "${offered[i + 1]#"$long"}" ]; then
        echo "the $shell completion offers \"${offered[i]}\" after \"${typed[i]}\"" \
          "but \"${offered[i + 1]}\" after \"${typed[i + 1]}\"" >&2
        faults=$((faults + 1))
      fi
      i=$((i + 2))
    done
  done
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
orvelle_pairs=$(help_pairs "$orvelle")
compare "orvelle --help" "$orvelle_pairs" \
  "man/orvelle.1 OPTIONS" "$(man_pairs "$source_dir/man/orvelle.1")"
compare "orvelle --help" "$orvelle_pairs" \
  "completions/_orvelle" "$(zsh_pairs "$source_dir/completions/_orvelle")"
compare "orvelle-sandbox --help" "$sandbox_help" \
  "man/orvelle-sandbox.1 OPTIONS" "$(man_options "$source_dir/man/orvelle-sandbox.1")"
compare "README.md's exit statuses" "$(readme_statuses)" \
  "man/orvelle.1 EXIT STATUS" "$(man_statuses "$source_dir/man/orvelle.1")"

skipped=()
if [ -r /usr/share/bash-completion/bash_completion ]; then
  compare "orvelle --help" "$orvelle_help" \
    "the bash completion of \"orvelle -\"" "$(offered_options bash "$source_dir/completions/orvelle.bash")"
  check_pairs_in_shell bash "$source_dir/completions/orvelle.bash"
else
  skipped+=("bash-completion")
fi
if command -v zsh >/dev/null; then
  compare "orvelle --help" "$orvelle_help" \
    "the zsh completion of \"orvelle -\"" "$(offered_options zsh "$source_dir/completions")"
  check_pairs_in_shell zsh "$source_dir/completions"
else
  skipped+=("zsh")
fi

if [ "$faults" -ne 0 ]; then exit 1; fi
if [ ${#skipped[@]} -ne 0 ]; then
  echo "not installed, so its completion was not checked: ${skipped[*]}" >&2
  exit 77
fi
