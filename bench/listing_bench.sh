#!/usr/bin/env bash
# Listings at scale: `vorl log` and the list page on generated histories of
# 5,000 commits with 500 sessions and 100,000 commits with 10,000 sessions
# (one small change per commit, a note on every tenth), each figure measured
# side by side with git doing the same walk in the same run:
#   1. vorl log -n 0 --all    against git log --notes --format='%h %ad %s%n%N'
#   2. vorl log (20 commits)  against the per-commit lookups it replaced
#                             (git log, then one git notes show per commit)
#                             and against git log -n 20
#   3. GET / and /?all=1      against git log -n 200 --notes (latency), then
#                             wrk with 8 connections (requests per second).
#                             The latency is the HTTP round trip, timed by one
#                             client that keeps its connection and takes turns
#                             with the peer run as a process; beside it, the
#                             older figure of a whole curl process per request
#                             and, as that figure's floor, curl asking for
#                             /healthz (the cost of starting the client)
#   4. git runs per command and per page load, and under 32 concurrent loads,
#      counted by a git wrapper first on PATH
#   5. (bignote) GET / on a repository whose one note holds a BIG_MB megabyte
#      prompt: latency and the server's peak resident memory, against
#      `git notes show` of that note (time and peak memory)
# The generated repositories are kept in $build/bench-repos, so reruns start
# at once.
#
# Usage: bench/listing_bench.sh [small|large|bignote|all]   (default all)
# Environment: VORL_BENCH_BUILD  Release build directory (default build-bench)
#              RUNS              hyperfine runs per command (default 15)
#              DURATION          seconds per wrk run (default 20)
#              BIG_MB            size of the big note in MB (default 100)
#              VORL              the vorl binary to measure (default: built)
#              VORL_OTHER        a second vorl binary (another version, say) whose
#                                list page is timed in the same rounds
set -euo pipefail

which=${1:-all}
runs=${RUNS:-15}
duration=${DURATION:-20}
. "$(dirname "$0")/lib.sh"
if [ -n "${VORL:-}" ]; then
  # A binary named by the caller (another version, say); the histories are
  # still kept in the build directory.
  vorl=$VORL
  build=${VORL_BENCH_BUILD:-$bench_root/build-bench}
else
  bench_build
fi
bench_workdir listing-bench
pid=
other_pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$other_pid" ]; then kill "$other_pid" 2>/dev/null || true; wait "$other_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# cached_history commits every: the path of a generated history, made once.
cached_history() {
  local dir=$build/bench-repos/history-$1-$2
  if [ ! -f "$dir.done" ]; then
    rm -rf "$dir"
    mkdir -p "$build/bench-repos"
    bench_history "$dir" "$1" "$2" >&2
    git -C "$dir" gc -q
    touch "$dir.done"
  fi
  echo "$dir"
}


# median name...: prints "name median-ms" for each hyperfine result.
medians() { jq -r '.results[] | "\(.command)\t\(.median * 1000)"' "$work/h.json"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
med() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$work/m.txt"; }

# round_trips port repo [other-port]: "name<TAB>median-ms" for GET /,
# GET /?all=1 and the peer (and the other server's two pages, named
# "other ..."), in $runs rounds that each time all of them in turn after two
# rounds of warm-up. A page's time is its HTTP round trip on a connection
# kept open; the peer's is a whole process, started and waited for without a
# shell.
round_trips() {
  python3 - "$1" "$2" "$runs" "${3:-}" <<'PY'
import http.client, os, statistics, sys, time
port, repo, runs, other = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=60)
conns = {"": conn}
if other:
    conns["other "] = http.client.HTTPConnection("127.0.0.1", int(other), timeout=60)
peer = ["git", "-C", repo, "log", "-n", "200", "--notes=refs/notes/sessions", "--format=%h %ad %s%n%N"]
null = os.open(os.devnull, os.O_WRONLY)
def page(target, conn=conn):
    start = time.perf_counter()
    conn.request("GET", target)
    resp = conn.getresponse()
    resp.read()
    if resp.status != 200:
        sys.exit(f"GET {target}: status {resp.status}")
    return time.perf_counter() - start
def process():
    start = time.perf_counter()
    pid = os.posix_spawnp(peer[0], peer, dict(os.environ), file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status = os.waitpid(pid, 0)
    if status != 0:
        sys.exit("git log failed")
    return time.perf_counter() - start
times = {}
for i in range(runs + 2):
    got = {}
    for prefix, c in conns.items():
        got[prefix + "GET /"] = page("/", c)
        got[prefix + "GET /?all=1"] = page("/?all=1", c)
    got["git log -n 200 --notes"] = process()
    if i >= 2:
        for name, t in got.items():
            times.setdefault(name, []).append(t)
for name, ts in times.items():
    print(f"{name}\t{statistics.median(ts) * 1000}")
PY
}

# A git that counts its runs.
mkdir -p "$work/count"
real_git=$(command -v git)
printf '#!/bin/sh\nprintf x >>%s/count/n\nexec %s "$@"\n' "$work" "$real_git" >"$work/count/git"
chmod +x "$work/count/git"
count_runs() {
  rm -f "$work/count/n"
  PATH="$work/count:$PATH" "$@" >/dev/null 2>&1 || true
  [ -f "$work/count/n" ] && wc -c <"$work/count/n" | tr -d ' ' || echo 0
}

sizes=()
case $which in
small) sizes=("5000 10") ;;
large) sizes=("100000 10") ;;
bignote) ;;
*) sizes=("5000 10" "100000 10") ;;
esac

for size in ${sizes[@]+"${sizes[@]}"}; do
  read -r commits every <<<"$size"
  repo=$(cached_history "$commits" "$every")
  notes=$(git -C "$repo" notes --ref=refs/notes/sessions list | wc -l)
  echo "== $commits commits, $notes notes ($repo)"

  # 1. The whole history.
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style none \
    -n "vorl log -n 0 --all" "$vorl log --repo $repo -n 0 --all" \
    -n "git log --notes" "git -C $repo log --notes=refs/notes/sessions --format=%h\ %ad\ %s%n%N" >/dev/null
  medians >"$work/m.txt"
  a=$(med "vorl log -n 0 --all")
  b=$(med "git log --notes")
  printf '  vorl log -n 0 --all %8.1f ms   git log --notes %8.1f ms   ratio %s (at most 1.5 wanted)\n' \
    "$a" "$b" "$(ratio "$a" "$b")"

  # 2. The default listing, against the per-commit lookups it replaced.
  cat >"$work/per-commit.sh" <<LOOP
for sha in \$(git -C '$repo' log --format='%H%x1f%h%x1f%an <%ae>%x1f%aI%x1f%s%x1e' -n20 | cut -d\$'\\x1f' -f1); do
  git -C '$repo' notes --ref=refs/notes/sessions show \$sha >/dev/null 2>&1
done
exit 0
LOOP
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style none \
    -n "vorl log" "$vorl log --repo $repo" \
    -n "per-commit" "bash $work/per-commit.sh" \
    -n "git log -n 20" "git -C $repo log -n 20 --format=%h\ %ad\ %s" >/dev/null
  medians >"$work/m.txt"
  a=$(med "vorl log")
  b=$(med "per-commit")
  c=$(med "git log -n 20")
  printf '  vorl log (20)       %8.1f ms   per-commit path %8.1f ms (ratio %s)   git log -n 20 %8.1f ms (ratio %s)\n' \
    "$a" "$b" "$(ratio "$a" "$b")" "$c" "$(ratio "$a" "$c")"

  # 3. The list page.
  port=$(bench_free_port)
  "$vorl" web --repo "$repo" --addr "127.0.0.1:$port" >"$work/web.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.05; done
  other_port=
  if [ -n "${VORL_OTHER:-}" ]; then
    other_port=$(bench_free_port)
    "$VORL_OTHER" web --repo "$repo" --addr "127.0.0.1:$other_port" >"$work/other.out" 2>&1 &
    other_pid=$!
    for _ in $(seq 100); do curl -sf "http://127.0.0.1:$other_port/healthz" >/dev/null && break; sleep 0.05; done
  fi
  round_trips "$port" "$repo" "$other_port" >"$work/m.txt"
  a=$(med "GET /")
  b=$(med "GET /?all=1")
  c=$(med "git log -n 200 --notes")
  printf '  GET /               %8.1f ms   GET /?all=1 %8.1f ms   git log -n 200 --notes %8.1f ms   ratios %s and %s (at most 2 wanted; round trip)\n' \
    "$a" "$b" "$c" "$(ratio "$a" "$c")" "$(ratio "$b" "$c")"
  if [ -n "$other_port" ]; then
    d=$(med "other GET /")
    e=$(med "other GET /?all=1")
    printf '  VORL_OTHER: GET /   %8.1f ms   GET /?all=1 %8.1f ms   ratios %s and %s (same rounds)\n' \
      "$d" "$e" "$(ratio "$d" "$c")" "$(ratio "$e" "$c")"
    kill "$other_pid"
    wait "$other_pid" 2>/dev/null || true
    other_pid=
  fi
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style none \
    -n "GET /" "curl -sf -o /dev/null http://127.0.0.1:$port/" \
    -n "GET /?all=1" "curl -sf -o /dev/null http://127.0.0.1:$port/?all=1" \
    -n "GET /healthz" "curl -sf -o /dev/null http://127.0.0.1:$port/healthz" \
    -n "git log -n 200 --notes" "git -C $repo log -n 200 --notes=refs/notes/sessions --format=%h\ %ad\ %s%n%N" \
    >/dev/null
  medians >"$work/m.txt"
  a=$(med "GET /")
  b=$(med "GET /?all=1")
  c=$(med "git log -n 200 --notes")
  printf '  curl process /      %8.1f ms   /?all=1     %8.1f ms   git log -n 200 --notes %8.1f ms   ratios %s and %s (curl /healthz %.1f ms)\n' \
    "$a" "$b" "$c" "$(ratio "$a" "$c")" "$(ratio "$b" "$c")" "$(med "GET /healthz")"
  for target in / "/?all=1"; do
    rps=$(wrk -t2 -c8 -d"${duration}s" "http://127.0.0.1:$port$target" | awk '/Requests\/sec/ { print $2 }')
    printf '  wrk -c8 %-11s %8s requests/s\n' "$target" "$rps"
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=

  # 4. git runs.
  printf '  git runs: vorl log %s, vorl log -n 0 --all %s' \
    "$(count_runs "$vorl" log --repo "$repo")" "$(count_runs "$vorl" log --repo "$repo" -n 0 --all)"
  port=$(bench_free_port)
  PATH="$work/count:$PATH" "$vorl" web --repo "$repo" --addr "127.0.0.1:$port" >"$work/web.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.05; done
  rm -f "$work/count/n"
  curl -sf -o /dev/null "http://127.0.0.1:$port/"
  one=$(wc -c <"$work/count/n" | tr -d ' ')
  rm -f "$work/count/n"
  loads=()
  for _ in $(seq 32); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/" &
    loads+=($!)
  done
  wait "${loads[@]}"
  many=$(wc -c <"$work/count/n" | tr -d ' ')
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  printf ', one load of / %s, 32 concurrent loads of / %s\n' "$one" "$many"
done

if [ "$which" = bignote ] || [ "$which" = all ]; then
  big_mb=${BIG_MB:-100}
  repo=$work/bignote
  git init -q -b main "$repo"
  git -C "$repo" -c user.name=B -c user.email=b@example.com commit -q --allow-empty -m one
  python3 - "$big_mb" <<'PY' | git -C "$repo" -c user.name=B -c user.email=b@example.com notes --ref=refs/notes/sessions add -F - HEAD
import sys
mb = int(sys.argv[1])
sys.stdout.write('{"version": 1, "commit_sha": "", "message": "one", "prompt": "')
line = "why " * 255 + "end\\n"
for _ in range(mb * 1024 * 1024 // len(line)):
    sys.stdout.write(line)
sys.stdout.write('", "author": "B", "timestamp": "2024-05-01T10:00:00Z"}')
PY
  echo "== one note of $big_mb MB"
  port=$(bench_free_port)
  "$vorl" web --repo "$repo" --addr "127.0.0.1:$port" >"$work/web.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.05; done
  echo 5 >"/proc/$pid/clear_refs"  # restart the peak count
  hyperfine -N --warmup 1 --runs 5 --export-json "$work/h.json" --style none \
    -n "GET /" "curl -sf -o /dev/null http://127.0.0.1:$port/" \
    -n "git notes show" "git -C $repo notes --ref=refs/notes/sessions show HEAD" >/dev/null
  peak=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  medians >"$work/m.txt"
  a=$(med "GET /")
  b=$(med "git notes show")
  git_peak=$( { /usr/bin/time -f '%M' git -C "$repo" notes --ref=refs/notes/sessions show HEAD >/dev/null; } 2>&1 | tail -1)
  printf '  GET /               %8.1f ms   git notes show %8.1f ms (ratio %s)\n' "$a" "$b" "$(ratio "$a" "$b")"
  printf '  peak resident memory: vorl web %.1f MB   git notes show %.1f MB\n' "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$git_peak" 'BEGIN { print k / 1024 }')"
fi
