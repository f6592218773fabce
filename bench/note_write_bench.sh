#!/usr/bin/env bash
# Measures the cost of writing a note safely beside other writers. `vorl
# capture` (which ends in one note write: a lock in the common git directory,
# `git notes add` on a private ref, and a compare-and-swap of the notes ref)
# runs side by side with a shell script that asks git the same questions and
# writes the note with a bare `git notes add`, as vorl did before note writes
# were made safe. Both work in copies of one repository of 3,000 commits with
# 1,000 notes. A second pair runs 8 captures at once onto 8 commits (the
# script's plain writers lose notes there; the figure shows only its time).
#
#   bench/note_write_bench.sh          # builds vorl (Release) in build-bench/
#   VORL=/path/to/vorl RUNS=200 bench/note_write_bench.sh
set -euo pipefail

. "$(dirname "$0")/lib.sh"
runs=${RUNS:-100}

bench_vorl

bench_workdir note-write-bench
scratch=$work
trap 'rm -rf "$scratch"' EXIT

bench_history "$scratch/repo-vorl" 3000 3
git clone -q --mirror "$scratch/repo-vorl" "$scratch/mirror.git"
git clone -q "$scratch/mirror.git" "$scratch/repo-script"
git -C "$scratch/repo-script" fetch -q origin 'refs/notes/*:refs/notes/*'
for r in repo-vorl repo-script; do
  git -C "$scratch/$r" config user.name "Bench User"
  git -C "$scratch/$r" config user.email "bench@example.com"
done

printf '%s\n' '{"type":"user","promptSource":"typed","message":{"role":"user","content":"why"},"uuid":"u1"}' \
  >"$scratch/t.jsonl"

# The peer: the git commands of a capture, with a bare `git notes add`.
cat >"$scratch/peer.sh" <<'SH'
#!/bin/sh
set -e
repo=$(git -C "$1" rev-parse --show-toplevel)
sha=$(git -C "$repo" rev-parse --verify "$2^{commit}")
subject=$(git -C "$repo" log -1 --format=%s "$sha")
author=$(git -C "$repo" log -1 "--format=%an <%ae>" "$sha")
stat=$(git -C "$repo" show --stat --format= "$sha")
printf '{\n  "version": 1,\n  "commit_sha": "%s",\n  "message": "%s",\n  "prompt": "why",\n  "author": "%s"\n}' \
  "$sha" "$subject" "$author" | git -C "$repo" notes --ref=refs/notes/sessions add -f -F - "$sha"
SH

# Eight at once, onto HEAD~0 .. HEAD~7.
cat >"$scratch/eight.sh" <<'SH'
#!/bin/sh
for i in 0 1 2 3 4 5 6 7; do "$@" "HEAD~$i" & done
wait
SH

json=$scratch/results.json
hyperfine -N --style basic --warmup 5 --runs "$runs" --export-json "$json" \
  -n "vorl capture" "$VORL capture --repo $scratch/repo-vorl --transcript $scratch/t.jsonl --commit HEAD" \
  -n "git script" "sh $scratch/peer.sh $scratch/repo-script HEAD" \
  -n "8 vorl captures at once" \
  "sh $scratch/eight.sh $VORL capture --repo $scratch/repo-vorl --transcript $scratch/t.jsonl --commit" \
  -n "8 git scripts at once" "sh $scratch/eight.sh sh $scratch/peer.sh $scratch/repo-script" >&2

echo
echo "medians (ms):"
jq -r '.results[] | "  \(.command): \((.median * 1000 * 100 | round) / 100)"' "$json"
jq -r '
  (.results | map({(.command): .median}) | add) as $m
  | "ratio vorl capture / git script:               \(($m["vorl capture"] / $m["git script"] * 1000 | round) / 1000)",
    "ratio 8 vorl captures / 8 git scripts at once: \(($m["8 vorl captures at once"] / $m["8 git scripts at once"] * 1000 | round) / 1000)"
' "$json"
echo "private refs left: $(git -C "$scratch/repo-vorl" for-each-ref --format='%(refname)' refs/notes/ | grep -vcx refs/notes/sessions || true)"
