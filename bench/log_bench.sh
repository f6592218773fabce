#!/usr/bin/env bash
# Two listings, each measured side by side with its peer in one hyperfine run:
#   1. vorl log --all -n 200 against a shell loop of the per-commit lookups
#      that listings once made (one git log, then one git notes show per
#      listed commit; vorl now batches them), on a repository of a few
#      thousand commits of which a few hundred carry a session note;
#   2. the default vorl log, which walks back until it has found 20 commits
#      with a session, on a history of SPARSE_COMMITS commits (default
#      100,000) whose 20 sessions are spread evenly over it (so it walks the
#      whole history), against git log --notes --format=%H -n SPARSE_COMMITS.
#
# Usage: bench/log_bench.sh [commits] [notes-every]
#   commits      commits in the generated history of part 1 (default 3000)
#   notes-every  every N-th commit gets a note (default 10, so 300 notes)
# Environment: VORL_BENCH_BUILD  Release build directory (default build-bench)
#              VORL              the vorl binary to measure (default: built)
#              RUNS              hyperfine runs per command (default 20)
#              SPARSE_COMMITS    commits of part 2's history (default 100000)
set -euo pipefail

commits=${1:-3000}
every=${2:-10}
runs=${RUNS:-20}
sparse=${SPARSE_COMMITS:-100000}
limit=200
. "$(dirname "$0")/lib.sh"
bench_vorl
vorl=$VORL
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

# Part 2: 20 sessions spread over the whole history.
sparse_repo=$work/sparse
bench_history "$sparse_repo" "$sparse" $((sparse / 20)) >/dev/null
git -C "$sparse_repo" gc -q
shown=$("$vorl" log --repo "$sparse_repo" | wc -l)
echo "repository: $sparse commits, 20 notes spread over them; vorl log shows $shown commits"
hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/s.json" --style basic \
  -n vorl "$vorl log --repo $sparse_repo" \
  -n git "git -C $sparse_repo log --notes=sessions --format=%H -n $sparse" >/dev/null
jq -r '
  .results as $r
  | ($r[0].median) as $v | ($r[1].median) as $g
  | "vorl log (20 sessions over the history): median \($v * 1000 | . * 10 | round / 10) ms",
    "git log --notes --format=%H -n N:         median \($g * 1000 | . * 10 | round / 10) ms",
    "ratio vorl/git: \($v / $g * 1000 | round / 1000)"' "$work/s.json"
