#!/usr/bin/env bash
# Runs the MCP client test: installs the MCP TypeScript SDK from the lock file
# when node_modules is missing, checks that the built vorl is there, then
# drives `vorl mcp` with the SDK's client.
#   tests/mcp/run.sh [path to the built vorl]   (default: build/vorl)
# Exit code 77 (skipped) when node, npm or the npm package is unavailable;
# under CI=true that is a failure instead, so that CI cannot pass without it.
set -euo pipefail
. "$(dirname "$0")/../support/node_test.sh"
node_test_start "mcp test" "$@"
node_test_install @modelcontextprotocol/sdk
exec node mcp.test.mjs "$vorl"
