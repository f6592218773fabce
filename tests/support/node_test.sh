# Shared start of the tests that drive the built vorl from Node (source it).
#   node_test_start NAME "$@"     resolves the built vorl into $vorl (the first
#                                 argument, default build/vorl) and defines skip
#   node_test_install MODULE [npm ci flags...]
#                                 installs the lock file's packages when
#                                 node_modules/MODULE is missing
# A test that cannot run exits 77 (skipped); under CI=true that is a failure
# instead, so that CI cannot pass without it.

node_test_start() {
  node_test_name=$1
  here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
  vorl="${2:-$here/../../build/vorl}"
  if [ ! -x "$vorl" ]; then
    echo "$node_test_name: no built vorl at $vorl" >&2
    exit 1
  fi
  vorl="$(cd "$(dirname "$vorl")" && pwd)/$(basename "$vorl")"
}

skip() {
  if [ "${CI:-}" = true ]; then
    echo "$node_test_name: cannot run under CI: $1" >&2
    exit 1
  fi
  echo "$node_test_name: skipped ($1)" >&2
  exit 77
}

node_test_install() {
  local module=$1
  shift
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    skip "needs node and npm"
  fi
  cd "$here"
  if [ ! -d "node_modules/$module" ]; then
    if ! npm ci --no-audit --no-fund --silent "$@" >&2; then
      skip "npm ci failed"
    fi
  fi
}
