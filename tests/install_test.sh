#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: exactly the commands, their manual
# pages, the completions and the README, where Debian's tools look for them;
# the installed command runs, bash-completion and zsh find the completion
# and man finds the page under the prefix's share/.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build_dir=$1
source_dir=$(cd "$2" && pwd)
version=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/orvelle-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "$*" >&2
  failures=$((failures + 1))
}

expected='bin/orvelle
bin/orvelle-sandbox
share/bash-completion/completions/orvelle
share/doc/orvelle/README.md
share/man/man1/orvelle-sandbox.1
share/man/man1/orvelle.1
share/zsh/vendor-completions/_orvelle'
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
  fail "installed:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected"
fi

first_line=$("$prefix/bin/orvelle" --version | head -n 1)
[ "$first_line" = "orvelle $version" ] || fail "installed orvelle --version says \"$first_line\""
"$prefix/bin/orvelle-sandbox" --help >/dev/null || fail "installed orvelle-sandbox --help failed"

if [ -r /usr/share/bash-completion/bash_completion ]; then
  # It looks in share/ of every folder of XDG_DATA_DIRS, as in /usr/local.
  offered=$(echo 'orvelle --pre' |
    XDG_DATA_DIRS="$prefix/share" "$source_dir/tests/support/complete_in_shell.sh" bash)
  [ "$offered" = "--prefix" ] ||
    fail "bash-completion did not find the installed completion: \"orvelle --pre\" gave \"$offered\""
else
  echo "bash-completion is missing: its finding the installed completion was not checked" >&2
fi

if command -v zsh >/dev/null; then
  offered=$(echo 'orvelle --pre' |
    "$source_dir/tests/support/complete_in_shell.sh" zsh "$prefix/share/zsh/vendor-completions")
  [ "$offered" = "--prefix" ] || fail "zsh with the installed completion gave \"$offered\""
fi

if command -v man >/dev/null; then
  page=$(MANPATH="$prefix/share/man" man -w orvelle 2>&1 || true)
  [ "$page" = "$prefix/share/man/man1/orvelle.1" ] || fail "man -w orvelle gave \"$page\""
fi

[ "$failures" -eq 0 ]
