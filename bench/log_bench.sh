#!/usr/bin/env bash
# vorl log --all -n 200 against a shell loop of the per-commit lookups that
# listings once made (one git log, then one git notes show per listed
# commit; vorl now batches them), measured side by
# side in one hyperfine run, on a repository of a few thousand commits of
# which a few hundred carry a session note.
#
# Usage: bench/log_bench.sh [commits] [notes-every]
#   commits      commits in the generated history (default 3000)
#   notes-every  every N-th commit gets a note (default 10, so 300 notes)
# Environment: VORL_BENCH_BUILD  Release build directory (default build-bench)
#              RUNS              hyperfine runs per command (default 20)
set -euo pipefail

commits=${1:-3000}
every=${2:-10}
runs=${RUNS:-20}
limit=200
. "$(dirname "$0")/lib.sh"
bench_build
bench_workdir log-bench
trap 'rm -rf "$work"' EXIT
repo=$work/repo
bench_history "$repo" "$commits" "$every"

notes=$(git -C "$repo" notes --ref=refs/notes/sessions list | wc -l)
listed=$("$vorl" log --repo "$repo" --all -n $limit | wc -l)
echo "repository: $commits commits, $notes notes; vorl log --all -n $limit lists $listed commits"

# The peer: the per-commit git invocations from a shell, the history in vorl's own
# format, its first field cut out, then one note lookup per commit.
cat >"$work/loop.sh" <<LOOP
for sha in \$(git -C '$repo' log --format='%H%x1f%h%x1f%an <%ae>%x1f%aI%x1f%s%x1e' -n$limit | cut -d\$'\\x1f' -f1); do
  git -C '$repo' notes --ref=refs/notes/sessions show \$sha >/dev/null 2>&1
done
exit 0
LOOP

hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style basic \
  -n vorl "$vorl log --repo $repo --all -n $limit" \
  -n shell-loop "bash $work/loop.sh" >/dev/null

jq -r --argjson n "$listed" '
  .results as $r
  | ($r[0].median) as $v | ($r[1].median) as $s
  | "vorl log:   median \($v * 1000 | . * 10 | round / 10) ms (\($v / $n * 1e6 | round) us per listed commit)",
    "shell loop: median \($s * 1000 | . * 10 | round / 10) ms (\($s / $n * 1e6 | round) us per listed commit)",
    "ratio vorl/loop: \($v / $s * 1000 | round / 1000)"' "$work/h.json"
