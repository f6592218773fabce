#!/usr/bin/env bash
# The viewer's list and statistics pages at scale, on the search benchmark's
# history (bench_search_history: 100,000 commits, a realistic session note on
# every tenth, so 10,000 sessions of four agents), each beside its peer in
# the same hyperfine run:
#   - GET / (the 200 newest commits with their sessions' agents and prompts)
#     and GET /?after=SHA (a page of older commits, its cursor the last
#     commit of the first page) against `git log -n 200 --notes`: wanted at
#     most 1.0;
#   - GET /stats (the whole branch: every commit's date and whether it has a
#     note, every session's agent, author and time) and GET /stats?all=1
#     against `git log --notes --format=%H%x00%an%x00%ad` over the whole
#     history.
# Every figure includes curl's start; GET /healthz gives that cost alone.
#
# Usage: bench/web_stats.sh
# Environment: VORL_BENCH_BUILD  Release build directory (default build-bench)
#              VORL              the vorl binary to measure (default: built)
#              RUNS              hyperfine runs per command (default 10)
set -euo pipefail

runs=${RUNS:-10}
. "$(dirname "$0")/lib.sh"
if [ -n "${VORL:-}" ]; then
  vorl=$VORL
  build=${VORL_BENCH_BUILD:-$bench_root/build-bench}
else
  bench_build
fi
bench_workdir web-stats-bench
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
repo=$(bench_search_history 100000 10 idempotent)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
"$vorl" web --repo "$repo" --addr "127.0.0.1:$port" >"$work/web.out" 2>&1 &
pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.05; done

url=http://127.0.0.1:$port
curl -sf "$url/" >"$work/list.html"
rows=$(grep -c 'class="has-session"' "$work/list.html")
after=$(grep -o 'after=[0-9a-f]*' "$work/list.html" | head -1)
notes=$(git -C "$repo" notes --ref=refs/notes/sessions list | wc -l)
commits=$(git -C "$repo" rev-list --count HEAD)
echo "repository: $commits commits, $notes notes; the list page shows $rows sessions, its older page is /?$after"
curl -sf "$url/stats" | grep -o '<p class="count">[^<]*' | sed 's/.*>/stats page: /'

hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" --style basic \
  -n 'GET /healthz' "curl -sf -o /dev/null $url/healthz" \
  -n 'GET /' "curl -sf -o /dev/null $url/" \
  -n 'GET /?after=' "curl -sf -o /dev/null $url/?$after" \
  -n 'git log -n 200 --notes' "git -C $repo log -n 200 --notes=sessions" \
  -n 'GET /stats' "curl -sf -o /dev/null $url/stats" \
  -n 'GET /stats?all=1' "curl -sf -o /dev/null $url/stats?all=1" \
  -n 'git log --notes --format (whole history)' "git -C $repo log --notes=sessions --format=%H%x00%an%x00%ad" \
  >/dev/null

python3 - "$work/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
med = {x["command"]: x["median"] * 1000 for x in r}
for name, m in med.items():
    print(f"{name:44s} median {m:8.1f} ms")
log200 = med["git log -n 200 --notes"]
whole = med["git log --notes --format (whole history)"]
for page in ("GET /", "GET /?after="):
    print(f"{page:14s} / git log -n 200 --notes: {med[page] / log200:.2f} (at most 1.00 wanted)")
for page in ("GET /stats", "GET /stats?all=1"):
    print(f"{page:16s} / git log --notes --format over the history: {med[page] / whole:.2f}")
PY
