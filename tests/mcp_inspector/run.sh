#!/usr/bin/env bash
# Runs the MCP Inspector test: installs the Inspector from the lock file when
# node_modules is missing, checks that the built vorl is there, then drives
# `vorl mcp` with the Inspector's command line.
#   tests/mcp_inspector/run.sh [path to the built vorl]   (default: build/vorl)
# Exit code 77 (skipped) when node, npm or the npm package is unavailable;
# under CI=true that is a failure instead, so that CI cannot pass without it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
vorl="${1:-$here/../../build/vorl}"

if [ ! -x "$vorl" ]; then
  echo "mcp inspector test: no built vorl at $vorl" >&2
  exit 1
fi
vorl="$(cd "$(dirname "$vorl")" && pwd)/$(basename "$vorl")"
skip() {
  if [ "${CI:-}" = true ]; then
    echo "mcp inspector test: cannot run under CI: $1" >&2
    exit 1
  fi
  echo "mcp inspector test: skipped ($1)" >&2
  exit 77
}
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  skip "needs node and npm"
fi

cd "$here"
if [ ! -d node_modules/@modelcontextprotocol/inspector ]; then
  # The package's install script fetches the web and terminal clients'
  # extras; the command line needs none of them.
  if ! npm ci --no-audit --no-fund --ignore-scripts --silent >&2; then
    skip "npm ci failed"
  fi
fi
exec node inspector.test.mjs "$vorl"
