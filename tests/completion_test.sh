#!/usr/bin/env bash
# The shell completions of orvelle, in a real interactive bash with Debian's
# bash-completion loaded and in a real zsh: what each offers for the options,
# the input file and each option's value, in a folder of CSV files, other
# files and folders.
# Usage: completion_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
complete_in=$source_dir/tests/support/complete_in_shell.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/orvelle-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir images 'my shop' images/more
touch a.csv b.txt upper.CSV a.csv.log 'my shop/spring sale.csv' images/chair.png images/chair.csv

# The line typed, then the words the command gets once every completion
# offered at its end is inserted, joined with ";", in both shells.
cases=(
  'orvelle --lo|--logfile'
  'orvelle --p|--password;--prefix;--proxy'
  'orvelle --ver|--verbose;--version'
  'orvelle a.csv --v|a.csv;--verbose;--version'
  'orvelle |a.csv;images;my shop'
  'orvelle --verbose |--verbose;a.csv;images;my shop'
  'orvelle --token T |--token;T;a.csv;images;my shop'
  'orvelle my|my shop'
  'orvelle my\ shop/|my shop/spring sale.csv'
  'orvelle images/|images/chair.csv;images/more'
  'orvelle --logfile |--logfile;a.csv;a.csv.log;b.txt;images;my shop;upper.CSV'
  'orvelle --report |--report;a.csv;a.csv.log;b.txt;images;my shop;upper.CSV'
  'orvelle --token-file |--token-file;a.csv;a.csv.log;b.txt;images;my shop;upper.CSV'
  'orvelle --re|--report;--restart;--resume'
  'orvelle --dry|--dry-run'
  'orvelle --prefix |--prefix;images;my shop'
  'orvelle --prefix images/|--prefix;images/more'
  'orvelle --server |--server'
  'orvelle --user |--user'
  'orvelle --password |--password'
  'orvelle --token |--token'
  'orvelle --proxy |--proxy'
  'orvelle -j |-j'
  'orvelle -v |-v;a.csv;images;my shop'
  'orvelle -nv |-nv;a.csv;images;my shop'
)
# Where the two differ: bash completes the word after "=" on its own, zsh
# the option and its value as one word.
bash_cases=(
  'orvelle --logfile=a.|--logfile=a.csv;a.csv.log'
  'orvelle --prefix=im|--prefix=images'
)
zsh_cases=(
  'orvelle --logfile=a.|--logfile=a.csv;--logfile=a.csv.log'
  'orvelle --prefix=im|--prefix=images'
)

failures=0
# Types the lines of the cases given into a shell and compares what it offers.
check() {
  local shell=$1 completion=$2 i line expected
  shift 2
  local -a table=("$@") offered
  mapfile -t offered < <(printf '%s\n' "${table[@]%|*}" | "$complete_in" "$shell" "$completion")
  if [ ${#offered[@]} -ne ${#table[@]} ]; then
    echo "$shell answered ${#offered[@]} of the ${#table[@]} lines typed" >&2
    failures=$((failures + 1))
    return
  fi
  for i in "${!table[@]}"; do
    line=${table[i]%|*}
    expected=${table[i]##*|}
    if [ "${offered[i]}" != "$expected" ]; then
      echo "$shell, \"$line\": got \"${offered[i]}\", expected \"$expected\"" >&2
      failures=$((failures + 1))
    fi
  done
}

skipped=()
if [ -r /usr/share/bash-completion/bash_completion ]; then
  check bash "$source_dir/completions/orvelle.bash" "${cases[@]}" "${bash_cases[@]}"
else
  skipped+=("bash-completion")
fi
if command -v zsh >/dev/null; then
  check zsh "$source_dir/completions" "${cases[@]}" "${zsh_cases[@]}"
else
  skipped+=("zsh")
fi

[ "$failures" -eq 0 ] || exit 1
if [ ${#skipped[@]} -ne 0 ]; then
  echo "not installed, so not tried: ${skipped[*]} (scripts/install-deps installs them)" >&2
  exit 77
fi
