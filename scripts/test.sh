#!/usr/bin/env bash
# Builds vorl with its whole test suite and runs every test: unit tests,
# end-to-end tests against real git repositories and the browser test.
#   scripts/test.sh [build-dir] [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
shift || true
"$root/scripts/setup.sh" test
"$root/scripts/build.sh" "$dir" -DVORL_TESTS=ON "$@"
ctest --test-dir "$dir" --output-on-failure -j"${VORL_JOBS:-2}" --timeout 600
