#!/usr/bin/env bash
# Runs the MCP client test: installs the MCP TypeScript SDK from the lock file
# when node_modules is missing, checks that the built vorl is there, then
# drives `vorl mcp` with the SDK's client.
#   tests/mcp/run.sh [path to the built vorl]   (default: build/vorl)
# Exit code 77 (skipped) when node, npm or the npm package is unavailable;
# under CI=true that is a failure instead, so that CI cannot pass without it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
vorl="${1:-$here/../../build/vorl}"

if [ ! -x "$vorl" ]; then
  echo "mcp test: no built vorl at $vorl" >&2
  exit 1
fi
vorl="$(cd "$(dirname "$vorl")" && pwd)/$(basename "$vorl")"
skip() {
  if [ "${CI:-}" = true ]; then
    echo "mcp test: cannot run under CI: $1" >&2
    exit 1
  fi
  echo "mcp test: skipped ($1)" >&2
  exit 77
}
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  skip "needs node and npm"
fi

cd "$here"
if [ ! -d node_modules/@modelcontextprotocol/sdk ]; then
  if ! npm ci --no-audit --no-fund --silent >&2; then
    skip "npm ci failed"
  fi
fi
exec node mcp.test.mjs "$vorl"
