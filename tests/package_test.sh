#!/usr/bin/env bash
# The Debian package that scripts/package built: its name, version and
# architecture, the dependencies dpkg-shlibdeps found, its description (the
# README's first paragraph), and, unpacked into a scratch root with dpkg -x,
# the installed files and commands, which must run from there, and the
# copyright file, which names the Apache License 2.0.
# Usage: package_test.sh PACKAGE SOURCE_DIR
set -euo pipefail
package=$1
source_dir=$2

failures=0
fail() {
  echo "$*" >&2
  failures=$((failures + 1))
}
field() { dpkg-deb --field "$package" "$1"; }

version=$(sed -n 's/^project(orvelle VERSION \([^ )]*\).*/\1/p' "$source_dir/CMakeLists.txt")
architecture=$(dpkg --print-architecture)
[ "$(basename "$package")" = "orvelle_${version}_${architecture}.deb" ] ||
  fail "the package is named $(basename "$package"), not orvelle_${version}_${architecture}.deb"
[ "$(field Package)" = orvelle ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
for library in libc6 libcurl4 libstdc++6; do
  [[ ", $(field Depends)" == *", $library "* ]] || fail "Depends has no $library: $(field Depends)"
done

# The extended description, with its lines joined, is the README's first
# paragraph without its Markdown.
readme_paragraph=$(sed -n '3,/^$/p' "$source_dir/README.md" | tr -d '`' | tr -s ' \n' '  ' | sed 's/ *$//')
description=$(field Description | tail -n +2 | sed 's/^ //' | tr -s ' \n' '  ' | sed 's/ *$//')
[ -n "$readme_paragraph" ] && [ "$description" = "$readme_paragraph" ] ||
  fail "the description is \"$description\", the README's first paragraph \"$readme_paragraph\""

root=$(mktemp -d "${TMPDIR:-/tmp}/orvelle-package.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg -x "$package" "$root"
for file in usr/bin/orvelle usr/bin/orvelle-sandbox usr/share/man/man1/orvelle.1.gz \
  usr/share/man/man1/orvelle-sandbox.1.gz usr/share/bash-completion/completions/orvelle \
  usr/share/zsh/vendor-completions/_orvelle usr/share/doc/orvelle/README.md \
  usr/share/doc/orvelle/copyright usr/share/doc/orvelle/changelog.gz; do
  [ -f "$root/$file" ] || fail "the package has no $file"
done

copyright=$root/usr/share/doc/orvelle/copyright
if [ -f "$copyright" ]; then
  grep -qx 'License: Apache-2.0' "$copyright" && grep -q '/usr/share/common-licenses/Apache-2.0' "$copyright" ||
    fail "the copyright file does not name the Apache License 2.0: $(cat "$copyright")"
fi

if output=$("$root/usr/bin/orvelle" --version 2>&1); then
  [ "$(sed -n 1p <<<"$output")" = "orvelle $version" ] && [[ "$(sed -n 2p <<<"$output")" == libcurl/* ]] ||
    fail "the installed orvelle --version printed: $output"
else
  fail "the installed orvelle --version failed: $output"
fi
if output=$("$root/usr/bin/orvelle" --help 2>&1); then
  [[ $output == *"Usage: orvelle [OPTIONS] csv"* ]] || fail "the installed orvelle --help printed: $output"
else
  fail "the installed orvelle --help failed: $output"
fi
"$root/usr/bin/orvelle-sandbox" --help >/dev/null || fail "the installed orvelle-sandbox --help failed"

[ "$failures" -eq 0 ]
