#!/usr/bin/env bash
# `vorl sync` at scale, against the plain-git recipe of the same work in the
# same run. A history of 100,000 commits lives in a bare remote; two clones
# each hold 10,000 sessions, 1,000 commits carrying a note on both sides (on
# half of those, the same agent session in an older and a newer version).
# The remote holds the second clone's notes; the first clone shares its own:
#   vorl:      vorl sync
#   plain git: git fetch origin +refs/notes/sessions:refs/notes-remote/sessions
#              git notes --ref=sessions merge -s union refs/notes-remote/sessions
#              git push origin refs/notes/sessions
# Before every run the remote and the first clone are made again from copies
# of how they were, objects and all: a push leaves behind on the remote the
# objects it sent (with a pack, and in time git's automatic gc), so
# repositories that only had their refs put back would grow run by run and
# make the later runs, all of one command as hyperfine orders them, slower
# than the earlier ones. Afterwards the sessions of one merged commit are
# counted on each side: git's union keeps both versions of a session, sync
# the newer one.
#
#   bench/sync_bench.sh                 # builds vorl (Release) in build-bench/
#   VORL=/path/to/vorl RUNS=20 bench/sync_bench.sh
set -euo pipefail

. "$(dirname "$0")/lib.sh"
runs=${RUNS:-10}
commits=${COMMITS:-100000}

bench_vorl
bench_workdir sync-bench
scratch=$work
trap 'rm -rf "$scratch"' EXIT
git config --global user.name "Bench User"
git config --global user.email "bench@example.com"

# The history, generated in one fast-import run.
git init -q --bare -b main "$scratch/remote.git"
python3 - "$commits" <<'PY' | git -C "$scratch/remote.git" fast-import --quiet
import sys
n = int(sys.argv[1])
out = sys.stdout.buffer
t = 1700000000
for i in range(1, n + 1):
    msg = f"change {i}".encode()
    body = f"line {i}\n".encode()
    out.write(b"commit refs/heads/main\nmark :%d\n" % i)
    out.write(b"committer Bench <bench@example.com> %d +0200\n" % (t + i))
    out.write(b"data %d\n%s\n" % (len(msg), msg))
    if i > 1:
        out.write(b"from :%d\n" % (i - 1))
    out.write(b"M 100644 inline file%d.txt\ndata %d\n%s\n" % (i % 50, len(body), body))
PY
git clone -q "$scratch/remote.git" "$scratch/a"
git clone -q "$scratch/remote.git" "$scratch/b"
git -C "$scratch/a" rev-list --reverse main >"$scratch/commits"

# notes SIDE: a fast-import stream of one notes commit with SIDE's sessions.
# a: every 10th commit. b: the commits 5 past every 10th but each 100th,
# and every 100th (1,000 commits that a notes too): on odd hundreds a newer
# version of a's session there, on even ones a session of its own.
notes() {
  python3 - "$1" "$scratch/commits" <<'PY'
import sys
side, path = sys.argv[1], sys.argv[2]
shas = open(path).read().split()
out = sys.stdout.buffer
def session(sha, i, sid, ts, prompt):
    return ('{\n  "version": 1,\n  "commit_sha": "%s",\n  "message": "change %d",\n  "prompt": "%s",\n'
            '  "agent": "codex",\n  "author": "Bench \\u003cbench@example.com\\u003e",\n'
            '  "timestamp": "%s",\n  "diff_stat": " 1 file changed, 1 insertion(+)",\n  "session_id": "%s"\n}'
            % (sha, i, prompt, ts, sid)).encode()
out.write(b"commit refs/notes/sessions\ncommitter Bench <bench@example.com> 1800000000 +0000\ndata 6\nnotes\n")
for i, sha in enumerate(shas, 1):
    if side == "a" and i % 10 == 0:
        note = session(sha, i, "a-%d" % i, "2024-05-01T10:00:00Z", "why %d, as a saw it" % i)
    elif side == "b" and i % 100 == 0 and (i // 100) % 2 == 1:
        note = session(sha, i, "a-%d" % i, "2024-05-01T11:00:00Z", "why %d, as a saw it, and more" % i)
    elif side == "b" and (i % 100 == 0 or (i % 10 == 5 and i % 100 != 5)):
        note = session(sha, i, "b-%d" % i, "2024-05-01T12:00:00Z", "why %d, as b saw it" % i)
    else:
        continue
    out.write(b"N inline %s\ndata %d\n%s\n" % (sha.encode(), len(note) + 1, note + b"\n"))
PY
}
notes a | git -C "$scratch/a" fast-import --quiet
notes b | git -C "$scratch/b" fast-import --quiet
git -C "$scratch/b" push -q origin refs/notes/sessions
echo "history: $(wc -l <"$scratch/commits") commits; notes: a $(git -C "$scratch/a" notes --ref=sessions list | wc -l)," \
  "remote $(git -C "$scratch/remote.git" notes --ref=sessions list | wc -l)" >&2

cp -a "$scratch/a" "$scratch/a.orig"
cp -a "$scratch/remote.git" "$scratch/remote.orig"
cat >"$scratch/reset.sh" <<SH
#!/bin/sh
set -e
rm -rf "$scratch/a" "$scratch/remote.git"
cp -a "$scratch/a.orig" "$scratch/a"
cp -a "$scratch/remote.orig" "$scratch/remote.git"
SH
cat >"$scratch/plain.sh" <<SH
#!/bin/sh
set -e
cd "$scratch/a"
git fetch -q origin +refs/notes/sessions:refs/notes-remote/sessions
git notes --ref=sessions merge -q -s union refs/notes-remote/sessions
git push -q origin refs/notes/sessions
SH

json=$scratch/results.json
hyperfine -N --style basic --runs "$runs" --export-json "$json" --prepare "sh $scratch/reset.sh" \
  -n "vorl sync" "$VORL sync --repo $scratch/a" \
  -n "plain git" "sh $scratch/plain.sh" >&2 || true

# What each leaves on commit 100 (a newer version on b) and 200 (two
# sessions): the number of sessions and whether the note still decodes.
report() {
  local c100 c200
  c100=$(sed -n 100p "$scratch/commits")
  c200=$(sed -n 200p "$scratch/commits")
  echo "  $1: commit 100 holds $(git -C "$scratch/remote.git" notes --ref=sessions show "$c100" | grep -c '"version"') session(s)," \
    "commit 200 holds $(git -C "$scratch/remote.git" notes --ref=sessions show "$c200" | grep -c '"version"')," \
    "$(git -C "$scratch/remote.git" notes --ref=sessions list | wc -l) notes on the remote"
}
echo
echo "after one run each:"
sh "$scratch/reset.sh"
"$VORL" sync --repo "$scratch/a" >&2
report "vorl sync"
sh "$scratch/reset.sh"
sh "$scratch/plain.sh"
report "plain git"

echo
echo "medians (ms):"
jq -r '.results[] | "  \(.command): \((.median * 1000 * 10 | round) / 10)"' "$json"
jq -r '(.results | map({(.command): .median}) | add) as $m
  | "ratio vorl sync / plain git: \(($m["vorl sync"] / $m["plain git"] * 1000 | round) / 1000)"' "$json"
