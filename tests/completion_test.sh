#!/usr/bin/env bash
# The shell completions of orvelle, in a real interactive bash with Debian's
# bash-completion loaded: what is offered for the options, the input file and
# each option's value, in a folder of CSV files, other files and folders. The
# zsh completion is checked for its syntax.
# Usage: completion_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
bash_completion=/usr/share/bash-completion/bash_completion

if command -v zsh >/dev/null; then
  zsh -n "$source_dir/completions/_orvelle"
else
  echo "zsh is missing: the zsh completion's syntax was not checked" >&2
fi
if [ ! -r "$bash_completion" ]; then
  echo "$bash_completion is missing (Debian's bash-completion package): skipped" >&2
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvelle-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir images 'my shop' images/more
touch a.csv b.txt upper.CSV a.csv.log 'my shop/spring sale.csv' images/chair.png images/chair.csv

# The line typed, then the words the command gets once every completion
# offered at its end is inserted, joined with ";".
cases=(
  'orvelle --lo|--logfile'
  'orvelle --p|--password;--prefix'
  'orvelle --ver|--verbose;--version'
  'orvelle a.csv --v|a.csv;--verbose;--version'
  'orvelle |a.csv;images;my shop'
  'orvelle --verbose |--verbose;a.csv;images;my shop'
  'orvelle --token T |--token;T;a.csv;images;my shop'
  'orvelle my|my shop'
  'orvelle my\ shop/|my shop/spring sale.csv'
  'orvelle images/|images/chair.csv;images/more'
  'orvelle --logfile |--logfile;a.csv;a.csv.log;b.txt;images;my shop;upper.CSV'
  'orvelle --logfile=a.|--logfile=a.csv;a.csv.log'
  'orvelle --prefix |--prefix;images;my shop'
  'orvelle --prefix=im|--prefix=images'
  'orvelle --prefix images/|--prefix;images/more'
  'orvelle --server |--server'
  'orvelle --user |--user'
  'orvelle --password |--password'
  'orvelle --token |--token'
  'orvelle --help |--help'
)

mapfile -t offered < <(printf '%s\n' "${cases[@]%|*}" |
  "$source_dir/tests/support/complete_in_bash.sh" "$source_dir/completions/orvelle.bash")
if [ ${#offered[@]} -ne ${#cases[@]} ]; then
  echo "bash answered ${#offered[@]} of the ${#cases[@]} lines typed" >&2
  exit 1
fi
failures=0
for i in "${!cases[@]}"; do
  line=${cases[i]%|*}
  expected=${cases[i]##*|}
  if [ "${offered[i]}" != "$expected" ]; then
    echo "\"$line\": got \"${offered[i]}\", expected \"$expected\"" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
