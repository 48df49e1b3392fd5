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
#   man/orvelle.1;
# - the statements that README.md and man/orvelle.1 both make about the same
#   behaviour read the same in both, word for word once the markup is gone,
#   and the man page says nothing else on their subject.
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

# Each subject that both documents describe: the words that name it, then
# the statement that both make. The man page is the short form, so every
# place where it names the subject must be that statement; the README may say
# more about it elsewhere.
shared_statements=(
  "byte-order mark|A UTF-8 byte-order mark at the very start of the file, which spreadsheet \
programs write, is dropped before anything is read; anywhere else it is text."
  ".damaged|Any other log that is not valid JSON (or holds anything after the JSON but NUL \
bytes) is never written over: it is renamed to <log>.damaged (<log>.damaged.1 and on when that \
exists), the message says so, and a fresh log takes its place (a dry run leaves it where it is)."
  "still open|A quoted value that is still open at the end of the file is a fault that stops every \
run, also one with --keep-going: it would take in every row after it."
  "left out:|With --keep-going, a row that does not fit the header, has an empty sku or image, \
names an image that is missing, not a regular file, empty or too large, or has a SKU that another \
row has too (all such rows, the first included: which image is meant cannot be known) is left out: \
it is listed as --dry-run lists it, counted in the summary, written to the report as invalid with \
its messages, and the run goes on with the others and ends with status 4."
  "still stop|Faults of the file itself (not a CSV file, not UTF-8, no delimiter, a header without \
the mandatory columns, a quote never closed) still stop the run."
)

# The README as text: code marks and emphasis gone, on one line, words apart
# by single spaces.
readme_text() {
  tr '\n' ' ' <"$source_dir/README.md" | sed 's/`//g; s/\*\*//g' | tr -s ' '
}

# The man page as man shows it, with lines long enough that no sentence is
# broken, then on one line in the same way.
man_text() {
  groff -man -Tascii -P-cbou -rLL=30000n "$1" 2>/dev/null | tr '\n' ' ' | tr -s ' '
}

check_shared_statements() {
  local readme man entry subject statement rest
  readme=$(readme_text)
  man=$(man_text "$source_dir/man/orvelle.1")
  for entry in "${shared_statements[@]}"; do
    subject=${entry%%|*}
    statement=${entry#*|}
    for document in README.md man/orvelle.1; do
      local text=$readme
      [ "$document" = README.md ] || text=$man
      if [[ $text != *"$statement"* ]]; then
        echo "$document does not say, word for word: $statement" >&2
        faults=$((faults + 1))
      fi
    done
    rest=${man//"$statement"/}
    if [[ $rest == *"$subject"* ]]; then
      echo "man/orvelle.1 names \"$subject\" outside its statement: $statement" >&2
      faults=$((faults + 1))
    fi
  done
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
if command -v groff >/dev/null; then
  check_shared_statements
else
  skipped+=("groff")
fi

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
  echo "not installed, so not checked: ${skipped[*]}" >&2
  exit 77
fi
