#!/usr/bin/env bash
# The web viewer's list page ("/", sessions only, which looks up the note of
# each of the 200 newest commits) against a shell loop of the per-commit
# lookups the page once made (one git log with the history format, then one
# git notes show per commit; the page now batches them), side by side in one hyperfine run, on a repository of 200 commits
# of which 50 carry a session note. Also measures "/?all=1" and a detail page.
#
# Usage: bench/web_list.sh
# Environment: VORL_BENCH_BUILD  build directory (default build-bench, Release)
#              VORL              the vorl binary to measure (default: built)
#              RUNS              hyperfine runs per command (default 30)
set -euo pipefail

commits=200
every=4
runs=${RUNS:-30}
. "$(dirname "$0")/lib.sh"
src=$bench_root
if [ -n "${VORL:-}" ]; then
  vorl=$VORL  # a binary named by the caller (another version, say)
else
  bench_build
fi
bench_workdir web-list-bench
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
repo=$work/repo
bench_history "$repo" "$commits" "$every"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
"$vorl" web --repo "$repo" --addr "127.0.0.1:$port" >"$work/web.out" 2>&1 &
pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.05; done

rows=$(curl -sf "http://127.0.0.1:$port/" | grep -c 'class="has-session"')
notes=$(git -C "$repo" notes --ref=refs/notes/sessions list | wc -l)
echo "repository: $commits commits, $notes notes; the list page shows $rows sessions"

loop="for sha in \$(git -C '$repo' log --format='%H%x1f%h%x1f%an <%ae>%x1f%aI%x1f%s%x1e' -n200 | cut -d\$'\\x1f' -f1); do git -C '$repo' notes --ref=refs/notes/sessions show \$sha >/dev/null 2>&1; done; true"
head=$(git -C "$repo" rev-parse HEAD)

hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/h.json" \
  -n 'GET /healthz (curl and HTTP cost alone)' "curl -sf -o /dev/null http://127.0.0.1:$port/healthz" \
  -n 'GET / (vorl web)' "curl -sf -o /dev/null http://127.0.0.1:$port/" \
  -n 'GET /?all=1 (vorl web)' "curl -sf -o /dev/null http://127.0.0.1:$port/?all=1" \
  -n 'shell loop: git log + 200 x git notes show' "bash -c \"$loop\"" \
  -n 'GET /commit/HEAD (vorl web)' "curl -sf -o /dev/null http://127.0.0.1:$port/commit/$head" \
  -n 'shell: git notes show + git show' "bash -c \"git -C '$repo' notes --ref=refs/notes/sessions show $head >/dev/null 2>&1; git -C '$repo' show $head >/dev/null\"" \
  >/dev/null

# The page's own latency, as the HTTP client sees it from request to last
# byte, without the client's process start that the hyperfine figures include.
for ((i = 0; i < runs; i++)); do
  curl -sf -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/"
done >"$work/curl.txt"

python3 - "$work/h.json" "$work/curl.txt" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"]
med = {x["command"]: x["median"] * 1000 for x in r}
for name, m in med.items():
    print(f"{name:48s} median {m:8.1f} ms")
inner = statistics.median(float(x) for x in open(sys.argv[2])) * 1000
print(f"{'GET / (time_total inside curl)':48s} median {inner:8.1f} ms")
page, loop = med["GET / (vorl web)"], med["shell loop: git log + 200 x git notes show"]
print(f"list page / shell loop: {page / loop:.2f} with curl's start-up, {inner / loop:.2f} without (at most 1.00 wanted)")
det, sh = med["GET /commit/HEAD (vorl web)"], med["shell: git notes show + git show"]
base = med["GET /healthz (curl and HTTP cost alone)"]
print(f"detail page / shell pair: {det / sh:.2f}, {(det - base) / sh:.2f} after taking off the health check's cost")
PY
