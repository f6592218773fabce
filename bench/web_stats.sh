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
#              VORL_OTHER        a second vorl binary whose list page is timed in
#                                the same turns (another version, say)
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
other_pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$other_pid" ]; then kill "$other_pid" 2>/dev/null || true; wait "$other_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
repo=$(bench_search_history 100000 10 idempotent)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
"$vorl" web --repo "$repo" --addr "127.0.0.1:$port" >"$work/web.out" 2>&1 &
pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.05; done

other_port=0
if [ -n "${VORL_OTHER:-}" ]; then
  other_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  "$VORL_OTHER" web --repo "$repo" --addr "127.0.0.1:$other_port" >"$work/web-other.out" 2>&1 &
  other_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$other_port/healthz" >/dev/null && break; sleep 0.05; done
fi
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
print("hyperfine, a curl process per request:")
for name, m in med.items():
    print(f"  {name:44s} median {m:8.1f} ms")
log200 = med["git log -n 200 --notes"]
whole = med["git log --notes --format (whole history)"]
base = med["GET /healthz"]
for page in ("GET /", "GET /?after="):
    print(f"  {page:14s} / git log -n 200 --notes: {med[page] / log200:.2f}, "
          f"{(med[page] - base) / log200:.2f} after taking off the health check's cost")
for page in ("GET /stats", "GET /stats?all=1"):
    print(f"  {page:16s} / git log --notes --format over the history: {med[page] / whole:.2f}")
PY

# The same pages' round trip on one kept connection, taking turns with the
# git peers, so that a busy machine slows both alike.
python3 - "$port" "$repo" "$runs" "$after" "$other_port" <<'PY'
import http.client, statistics, subprocess, sys, time
port, repo, runs, after, other = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
conn = http.client.HTTPConnection("127.0.0.1", port)
other_conn = http.client.HTTPConnection("127.0.0.1", other) if other else None
def page(path, c=None):
    c = c or conn
    t = time.perf_counter()
    c.request("GET", path)
    r = c.getresponse()
    r.read()
    assert r.status == 200, (path, r.status)
    return (time.perf_counter() - t) * 1000
def git(*args):
    t = time.perf_counter()
    subprocess.run(["git", "-C", repo, *args], stdout=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - t) * 1000
peers = {
    "list": ("git log -n 200 --notes", ["log", "-n", "200", "--notes=sessions"], ["/", "/?" + after]),
    "stats": ("git log --notes --format (whole history)", ["log", "--notes=sessions", "--format=%H%x00%an%x00%ad"],
              ["/stats", "/stats?all=1"]),
}
print("kept connection, taking turns with git:")
for name, (label, args, paths) in peers.items():
    times = {p: [] for p in paths}
    times[label] = []
    if other_conn and name == "list":
        times["GET / (VORL_OTHER)"] = []
    for _ in range(runs):
        for p in paths:
            times[p].append(page(p))
        times[label].append(git(*args))
        if "GET / (VORL_OTHER)" in times:
            times["GET / (VORL_OTHER)"].append(page("/", other_conn))
    peer = statistics.median(times[label])
    print(f"  {label:44s} median {peer:8.1f} ms")
    for p in [*paths, *(["GET / (VORL_OTHER)"] if "GET / (VORL_OTHER)" in times else [])]:
        m = statistics.median(times[p])
        name = p if p.startswith("GET") else f"GET {p[:40]}"
        print(f"  {name:44s} median {m:8.1f} ms, ratio {m / peer:.2f}")
PY
