#!/usr/bin/env bash
# Runs scripts/check-layers.sh on one-file source trees, each including one
# header, and checks whether it fails and what it names; then on src/.
#   tests/layers/layers_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# file | its include line | expected exit status | text expected on stderr
# (none: nothing at all)
while IFS='|' read -r file include want text; do
  tree=$work/$RANDOM$RANDOM
  mkdir -p "$tree/$(dirname "$file")"
  printf '// test\n%s\n' "$include" >"$tree/$file"
  rc=0
  "$check" "$tree" 2>"$work/err" || rc=$?
  if [ -n "$text" ]; then said=$(grep -cF -- "$text" "$work/err" || true); else said=$([ -s "$work/err" ] && echo 0 || echo 1); fi
  if [ "$rc" != "$want" ] || [ "$said" = 0 ]; then
    echo "FAIL [$file: $include]: exit $rc (want $want), said: $(cat "$work/err")" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
session/a.cpp|#include "store/store.hpp"|1|session/a.cpp:2: session includes store, a library above it
common/a.hpp|#  include "json/reader.hpp"|1|common includes json
search/a.cpp|#include "web/server.hpp"|1|search includes web
web/a.cpp|#include "gitutil/git.hpp"|1|web includes gitutil, which only the store may use
cli/a.cpp|#include "gitutil/git.hpp"|1|cli includes gitutil
store/a.cpp|#include "gitutil/git.hpp"|0|
json/a.hpp|#include "timeutil/time.hpp"|0|
cli/a.cpp|#include "web/server.hpp"|0|
web/a_test.cpp|#include "support/fake_store.hpp"|0|
CASES

# The tree as it is keeps the rule.
"$root/scripts/check-layers.sh" || { echo "FAIL: src/ breaks the layering" >&2; failures=$((failures + 1)); }

[ "$failures" = 0 ] || exit 1
echo "layers_test: all cases pass"
