#!/usr/bin/env bash
# Runs the browser tests of the web viewer: installs playwright-core and
# axe-core from the lock file when node_modules lacks either, checks that the
# built vorl and Debian's Chromium are there, then drives the viewer.
#   tests/browser/run.sh [path to the built vorl]   (default: build/vorl)
# Exit code 77 (skipped) when Chromium, node or the npm package is unavailable;
# under CI=true that is a failure instead, so that CI cannot pass without it.
set -euo pipefail
. "$(dirname "$0")/../support/node_test.sh"
node_test_start "browser test" "$@"
chromium="${CHROMIUM:-/usr/bin/chromium}"
[ -x "$chromium" ] || skip "needs $chromium, node and npm"
node_test_install playwright-core
node_test_install axe-core
node viewer.test.mjs "$vorl"
exec node pages.test.mjs "$vorl"
