#!/usr/bin/env bash
# Transcript capture benchmark.
#
#   bench/transcript_bench.sh [MB]        (default 200; BENCH_DIR picks the scratch folder)
#
# Builds vorl in Release (build-bench/, or VORL_BENCH_BUILD), writes a realistic transcript of MB
# megabytes with bench/gen_transcript.py, and then:
#   1. times `vorl capture --transcript FILE` against jq doing the same prompt
#      extraction, side by side in one hyperfine run (jq 1.6 stops at the
#      first lone surrogate escape, so both read a copy without them);
#   2. times vorl alone on the file with lone surrogates;
#   3. reports the throughput of the transcript reader itself (Parse);
#   4. reports the peak memory (RSS) of a capture of the MB file and of a
#      1 GB one (set BENCH_BIG_MB=0 to skip the big file);
#   5. reports the JSON reader's throughput on a large note.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root=$bench_root
mb=${1:-200}
big_mb=${BENCH_BIG_MB:-1000}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/vorl-transcript-bench}
mkdir -p "$work"

for tool in hyperfine jq python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

echo "== building vorl (Release)"
bench_build transcript_parse_bench json_reader_bench

gen() {  # gen FILE MB [flags...]
  local file=$1 size=$2
  shift 2
  if [ ! -s "$file" ]; then
    python3 "$root/bench/gen_transcript.py" "$file" --mb "$size" "$@"
  fi
}
t="$work/transcript-${mb}mb.jsonl"
t_plain="$work/transcript-${mb}mb-no-lone-surrogates.jsonl"
echo "== transcripts in $work"
gen "$t" "$mb"
gen "$t_plain" "$mb" --no-lone-surrogates
ls -l "$t" "$t_plain" | awk '{print "   " $5 " bytes  " $9}'

repo="$work/repo"
if [ ! -d "$repo/.git" ]; then
  git init -q "$repo"
  git -C "$repo" -c user.name=Bench -c user.email=bench@example.com commit -q --allow-empty -m "Bench commit"
fi

jq_filter='select(.type == "user" and .isSidechain != true
                  and (.promptSource == "typed" or .promptSource == "queued")
                  and (.message.content | type) == "string")
           | .message.content | sub("^\\s+"; "") | sub("\\s+$"; "") | select(length > 0)'

echo "== prompts found: vorl vs jq (file without lone surrogates)"
"$vorl" capture --repo "$repo" --transcript "$t_plain"
echo "   jq found $(jq -c "$jq_filter" "$t_plain" | wc -l) prompts"

echo "== capture vs jq, side by side"
hyperfine --warmup 1 --runs "${BENCH_RUNS:-5}" --style basic \
  -n "vorl capture" "$vorl capture --repo $repo --transcript $t_plain" \
  -n "jq prompt extraction" "jq -r '$jq_filter' $t_plain > /dev/null"

echo "== vorl capture on the file with lone surrogates"
hyperfine --warmup 1 --runs "${BENCH_RUNS:-5}" --style basic \
  -n "vorl capture (lone surrogates)" "$vorl capture --repo $repo --transcript $t"

echo "== the transcript reader alone"
"$build/src/transcript/transcript_parse_bench" "$t" 5

rss() {  # rss FILE: peak resident memory of one capture, in MB
  /usr/bin/time -v "$vorl" capture --repo "$repo" --transcript "$1" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ {printf "%.1f MB", $2 / 1024}'
}
longest() { LC_ALL=C awk '{ if (length($0) > m) m = length($0) } END { printf "%.1f MB", m / 1e6 }' "$1"; }
echo "== peak memory"
echo "   ${mb} MB transcript: peak RSS $(rss "$t") (longest line $(longest "$t"))"
if [ "$big_mb" != 0 ]; then
  tb="$work/transcript-${big_mb}mb.jsonl"
  gen "$tb" "$big_mb" --seed 2
  echo "   ${big_mb} MB transcript: peak RSS $(rss "$tb") (longest line $(longest "$tb"))"
  "$build/src/transcript/transcript_parse_bench" "$tb" 3
fi

echo "== the JSON reader on a large note"
"$build/src/json/json_reader_bench" 8 21
