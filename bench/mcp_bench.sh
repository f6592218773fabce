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
#   4. the size of each tool's answer at its largest, against the 1 MiB that
#      clients take in one line: search_sessions with limit 500 and
#      log_sessions with limit 500 on the search history, why_lines of a whole
#      file of 3,000 lines whose every line comes from its own commit with a
#      session, show_session of a commit whose session holds 5.4 MB of test
#      output and 1.7 MB of reasoning (stat and full diff)
# Parts 2 and 3 run on the listing benchmark's history of 100,000 commits
# with 10,000 short sessions (bench_history, kept in $build/bench-repos).
#
# Usage: bench/mcp_bench.sh [search|show|log|sizes|all]   (default all)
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

# 4. The size of each tool's answer, in bytes: the line, its text, its
# structured result.
if [ "$which" = sizes ] || [ "$which" = all ]; then
  repo=$(bench_search_history 100000 10 "$word")
  # A history of its own on top of a copy: a file of 3,000 lines, each from
  # a commit of its own with a session, and one commit with a huge session.
  big=$work/sizes
  git clone -q --no-hardlinks "$repo" "$big"
  git -C "$big" fetch -q origin refs/notes/sessions:refs/notes/sessions
  python3 - "$big" <<'PY'
import json, subprocess, sys
repo = sys.argv[1]
lines = []
out = []
t = 1800000000
mark = 0
for i in range(3000):
    lines.append(f"line {i} of the file")
    content = "\n".join(lines) + "\n"
    mark += 1
    out.append(f"commit refs/heads/main\nmark :{mark}\n")
    out.append(f"author Bench <bench@example.com> {t + i} +0000\ncommitter Bench <bench@example.com> {t + i} +0000\n")
    msg = f"line {i}"
    out.append(f"data {len(msg)}\n{msg}\n")
    if i == 0:
        out.append("from refs/heads/main^0\n")
    out.append(f"M 100644 inline why.txt\ndata {len(content.encode())}\n{content}\n")
notes = ["commit refs/notes/sessions\ncommitter Bench <bench@example.com> 1800010000 +0000\ndata 5\nnotes\nfrom refs/notes/sessions^0\n"]
prompt = "Change line {} so that the retry loop stops after the third attempt and logs why.\n" * 40
for m in range(1, mark + 1):
    note = json.dumps({"version": 1, "commit_sha": "", "message": f"line {m - 1}", "prompt": prompt.format(*[m] * 40),
                       "agent": "claude-code", "author": "Bench", "timestamp": "2026-01-01T10:00:00Z"})
    notes.append(f"N inline :{m}\ndata {len(note.encode())}\n{note}\n")
huge = json.dumps({"version": 1, "commit_sha": "", "message": "big", "prompt": "make it big",
                   "reasoning": "because " * 220000, "test_output": "".join(f"ok {i} test passed\n" for i in range(300000)),
                   "agent": "claude-code", "author": "Bench", "timestamp": "2026-01-02T10:00:00Z"})
notes.append(f"N inline :{mark}\ndata {len(huge.encode())}\n{huge}\n")
data = "".join(out) + "".join(notes) + "\n"
subprocess.run(["git", "-C", repo, "fast-import", "--quiet", "--force"], input=data.encode(), check=True)
subprocess.run(["git", "-C", repo, "reset", "-q", "--hard", "main"], check=True)
PY
  echo "== answer sizes in bytes (line / text / structured; clients take 1048576 in one line)"
  for spec in \
    "search_sessions|{\"text\": \"$word\", \"limit\": 500}" \
    "search_sessions|{\"text\": \"retry\", \"limit\": 500}" \
    "log_sessions|{\"limit\": 500}" \
    'why_lines|{"path": "why.txt"}' \
    'show_session|{"commit": "HEAD"}' \
    'show_session|{"commit": "HEAD", "diff": "full"}' \
    'show_session|{"commit": "HEAD", "field": "test_output", "offset": 65536, "max_bytes": 131072}'; do
    tool=${spec%%|*}
    args=${spec#*|}
    read -r line text structured < <(python3 "$client" "$vorl" "$big" size "$tool" "$args")
    printf '  %-16s %-80s %8s %8s %8s\n' "$tool" "$args" "$line" "$text" "$structured"
  done
fi
if [ "$which" = sizes ]; then exit 0; fi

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
