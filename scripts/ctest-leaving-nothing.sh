#!/usr/bin/env bash
# Runs ctest with the arguments given, then fails when the tests left any of
# their own directories (tests/support/TempDir's vpntest.*) in $TMPDIR: every
# test removes what it made, also from a process that ends without running
# its destructors (a death test's).
set -euo pipefail
tmp=${TMPDIR:-/tmp}
ours() { { find "$tmp" -mindepth 1 -maxdepth 1 -name 'vpntest.*' 2>/dev/null || true; } | sort; }
before=$(ours)
ctest "$@"
left=$(comm -13 <(printf '%s\n' "$before") <(ours) | sed '/^$/d')
if [ -n "$left" ]; then
  echo "The tests left these directories of theirs in $tmp:"
  while IFS= read -r d; do echo "  $d"; find "$d" -mindepth 1 | sed 's/^/    /' | head -n 5; done <<<"$left"
  exit 1
fi
