#!/usr/bin/env bash
# Builds the Debian package of vorl (Release, installed below /usr) and
# checks it: lintian with no errors or warnings, then unpacked into a
# scratch root, its vorl must run, commit and print its version.
#   scripts/package.sh [build-dir] [extra cmake args...]   (default build-package)
# The package is left in the build directory as vorl_<version>_<arch>.deb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build-package"}
shift || true
"$root/scripts/setup.sh" build package
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVORL_TESTS=OFF "$@"
rm -f "$dir"/vorl_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/vorl_*.deb)
"$root/tests/install/deb_test.sh" "$deb"
echo "package: $deb"
