#!/usr/bin/env bash
# The web viewer's detail page of two large commits, against `git show` of
# the same commit in the same hyperfine run: one that adds a CSV file of
# about 7 MB, and one whose diff is about 60 MB (three files of 20 MB
# added). The page shows a megabyte of the diff at most and says what it
# left out; git show writes the whole diff. Prints the median time to the
# whole page (and git's whole output) and the bytes each sends.
#
# Usage: bench/web_detail.sh
# Environment: VORL_BENCH_BUILD  build directory (default build-bench, Release)
#              VORL              the vorl binary to measure (default: built)
#              RUNS              hyperfine runs per command (default 20)
set -euo pipefail

runs=${RUNS:-20}
. "$(dirname "$0")/lib.sh"
if [ -n "${VORL:-}" ]; then
  vorl=$VORL
else
  bench_build
fi
bench_workdir web-detail-bench
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

repo=$work/repo
git init -q -b main "$repo"
python3 - "$repo" <<'PY'
import os, sys
repo = sys.argv[1]
# About 7 MB of CSV: 100,000 rows of 70 bytes.
with open(os.path.join(repo, "data.csv"), "w") as f:
    f.write("id,name,amount,comment\n")
    for i in range(100_000):
        f.write(f"{i:07d},name-{i % 977:04d},{(i * 7919) % 100000:6d},{'x' * 40} row {i:07d}\n")
PY
git -C "$repo" add data.csv
git -C "$repo" -c user.name=B -c user.email=b@example.com commit -q -m "Add a 7 MB CSV"
csv=$(git -C "$repo" rev-parse HEAD)
python3 - "$repo" <<'PY'
import os, sys
repo = sys.argv[1]
line = "".join(chr(33 + (i * 7) % 90) for i in range(100)) + "\n"
for n in range(3):
    with open(os.path.join(repo, f"big{n}.txt"), "w") as f:
        for i in range(20 * 1000 * 1000 // (len(line) + 9)):
            f.write(f"{i:08d} {line}")
PY
git -C "$repo" add big0.txt big1.txt big2.txt
git -C "$repo" -c user.name=B -c user.email=b@example.com commit -q -m "Add 60 MB of text"
big=$(git -C "$repo" rev-parse HEAD)

"$vorl" web --repo "$repo" --addr 127.0.0.1:0 >"$work/web.out" 2>&1 &
pid=$!
# The address it prints is the one bound, with its port.
for _ in $(seq 100); do grep -q '^serving' "$work/web.out" 2>/dev/null && break; sleep 0.05; done
base=$(sed -n 's/^serving sessions for .* at //p' "$work/web.out")
[ -n "$base" ] || { cat "$work/web.out" >&2; exit 1; }
curl -sf "$base/healthz" >/dev/null

echo "commit adding the CSV: $(git -C "$repo" show "$csv" | wc -c) bytes of git show"
echo "commit of the large diff: $(git -C "$repo" show "$big" | wc -c) bytes of git show"

hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" \
  -n "GET /commit/CSV (vorl web)" "curl -sf -o /dev/null $base/commit/$csv" \
  -n "git show CSV" "git -C $repo show $csv" \
  -n "GET /commit/BIG (vorl web)" "curl -sf -o /dev/null $base/commit/$big" \
  -n "git show BIG" "git -C $repo show $big" \
  >/dev/null

# The page as the HTTP client sees it, from request to last byte, and its
# size.
for which in "$csv" "$big"; do
  for ((i = 0; i < runs; i++)); do
    curl -sf -o /dev/null -w '%{time_total} %{size_download}\n' "$base/commit/$which"
  done >"$work/curl-$which.txt"
done
git -C "$repo" show "$csv" | wc -c >"$work/git-$csv.bytes"
git -C "$repo" show "$big" | wc -c >"$work/git-$big.bytes"

python3 - "$work" "$csv" "$big" <<'PY'
import json, statistics, sys
work, csv, big = sys.argv[1:]
med = {x["command"]: x["median"] * 1000 for x in json.load(open(f"{work}/h.json"))["results"]}
for label, sha, key in (("7 MB CSV", csv, "CSV"), ("60 MB diff", big, "BIG")):
    rows = [line.split() for line in open(f"{work}/curl-{sha}.txt")]
    inner = statistics.median(float(t) for t, _ in rows) * 1000
    page_bytes = int(rows[0][1])
    git_bytes = int(open(f"{work}/git-{sha}.bytes").read())
    page, git = med[f"GET /commit/{key} (vorl web)"], med[f"git show {key}"]
    print(f"{label}: page {page:7.1f} ms (hyperfine, curl included), {inner:7.1f} ms inside curl; "
          f"git show {git:7.1f} ms; page/git {page / git:.2f}")
    print(f"{label}: page {page_bytes:,} bytes sent; git show {git_bytes:,} bytes; ratio {page_bytes / git_bytes:.3f}")
PY
