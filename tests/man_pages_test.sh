#!/usr/bin/env bash
# The manual pages render without a warning from groff (all warnings on) and
# pass mandoc's lint, as `man -l` would show them.
# Usage: man_pages_test.sh SOURCE_DIR
set -euo pipefail
pages=("$1/man/orvelle.1" "$1/man/orvelle-sandbox.1")

checked=0
failures=0
for page in "${pages[@]}"; do
  if command -v groff >/dev/null; then
    report=$(groff -ww -z -man "$page" 2>&1)
    checked=$((checked + 1))
    if [ -n "$report" ]; then echo "groff on $page: $report" >&2; failures=$((failures + 1)); fi
  fi
  if command -v mandoc >/dev/null; then
    report=$(mandoc -T lint "$page" 2>&1 || true)
    checked=$((checked + 1))
    if [ -n "$report" ]; then echo "mandoc on $page: $report" >&2; failures=$((failures + 1)); fi
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "neither groff nor mandoc is installed (scripts/install-deps installs both): skipped" >&2
  exit 77
fi
[ "$failures" -eq 0 ]
