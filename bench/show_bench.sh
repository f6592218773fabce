#!/usr/bin/env bash
# vorl show on a commit whose diff is tens of MB, against git show alone:
# time (hyperfine, side by side in one run) and peak resident memory
# (/usr/bin/time -f %M).
#
# Usage: bench/show_bench.sh [megabytes]
#   megabytes  size of the file the commit adds (default 40)
# Environment: VORL_BENCH_BUILD  Release build directory (default build-bench)
#              RUNS              hyperfine runs per command (default 10)
set -euo pipefail

mb=${1:-40}
runs=${RUNS:-10}
. "$(dirname "$0")/lib.sh"
bench_build
bench_workdir show-bench
trap 'rm -rf "$work"' EXIT
repo=$work/repo
git init -q -b main "$repo"
git -C "$repo" config user.name Bench
git -C "$repo" config user.email bench@example.com

# A text file of about $mb MB: 80-byte lines, each different.
lines=$((mb * 1024 * 1024 / 80))
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "%010d %068d\n", i, i * 7919 }' >"$work/big.txt"
size=$(stat -c %s "$work/big.txt")
{
  printf 'commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 7\nbig add\n'
  printf 'M 100644 inline big.txt\ndata %d\n' "$size"
  cat "$work/big.txt"
  printf '\n'
} | git -C "$repo" fast-import --quiet
git -C "$repo" reset -q --hard main
sha=$(git -C "$repo" rev-parse HEAD)
printf '{"version": 1, "commit_sha": "%s", "message": "big add", "prompt": "add a big file", "timestamp": "2024-05-01T09:30:00Z"}' "$sha" |
  git -C "$repo" notes --ref=refs/notes/sessions add -F - HEAD

bytes=$("$vorl" show --repo "$repo" | wc -c)
gbytes=$(git -C "$repo" show HEAD | wc -c)
echo "commit adds $((size / 1024 / 1024)) MB; git show prints $gbytes bytes, vorl show $bytes bytes"

# git writes faster to /dev/null than to a pipe, and vorl reads it through a
# pipe, so git is measured both ways.
printf 'git -C %q show HEAD | cat\n' "$repo" >"$work/piped.sh"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/h.json" --style basic --output=null \
  -n "vorl show" "$vorl show --repo $repo" \
  -n "git show" "git -C $repo show HEAD" \
  -n "git show | cat" "bash $work/piped.sh" >/dev/null

# Peak RSS of the whole process tree (GNU time folds waited-for children in),
# and of the vorl process alone (its VmHWM, sampled until it exits).
tree_rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
own_hwm() {
  "$@" >/dev/null &
  local pid=$! hwm=0 v
  while kill -0 "$pid" 2>/dev/null; do
    v=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$v" ] && hwm=$v
    sleep 0.002
  done
  wait "$pid"
  echo "$hwm"
}
vorl_tree=$(tree_rss "$vorl" show --repo "$repo")
vorl_own=$(own_hwm "$vorl" show --repo "$repo")
git_rss=$(tree_rss git -C "$repo" show HEAD)

jq -r --arg vt "$vorl_tree" --arg vo "$vorl_own" --arg gr "$git_rss" '
  def mb: tonumber / 1024 | round;
  .results as $r
  | ($r[0].median) as $v | ($r[1].median) as $g | ($r[2].median) as $p
  | "vorl show:        median \($v * 1000 | round) ms; peak RSS \($vo | mb) MB in vorl itself, \($vt | mb) MB with its git children",
    "git show:         median \($g * 1000 | round) ms; peak RSS \($gr | mb) MB",
    "git show | cat:   median \($p * 1000 | round) ms",
    "ratio vorl / git show: \($v / $g * 1000 | round / 1000); vorl / git show | cat: \($v / $p * 1000 | round / 1000)"' "$work/h.json"
