#!/usr/bin/env bash
# `vorl mcp` at scale, each figure beside a peer measured in the same run:
#   1. search_sessions: the round trip of one call on a kept connection
#      against `vorl search` of the same query as a whole process, plain and
#      with --json (which, as the tool does, gives every match's offsets), on
#      the search benchmark's history (bench_search_history: 100,000 commits,
#      10,000 realistic sessions, WORD in about one in a hundred; kept in
#      $build/bench-repos). The call asks for up to 500 results, so that it
#      gives what the command prints.
#   2. show_session: 1,000 calls over one connection, one at a time and four
#      at once: calls per second and the server's peak resident memory,
#      against `vorl show --no-diff` of the same commits as processes
#      (hyperfine's median, as calls per second)
#   3. log_sessions (20 commits): the round trip against `vorl log` as a
#      process
# Parts 2 and 3 run on the listing benchmark's history of 100,000 commits
# with 10,000 short sessions (bench_history, kept in $build/bench-repos).
#
# Usage: bench/mcp_bench.sh [search|show|log|all]   (default all)
# Environment: VORL_BENCH_BUILD  Release build directory (default build-bench)
#              RUNS              hyperfine runs and round trips (default 30)
#              CALLS             show_session calls (default 1000)
#              WORD              the search text (default idempotent)
#              VORL              the vorl binary to measure (default: built)
set -euo pipefail

which=${1:-all}
runs=${RUNS:-30}
calls=${CALLS:-1000}
word=${WORD:-idempotent}
. "$(dirname "$0")/lib.sh"
if [ -n "${VORL:-}" ]; then
  vorl=$VORL
  build=${VORL_BENCH_BUILD:-$bench_root/build-bench}
else
  bench_build
fi
bench_workdir mcp-bench
trap 'rm -rf "$work"' EXIT
client="$bench_root/bench/mcp_client.py"

median_ms() { jq -r '.results[0].median * 1000' "$work/h.json"; }
medians() { jq -r '.results[] | "\(.command)\t\(.median * 1000)"' "$work/h.json"; }
med() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$work/m.txt"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# 1. search_sessions against vorl search.
if [ "$which" = search ] || [ "$which" = all ]; then
  repo=$(bench_search_history 100000 10 "$word")
  found=$("$vorl" search --repo "$repo" --json "$word" | wc -l)
  echo "== search_sessions on 100,000 commits with 10,000 sessions, '$word' in $found sessions ($repo)"
  args=$(jq -cn --arg w "$word" '{text: $w, limit: 500}')
  mcp=$(python3 "$client" "$vorl" "$repo" latency search_sessions "$args" "$runs")
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style none \
    -n "vorl search" "$vorl search --repo $repo $word" \
    -n "vorl search --json" "$vorl search --repo $repo --json $word" >/dev/null
  medians >"$work/m.txt"
  a=$(med "vorl search")
  j=$(med "vorl search --json")
  printf '  search_sessions %8.1f ms (round trip)   vorl search %8.1f ms (ratio %s)   --json %8.1f ms (ratio %s)\n' \
    "$mcp" "$a" "$(ratio "$mcp" "$a")" "$j" "$(ratio "$mcp" "$j")"
fi
if [ "$which" = search ]; then exit 0; fi

repo=$build/bench-repos/history-100000-10
if [ ! -f "$repo.done" ]; then
  rm -rf "$repo"
  mkdir -p "$build/bench-repos"
  echo "generating 100,000 commits with 10,000 sessions in $repo" >&2
  bench_history "$repo" 100000 10 >&2
  git -C "$repo" gc -q
  touch "$repo.done"
fi
echo "== vorl mcp on 100,000 commits with 10,000 sessions ($repo)"

# 2. show_session, 1,000 calls over one connection: the noted commits in turn.
if [ "$which" = show ] || [ "$which" = all ]; then
  for ((i = 0; i < 1000; i++)); do printf '{"commit": "HEAD~%d", "diff": "stat"}\n' $((i * 10)); done >"$work/show.args"
  read -r seq_rate seq_peak seq_err < <(python3 "$client" "$vorl" "$repo" throughput show_session "$work/show.args" "$calls" 1)
  read -r par_rate par_peak par_err < <(python3 "$client" "$vorl" "$repo" throughput show_session "$work/show.args" "$calls" 4)
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style none \
    "$vorl show --repo $repo --no-diff HEAD~500" >/dev/null
  show_ms=$(median_ms)
  show_rate=$(awk -v m="$show_ms" 'BEGIN { printf "%.1f", 1000 / m }')
  printf 'show_session x%d, one at a time: %s calls/s, server peak %s KiB (%s errors)\n' "$calls" "$seq_rate" "$seq_peak" "$seq_err"
  printf 'show_session x%d, four at once:  %s calls/s, server peak %s KiB (%s errors)\n' "$calls" "$par_rate" "$par_peak" "$par_err"
  printf 'vorl show --no-diff as a process: %.2f ms = %s calls/s; ratio (one at a time) %s\n' \
    "$show_ms" "$show_rate" "$(ratio "$seq_rate" "$show_rate")"
fi

# 3. log_sessions against vorl log.
if [ "$which" = log ] || [ "$which" = all ]; then
  mcp=$(python3 "$client" "$vorl" "$repo" latency log_sessions '{"limit": 20}' "$runs")
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style none \
    "$vorl log --repo $repo -n 200" >/dev/null
  proc=$(median_ms)
  printf 'log_sessions (20): %.2f ms round trip; vorl log -n 200: %.2f ms; ratio %s\n' "$mcp" "$proc" "$(ratio "$proc" "$mcp")"
fi
