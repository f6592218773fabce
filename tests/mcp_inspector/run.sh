#!/usr/bin/env bash
# Runs the MCP Inspector test: installs the Inspector from the lock file when
# node_modules is missing, checks that the built vorl is there, then drives
# `vorl mcp` with the Inspector's command line.
#   tests/mcp_inspector/run.sh [path to the built vorl]   (default: build/vorl)
# Exit code 77 (skipped) when node, npm or the npm package is unavailable;
# under CI=true that is a failure instead, so that CI cannot pass without it.
set -euo pipefail
. "$(dirname "$0")/../support/node_test.sh"
node_test_start "mcp inspector test" "$@"
# The package's install script fetches the web and terminal clients'
# extras; the command line needs none of them.
node_test_install @modelcontextprotocol/inspector --ignore-scripts
exec node inspector.test.mjs "$vorl"
