#!/usr/bin/env bash
# Runs the browser test of the web viewer: installs playwright-core from the
# lock file when node_modules is missing, checks that the built vorl and
# Debian's Chromium are there, then drives the viewer.
#   tests/browser/run.sh [path to the built vorl]   (default: build/vorl)
# Exit code 77 (skipped) when Chromium, node or the npm package is unavailable.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
vorl="${1:-$here/../../build/vorl}"

if [ ! -x "$vorl" ]; then
  echo "browser test: no built vorl at $vorl" >&2
  exit 1
fi
vorl="$(cd "$(dirname "$vorl")" && pwd)/$(basename "$vorl")"
chromium="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "browser test: skipped (needs $chromium, node and npm)" >&2
  exit 77
fi

cd "$here"
if [ ! -d node_modules/playwright-core ]; then
  if ! npm ci --no-audit --no-fund --silent >&2; then
    echo "browser test: skipped (npm ci failed)" >&2
    exit 77
  fi
fi
exec node viewer.test.mjs "$vorl"
