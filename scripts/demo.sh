#!/usr/bin/env bash
# Builds vorl and records a session in a scratch repository, then reads it
# back: the tool's main job, end to end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DVORL_TESTS=OFF
vorl="$root/build-release/vorl"

repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
cd "$repo"
git init -q -b main
git config user.name "Demo User"
git config user.email "demo@example.com"
git config commit.gpgsign false

"$vorl" init
echo 'retry = 3' > config.ini
git add config.ini
"$vorl" commit -m "Add retry setting" \
  --prompt "Retry failed requests three times before giving up" \
  --agent human --feedback "Looks good; keep the default low."
echo
"$vorl" log
echo
"$vorl" show --no-diff
echo
echo "--- stored note (git notes --ref=refs/notes/sessions show HEAD) ---"
git notes --ref=refs/notes/sessions show HEAD
