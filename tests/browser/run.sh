#!/usr/bin/env bash
# Runs the browser test of the web viewer: installs playwright-core from the
# lock file when node_modules is missing, checks that the built vorl and
# Debian's Chromium are there, then drives the viewer.
#   tests/browser/run.sh [path to the built vorl]   (default: build/vorl)
# Exit code 77 (skipped) when Chromium, node or the npm package is unavailable;
# under CI=true that is a failure instead, so that CI cannot pass without it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
vorl="${1:-$here/../../build/vorl}"

if [ ! -x "$vorl" ]; then
  echo "browser test: no built vorl at $vorl" >&2
  exit 1
fi
vorl="$(cd "$(dirname "$vorl")" && pwd)/$(basename "$vorl")"
skip() {
  if [ "${CI:-}" = true ]; then
    echo "browser test: cannot run under CI: $1" >&2
    exit 1
  fi
  echo "browser test: skipped ($1)" >&2
  exit 77
}
chromium="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  skip "needs $chromium, node and npm"
fi

cd "$here"
if [ ! -d node_modules/playwright-core ]; then
  if ! npm ci --no-audit --no-fund --silent >&2; then
    skip "npm ci failed"
  fi
fi
exec node viewer.test.mjs "$vorl"
