#!/usr/bin/env bash
# Checks a built vorl .deb as a user meets it: its control fields, lintian
# with no errors or warnings, and, unpacked into a scratch root, the files where Debian
# expects them and a vorl that prints the package's version and records a
# session in a scratch repository.
#   tests/install/deb_test.sh vorl_<version>_<arch>.deb
set -euo pipefail
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vorl ] || fail "Package is '$(field Package)'"
version=$(field Version)
depends=$(field Depends)
for dep in git libc6; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
[ -n "$(field Description)" ] || fail "no Description"

if ! lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb" >"$work/lintian.txt" 2>&1; then
  fail "lintian reports errors or warnings:"
  cat "$work/lintian.txt" >&2
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/vorl usr/share/man/man1/vorl.1.gz usr/share/doc/vorl/copyright usr/share/doc/vorl/changelog.gz \
         usr/share/bash-completion/completions/vorl usr/share/zsh/vendor-completions/_vorl \
         usr/share/fish/vendor_completions.d/vorl.fish; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
gzip -t "$root/usr/share/man/man1/vorl.1.gz" || fail "man page is not valid gzip"

vorl=$root/usr/bin/vorl
[ "$("$vorl" --version)" = "vorl $version" ] || fail "vorl --version printed '$("$vorl" --version)', want 'vorl $version'"

export HOME=$work/home GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
repo=$work/repo
git init -q -b main "$repo"
git -C "$repo" config user.name "Deb Test"
git -C "$repo" config user.email deb@example.com
echo x >"$repo/a.txt"
git -C "$repo" add a.txt
out=$(cd "$repo" && "$vorl" commit -m "Add a" --prompt "Why a") || fail "vorl commit failed"
[[ $out == "recorded session for "* ]] || fail "vorl commit printed '$out'"
note=$(git -C "$repo" notes --ref=refs/notes/sessions show HEAD) || fail "no note on HEAD"
grep -qF '"prompt": "Why a"' <<<"$note" || fail "note lacks the prompt: $note"

if ((failures)); then
  echo "deb test: $failures failures" >&2
  exit 1
fi
echo "deb test: ok ($(basename "$deb"))"
