#!/usr/bin/env bash
# Measures `vorl commit` against a shell script that runs the same git
# commands one after another (rev-parse --show-toplevel, commit, rev-parse
# HEAD, log -1, show --stat, notes add), side by side in one hyperfine run,
# each in a scratch repository of its own (vorl names the new commit from
# git's summary line and writes the note with a lock and a compare-and-swap,
# a few more git children than the script's bare `git notes add`; see
# note_write_bench.sh). A second pair sets a dry run (one
# git child) against that one git command alone, which shows vorl's own cost.
#
#   bench/commit_bench.sh            # builds vorl (Release) in build-bench/
#   VORL=/path/to/vorl bench/commit_bench.sh
#   RUNS=200 bench/commit_bench.sh
set -euo pipefail

. "$(dirname "$0")/lib.sh"
runs=${RUNS:-100}

bench_vorl

bench_workdir commit-bench
scratch=$work
trap 'rm -rf "$scratch"' EXIT

new_repo() {
  git init -q -b main "$1"
  git -C "$1" config user.name "Bench User"
  git -C "$1" config user.email "bench@example.com"
  git -C "$1" config commit.gpgsign false
  echo seed >"$1/seed.txt"
  git -C "$1" add seed.txt
  git -C "$1" commit -q -m seed
}
new_repo "$scratch/repo-vorl"
new_repo "$scratch/repo-script"

# The peer: what vorl commit asks of git, in a plain shell script.
cat >"$scratch/peer.sh" <<'SH'
#!/bin/sh
set -e
repo=$(git -C "$1" rev-parse --show-toplevel)
git -C "$repo" commit -m x --allow-empty >/dev/null
sha=$(git -C "$repo" rev-parse HEAD)
author=$(git -C "$repo" log -1 "--format=%an <%ae>" "$sha")
stat=$(git -C "$repo" show --stat --format= "$sha")
printf '{\n  "version": 1,\n  "commit_sha": "%s",\n  "message": "x",\n  "prompt": "y",\n  "author": "%s",\n  "timestamp": "2024-01-01T00:00:00Z"\n}' \
  "$sha" "$author" | git -C "$repo" notes --ref=refs/notes/sessions add -f -F - "$sha"
SH

cat >"$scratch/peer-dry.sh" <<'SH'
#!/bin/sh
set -e
git -C "$1" rev-parse --show-toplevel >/dev/null
SH

json=$scratch/results.json
hyperfine -N --style basic --warmup 5 --runs "$runs" --export-json "$json" \
  -n "vorl commit" "$VORL commit --repo $scratch/repo-vorl --allow-empty -m x --prompt y" \
  -n "git script" "sh $scratch/peer.sh $scratch/repo-script" \
  -n "vorl commit --dry-run" "$VORL commit --repo $scratch/repo-vorl --dry-run -m x --prompt y" \
  -n "git script, rev-parse only" "sh $scratch/peer-dry.sh $scratch/repo-vorl" >&2

# Sanity: both repositories got one note per timed commit.
notes_vorl=$(git -C "$scratch/repo-vorl" notes --ref=refs/notes/sessions list | wc -l)
notes_script=$(git -C "$scratch/repo-script" notes --ref=refs/notes/sessions list | wc -l)

echo
echo "medians (ms):"
jq -r '.results[] | "  \(.command): \((.median * 1000 * 100 | round) / 100)"' "$json"
jq -r '
  (.results | map({(.command): .median}) | add) as $m
  | "ratio vorl commit / git script:            \(($m["vorl commit"] / $m["git script"] * 1000 | round) / 1000)",
    "ratio vorl dry run / rev-parse script:     \(($m["vorl commit --dry-run"] / $m["git script, rev-parse only"] * 1000 | round) / 1000)",
    "vorl own cost beside its git child (ms):   \((($m["vorl commit --dry-run"] - $m["git script, rev-parse only"]) * 1000 * 100 | round) / 100)"
' "$json"
echo "notes written: vorl $notes_vorl, script $notes_script"
