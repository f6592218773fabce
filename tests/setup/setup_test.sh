#!/usr/bin/env bash
# Runs scripts/setup.sh against fake dpkg-query, apt-get, sudo, id, locale
# and locale-gen, first and alone on PATH, and checks for each machine state
# the exit status, what it says on standard error, and exactly which
# packages reach `apt-get install`.
#   tests/setup/setup_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
setup=$root/scripts/setup.sh
bash=$(command -v bash)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }

build_set="g++ cmake ninja-build git pkg-config libboost-dev libre2-dev libsqlite3-dev nettle-dev libmd4c-dev scdoc"
test_set="libgtest-dev libgmock-dev chromium nodejs npm mandoc zsh fish locales jq"

# The fakes read the machine's state from $FAKE_STATE and write what they were
# asked to $state/calls, one line per call.
fake() { # fake NAME BODY
  printf '#!%s\n%s\n' "$bash" "$2" >"$work/fakes/$1"
  chmod +x "$work/fakes/$1"
}
mkdir -p "$work/fakes" "$work/tools"
for t in awk cat env grep sed tee tr; do ln -s "$(command -v "$t")" "$work/tools/$t"; done
# dpkg-query -W: the known packages (state/dpkg: "name status" lines) with
# their state; exit status 1 when one of the names is unknown.
fake dpkg-query 'echo "dpkg-query $*" >>"$FAKE_STATE/calls"
rc=0
for p in "${@:3}"; do
  if line=$(grep -m1 "^$p " "$FAKE_STATE/dpkg"); then
    echo "$p ${line#* } "
  else
    echo "dpkg-query: no packages found matching $p" >&2; rc=1
  fi
done
exit $rc'
# apt-get: fails where state/apt-fail names the subcommand.
fake apt-get 'echo "apt-get $*" >>"$FAKE_STATE/calls"
[ "$(cat "$FAKE_STATE/apt-fail" 2>/dev/null)" = "$1" ] && { echo "E: $1 went wrong" >&2; exit 100; }
[ "$1" = install ] && echo "Unpacking..."
exit 0'
fake sudo 'echo "sudo $1" >>"$FAKE_STATE/calls"; exec "$@"'
fake id 'cat "$FAKE_STATE/uid"'
fake locale 'cat "$FAKE_STATE/locales"'
fake locale-gen 'echo "locale-gen" >>"$FAKE_STATE/calls"'
fake node 'exit 0'

# scenario NAME UID SETS...: a new machine state; edit its files, then run.
scenario() {
  case=$1
  state=$work/$1
  mkdir -p "$state/bin"
  : >"$state/dpkg"
  : >"$state/calls"
  echo "$2" >"$state/uid"
  printf 'C\nC.utf8\nPOSIX\nde_DE.utf8\n' >"$state/locales"
  printf '# de_DE ISO-8859-1\n# de_DE.UTF-8 UTF-8\n' >"$state/locale.gen"
  for f in dpkg-query apt-get sudo id locale locale-gen; do ln -s "$work/fakes/$f" "$state/bin/$f"; done
  shift 2
  sets=("$@")
}
installed() { for p in "$@"; do echo "$p ii" >>"$state/dpkg"; done; }
without() { rm -f "$state/bin/$1"; }

# check CODE STDERR INSTALLED: runs setup.sh and compares its exit status, its
# standard error (exactly) and the packages given to `apt-get install`
# ("-" when apt-get install must not run).
check() {
  local code=0 err
  err=$(FAKE_STATE=$state SETUP_LOCALE_GEN=$state/locale.gen PATH=$state/bin:$work/tools \
    "$bash" "$setup" "${sets[@]}" 2>&1 >"$state/out") || code=$?
  [ "$code" = "$1" ] || fail "exit status $code, want $1 (stderr: $err)"
  [ "$err" = "$2" ] || fail "stderr: got '$err', want '$2'"
  local got
  got=$(sed -n 's/^apt-get install -y -qq --no-install-recommends //p' "$state/calls")
  [ "${got:--}" = "$3" ] || fail "apt-get install got '${got:--}', want '$3'"
  [ "$(grep -c '^dpkg-query' "$state/calls")" = 1 ] || fail "dpkg-query asked $(grep -c '^dpkg-query' "$state/calls") times"
  [ ! -s "$state/out" ] || fail "standard output: $(cat "$state/out")"
}
calls() { grep -v '^dpkg-query' "$state/calls" | tr '\n' ';'; }

scenario fresh-machine 0 build
check 0 "setup: installing $build_set" "$build_set"
[ "$(calls)" = "apt-get update -qq;apt-get install -y -qq --no-install-recommends $build_set;" ] || fail "calls: $(calls)"

# Known to dpkg but not installed (removed, config files left) is missing too.
scenario some-installed 0 build package
installed g++ git libboost-dev file
echo "pkg-config rc" >>"$state/dpkg"
echo "cmake un" >>"$state/dpkg"
check 0 "setup: installing cmake ninja-build pkg-config libre2-dev libsqlite3-dev nettle-dev libmd4c-dev scdoc dpkg-dev lintian" \
  "cmake ninja-build pkg-config libre2-dev libsqlite3-dev nettle-dev libmd4c-dev scdoc dpkg-dev lintian"

scenario all-present 1000 build test
installed $build_set $test_set
without sudo
check 0 "" -
[ "$(calls)" = "" ] || fail "calls: $(calls)"

# A word package:command is satisfied by the command alone; the same
# package named by two sets is installed once.
scenario command-only 0 test fuzz lint
installed libgtest-dev libgmock-dev chromium mandoc zsh fish locales clang-16
ln -s "$work/fakes/node" "$state/bin/node"
check 0 "setup: installing npm jq libclang-rt-16-dev libc++-16-dev libc++abi-16-dev clang-format clang-tidy-16" \
  "npm jq libclang-rt-16-dev libc++-16-dev libc++abi-16-dev clang-format clang-tidy-16"

scenario install-fails 0 package
echo install >"$state/apt-fail"
check 1 "setup: installing dpkg-dev file lintian
E: install went wrong
setup: apt-get install failed for dpkg-dev file lintian" "dpkg-dev file lintian"

scenario update-fails 0 package
installed file
echo update >"$state/apt-fail"
check 1 "setup: installing dpkg-dev lintian
E: update went wrong
setup: apt-get update failed, so dpkg-dev lintian could not be installed" -

scenario no-sudo 1000 package
without sudo
check 1 "setup: installing the packages dpkg-dev file lintian needs root: run this as root, or install sudo" -
[ "$(calls)" = "" ] || fail "calls: $(calls)"

scenario with-sudo 1000 package
installed dpkg-dev lintian
check 0 "setup: installing file" file
[ "$(calls)" = "sudo env;apt-get update -qq;sudo env;apt-get install -y -qq --no-install-recommends file;" ] ||
  fail "calls: $(calls)"

scenario no-apt 0 build
installed g++ cmake git
without apt-get
check 1 "setup: no apt-get here (not a Debian system?): install the packages ninja-build pkg-config libboost-dev libre2-dev libsqlite3-dev nettle-dev libmd4c-dev scdoc (or their equivalents), then run this again" -

# The German locale of the test set: uncommented in locale.gen, generated.
scenario locale-missing 1000 test
installed $test_set
printf 'C\nC.utf8\nPOSIX\n' >"$state/locales"
check 0 "setup: generating the locales de_DE.UTF-8" -
[ "$(calls)" = "sudo sed;sudo locale-gen;locale-gen;" ] || fail "calls: $(calls)"
grep -qx 'de_DE.UTF-8 UTF-8' "$state/locale.gen" || fail "locale.gen: $(cat "$state/locale.gen")"
grep -qx '# de_DE ISO-8859-1' "$state/locale.gen" || fail "locale.gen: $(cat "$state/locale.gen")"

scenario locale-no-sudo 1000 test
installed $test_set
printf 'C\n' >"$state/locales"
without sudo
check 1 "setup: installing the locales de_DE.UTF-8 needs root: run this as root, or install sudo" -

scenario unknown-set 0 build tests
code=0
err=$(PATH=$state/bin:$work/tools "$bash" "$setup" "${sets[@]}" 2>&1) || code=$?
[ "$code" = 2 ] || fail "exit status $code, want 2"
[[ $err == "setup: unknown set 'tests' (sets: "*")" ]] || fail "stderr: $err"
[ ! -s "$state/calls" ] || fail "calls: $(cat "$state/calls")"

if ((failures)); then
  echo "setup test: $failures failures" >&2
  exit 1
fi
echo "setup test: ok"
