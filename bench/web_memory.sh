#!/usr/bin/env bash
# The web viewer's memory under large pages: a commit whose diff is SIZE_MB
# megabytes, its detail page requested by 1, 4 and 32 clients at once. For
# each round prints the page size, vorl's peak resident memory during the
# round and its resident memory one second after, the peak per page as a
# multiple of the page size, and the slowest /healthz answer seen meanwhile.
# The peer, measured in the same run, is `git show` of the same commit
# (its peak resident memory), which the detail page must run anyway.
#
# Usage: bench/web_memory.sh
# Environment: VORL_BENCH_BUILD  build directory (default build-bench, Release)
#              VORL              the vorl binary to measure (default: built)
#              SIZE_MB           size of the big diff in MB (default 60)
#              ROUNDS            concurrency levels (default "1 4 32")
set -euo pipefail

size_mb=${SIZE_MB:-60}
rounds=${ROUNDS:-1 4 32}
. "$(dirname "$0")/lib.sh"
if [ -n "${VORL:-}" ]; then
  vorl=$VORL  # a binary named by the caller (another version, say)
else
  bench_build
fi
bench_workdir web-memory-bench
vpid=
cleanup() {
  [ -n "$vpid" ] && { kill "$vpid" 2>/dev/null || true; wait "$vpid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

repo=$work/repo
bench_big_commit "$repo" "$size_mb" "<&> "

port=$(bench_free_port)
"$vorl" web --repo "$repo" --addr "127.0.0.1:$port" >"$work/web.out" 2>&1 &
vpid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/healthz" && break; sleep 0.05; done

rss() { awk '/^VmRSS/ {print $2}' "/proc/$vpid/status"; }
hwm() { awk '/^VmHWM/ {print $2}' "/proc/$vpid/status"; }
page=$(curl -sf "http://127.0.0.1:$port/commit/$sha" | wc -c)
git_peak=$( { /usr/bin/time -f '%M' git -C "$repo" show "$sha" >/dev/null; } 2>&1 | tail -1)
awk -v p="$page" -v g="$git_peak" 'BEGIN { printf "page %d bytes (%.1f MB); git show peak %.0f MB\n", p, p / 1048576, g / 1024 }'
printf '%-8s %12s %12s %14s %16s %10s\n' clients "peak MB" "after MB" "peak/page" "worst healthz s" "all 200"
for n in $rounds; do
  echo 5 >"/proc/$vpid/clear_refs"  # restart the peak count
  base=$(rss)
  : >"$work/codes"
  pids=()
  for ((i = 0; i < n; i++)); do
    curl -s -o /dev/null -w '%{http_code}\n' --max-time 600 "http://127.0.0.1:$port/commit/$sha" >>"$work/codes" &
    pids+=($!)
  done
  worst=0
  running() { local p; for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done; return 1; }
  while running; do
    t=$(curl -s -o /dev/null -w '%{time_total}' --max-time 30 "http://127.0.0.1:$port/healthz")
    worst=$(python3 -c "print(max($worst, $t))")
    sleep 0.2
  done
  wait "${pids[@]}" || true
  sleep 1
  peak=$(hwm)
  after=$(rss)
  ok=$(grep -c '^200$' "$work/codes" || true)
  awk -v n="$n" -v peak="$peak" -v after="$after" -v base="$base" -v page="$page" -v worst="$worst" -v ok="$ok/$n" \
    'BEGIN { printf "%-8s %12.0f %12.0f %14.2f %16.3f %10s\n", n, peak / 1024, after / 1024, (peak - base) * 1024 / n / page, worst, ok }'
done
