#!/usr/bin/env bash
# Asking the history at scale, each figure beside a peer measured in the same
# run:
#   1. search: `vorl search WORD` (and --json) on 100,000 commits with 10,000
#      sessions, against `git log --notes=sessions -i -F --grep=WORD
#      --format=%H` (git walks the history and matches each commit's note as
#      part of its message) and `git grep -c -i -F WORD refs/notes/sessions`
#      (the floor: every note read, nothing decoded). Wanted: at most half of
#      the first, within 3x of the second.
#   2. why: `vorl why` of a 2,000-line file whose lines come from 500
#      commits, each with a session, against `git blame --porcelain` of it.
#   3. web: the round trip of GET /search?q=WORD on a kept connection against
#      `vorl search WORD` run as a process, taking turns.
# The history is the listing benchmark's (bench_history: one small change
# per commit, a note on every tenth), with the notes replaced by realistic
# sessions (bench/gen_sessions.py: a few sentences of prompt, kilobytes of
# reasoning, test output, four agents, some Greek, Cyrillic and Japanese;
# WORD in about one session in a hundred; bench_search_history in lib.sh).
# Generated repositories are kept in $build/bench-repos, so reruns start at
# once.
#
# Usage: bench/search_bench.sh [search|why|web|all]   (default all)
# Environment: VORL_BENCH_BUILD  Release build directory (default build-bench)
#              RUNS              runs per command (default 10)
#              WORD              the word searched for (default idempotent)
#              VORL              the vorl binary to measure (default: built)
set -euo pipefail

which=${1:-all}
runs=${RUNS:-10}
word=${WORD:-idempotent}
. "$(dirname "$0")/lib.sh"
if [ -n "${VORL:-}" ]; then
  vorl=$VORL
  build=${VORL_BENCH_BUILD:-$bench_root/build-bench}
else
  bench_build
fi
bench_workdir search-bench
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

medians() { jq -r '.results[] | "\(.command)\t\(.median * 1000)"' "$work/h.json"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
med() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$work/m.txt"; }

# why_history: a repository with a 2,000-line file whose lines come from 500
# commits (commit k gave the lines l with l % 500 == k, so every commit owns
# four lines scattered over the file), each commit with a session note.
why_history() {
  local dir=$build/bench-repos/why-2000-500
  if [ ! -f "$dir.done" ]; then
    rm -rf "$dir"
    mkdir -p "$build/bench-repos"
    git init -q -b main "$dir"
    python3 - <<'PY' | git -C "$dir" fast-import --quiet
import json
lines = [f"line {l} of the original file\n" for l in range(2000)]
out = []
t = 1700000000
for k in range(500):
    for l in range(2000):
        if l % 500 == k and k > 0:
            lines[l] = f"line {l} as commit {k} left it\n"
    body = "".join(lines).encode()
    msg = f"change {k}".encode()
    out.append(b"commit refs/heads/main\nmark :%d\n" % (k + 1))
    out.append(b"author Bench <bench@example.com> %d +0200\ncommitter Bench <bench@example.com> %d +0200\n" % (t + k, t + k))
    out.append(b"data %d\n%s\n" % (len(msg), msg))
    out.append(b"M 100644 inline file.txt\ndata %d\n%s\n" % (len(body), body))
out.append(b"commit refs/notes/sessions\ncommitter Bench <bench@example.com> %d +0200\ndata 5\nnotes\n" % (t + 600))
for k in range(500):
    note = json.dumps({"version": 1, "commit_sha": "", "message": f"change {k}",
                       "prompt": f"Change the lines of commit {k}\nso that they say so\nand a third line\nand a fourth",
                       "reasoning": "I will rewrite four lines. " * 40, "agent": "claude-code",
                       "author": "Bench <bench@example.com>",
                       "timestamp": "2024-05-01T10:00:00Z"}, indent=2).encode()
    out.append(b"N inline :%d\ndata %d\n%s\n" % (k + 1, len(note), note))
out.append(b"\n")
import sys
sys.stdout.buffer.write(b"".join(out))
PY
    git -C "$dir" reset -q --hard main
    git -C "$dir" gc -q
    touch "$dir.done"
  fi
  echo "$dir"
}

if [ "$which" = search ] || [ "$which" = web ] || [ "$which" = all ]; then
  repo=$(bench_search_history 100000 10 "$word")
  notes=$(git -C "$repo" notes --ref=refs/notes/sessions list | wc -l)
  found=$("$vorl" search --repo "$repo" --json "$word" | wc -l)
  echo "== search: 100000 commits, $notes notes, '$word' in $found sessions ($repo)"
fi

if [ "$which" = search ] || [ "$which" = all ]; then
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style none \
    -n "vorl search" "$vorl search --repo $repo $word" \
    -n "vorl search --json" "$vorl search --repo $repo --json $word" \
    -n "git log --grep" "git -C $repo log --notes=sessions -i -F --grep=$word --format=%H" \
    -n "git grep" "git -C $repo grep -c -i -F $word refs/notes/sessions" >/dev/null
  medians >"$work/m.txt"
  a=$(med "vorl search")
  j=$(med "vorl search --json")
  b=$(med "git log --grep")
  c=$(med "git grep")
  printf '  vorl search %8.1f ms   --json %8.1f ms   git log --grep %8.1f ms (ratio %s, at most 0.5 wanted)   git grep %8.1f ms (ratio %s, at most 3 wanted)\n' \
    "$a" "$j" "$b" "$(ratio "$a" "$b")" "$c" "$(ratio "$a" "$c")"
fi

if [ "$which" = why ] || [ "$which" = all ]; then
  repo=$(why_history)
  echo "== why: a 2,000-line file from 500 commits ($repo)"
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style none \
    -n "vorl why" "$vorl why --repo $repo file.txt" \
    -n "vorl why --json" "$vorl why --repo $repo --json file.txt" \
    -n "git blame --porcelain" "git -C $repo blame --porcelain file.txt" >/dev/null
  medians >"$work/m.txt"
  a=$(med "vorl why")
  j=$(med "vorl why --json")
  b=$(med "git blame --porcelain")
  printf '  vorl why %8.1f ms   --json %8.1f ms   git blame --porcelain %8.1f ms (ratio %s)\n' "$a" "$j" "$b" "$(ratio "$a" "$b")"
fi

if [ "$which" = web ] || [ "$which" = all ]; then
  repo=$(bench_search_history 100000 10 "$word")
  port=$(bench_free_port)
  "$vorl" web --repo "$repo" --addr "127.0.0.1:$port" >"$work/web.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.05; done
  # The page on a kept connection and the command as a process, in turns.
  python3 - "$port" "$repo" "$runs" "$word" "$vorl" >"$work/m.txt" <<'PY'
import http.client, os, statistics, sys, time
port, repo, runs, word, vorl = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=120)
peer = [vorl, "search", "--repo", repo, word]
null = os.open(os.devnull, os.O_WRONLY)
def page():
    start = time.perf_counter()
    conn.request("GET", "/search?q=" + word)
    resp = conn.getresponse()
    resp.read()
    if resp.status != 200:
        sys.exit(f"GET /search: status {resp.status}")
    return time.perf_counter() - start
def process():
    start = time.perf_counter()
    pid = os.posix_spawnp(peer[0], peer, dict(os.environ), file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status = os.waitpid(pid, 0)
    if status != 0:
        sys.exit("vorl search failed")
    return time.perf_counter() - start
times = {"GET /search": [], "vorl search": []}
for i in range(runs + 2):
    a, b = page(), process()
    if i >= 2:
        times["GET /search"].append(a)
        times["vorl search"].append(b)
for name, ts in times.items():
    print(f"{name}\t{statistics.median(ts) * 1000}")
PY
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  a=$(med "GET /search")
  b=$(med "vorl search")
  printf '  GET /search?q=%s %8.1f ms (round trip)   vorl search %8.1f ms (ratio %s)\n' "$word" "$a" "$b" "$(ratio "$a" "$b")"
fi
