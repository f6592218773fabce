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
#   5. reports the JSON reader's throughput on a large note;
#   6. times `vorl capture` end to end (reading, redaction, note encoding,
#      git) on a prompt-heavy MB-megabyte log of each format (Claude Code,
#      Codex CLI, Gemini CLI journal, Gemini CLI document, Copilot CLI,
#      Cursor, Aider, and an OpenCode database, whose prompts the peer reads
#      with the sqlite3 shell and jq) against jq extracting the same prompts,
#      side by side per format (BENCH_FORMAT_LIST picks some), and prints the
#      throughput, the ratio and where the time goes, stage by stage
#      (BENCH_FORMATS=0 skips it; BENCH_FORMATS=only runs nothing else).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root=$bench_root
mb=${1:-200}
big_mb=${BENCH_BIG_MB:-1000}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/vorl-transcript-bench}
mkdir -p "$work"

for tool in hyperfine jq sqlite3 python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

echo "== building vorl (Release)"
bench_build transcript_parse_bench json_reader_bench redact_bench capture_stages_bench

gen() {  # gen FILE MB [flags...]
  local file=$1 size=$2
  shift 2
  if [ ! -s "$file" ]; then
    python3 "$root/bench/gen_transcript.py" "$file" --mb "$size" "$@"
  fi
}
t="$work/transcript-${mb}mb.jsonl"
t_plain="$work/transcript-${mb}mb-no-lone-surrogates.jsonl"
repo="$work/repo"
if [ ! -d "$repo/.git" ]; then
  git init -q "$repo"
  git -C "$repo" -c user.name=Bench -c user.email=bench@example.com commit -q --allow-empty -m "Bench commit"
fi

jq_filter='select(.type == "user" and .isSidechain != true
                  and (.promptSource == "typed" or .promptSource == "queued")
                  and (.message.content | type) == "string")
           | .message.content | sub("^\\s+"; "") | sub("\\s+$"; "") | select(length > 0)'

if [ "${BENCH_FORMATS:-1}" != only ]; then
echo "== transcripts in $work"
gen "$t" "$mb"
gen "$t_plain" "$mb" --no-lone-surrogates
ls -l "$t" "$t_plain" | awk '{print "   " $5 " bytes  " $9}'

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

fi

[ "${BENCH_FORMATS:-1}" = 0 ] && exit 0

# jq filters that take the prompts each reader takes from these generated
# logs (the generated Gemini journal never replaces or rewinds a message);
# OpenCode's database is read by the sqlite3 shell and the same jq, Aider's
# Markdown history by jq as raw lines (the "####" lines of the prompts).
declare -A jq_prompts=(
  [claude]="$jq_filter"
  [codex]='select(.type == "event_msg" and .payload.type == "user_message") | .payload.message
           | sub("^\\s+"; "") | sub("\\s+$"; "") | select(length > 0)'
  [gemini-jsonl]='select(.type == "user") | .content | if type == "array" then map(.text) | join("") else . end
                  | sub("^\\s+"; "") | sub("\\s+$"; "") | select(length > 0)'
  [gemini-json]='.messages[] | select(.type == "user") | .content
                 | if type == "array" then map(.text) | join("") else . end
                 | sub("^\\s+"; "") | sub("\\s+$"; "") | select(length > 0)'
  [copilot]='select(.type == "user.message" and .agentId == null and ((.data.source // "") == "")
                    and .data.isAutopilotContinuation != true)
             | .data.content | sub("^\\s+"; "") | sub("\\s+$"; "") | select(length > 0)'
  [cursor]='select(.role == "user") | .message.content[] | select(.type == "text") | .text
            | capture("<user_query>(?<q>[\\s\\S]*?)</user_query>").q
            | sub("^\\s+"; "") | sub("\\s+$"; "") | select(length > 0)'
  [aider]='select(startswith("#### ")) | .[5:] | sub("\\s+$"; "")'
  [opencode]='select(.role == "user" and .part.type == "text" and .part.synthetic != true and .part.ignored != true)
              | .part.text | sub("^\\s+"; "") | sub("\\s+$"; "") | select(length > 0)'
)
# As jq reads the whole of a log, the peer reads every part of the session
# (as vorl must: its reasoning and replies go into the note), each with its
# message's role, and jq picks the prompts (picking the user's parts in SQL
# instead would read a small part of the database).
opencode_sql="SELECT json_object('role', json_extract(m.data, '$.role'), 'part', json(p.data)) FROM message m
  JOIN part p ON p.message_id = m.id WHERE m.session_id = 'ses_bench' ORDER BY m.time_created, m.id, p.id"
peer() {  # peer FORMAT FILE JQ-OUTPUT-FLAG: the peer's prompt extraction as a shell command
  case $1 in
    aider) echo "jq -R $3 '${jq_prompts[$1]}' $2" ;;
    opencode) echo "sqlite3 $2 \"$opencode_sql\" | jq $3 '${jq_prompts[$1]}'" ;;
    *) echo "jq $3 '${jq_prompts[$1]}' $2" ;;
  esac
}
median() {  # median SECONDS... (hyperfine's JSON export)
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$@"
}
formats=${BENCH_FORMAT_LIST:-"claude codex gemini-jsonl gemini-json copilot cursor aider opencode"}
echo "== capture end to end, prompt-heavy ${mb} MB log of each format, against jq"
printf '   %-13s %8s %8s %7s %9s %9s %8s\n' format prompts note_MB vorl_s "vorl_MB/s" jq_s "jq/vorl"
for fmt in $formats; do
  f="$work/heavy-${fmt}-${mb}mb.log"
  gen "$f" "$mb" --prompt-heavy --no-lone-surrogates --format "$fmt"
  size=$(stat -c %s "$f")
  # A repository of its own per format, its notes dropped before every run:
  # each capture writes its session's note, alone, as a first capture does.
  repo_f="$work/repo-$fmt"
  rm -rf "$repo_f"
  git init -q "$repo_f"
  git -C "$repo_f" -c user.name=Bench -c user.email=bench@example.com commit -q --allow-empty -m "Bench commit"
  found=$("$vorl" capture --repo "$repo_f" --transcript "$f" 2>/dev/null | sed 's/.*(\([0-9]*\) prompts).*/\1/')
  note=$(git -C "$repo_f" notes --ref=refs/notes/sessions show HEAD | wc -c)
  jqn=$(bash -c "$(peer "$fmt" "$f" -c)" | wc -l)
  # jq reads Aider's history line by line: it counts the lines of the
  # prompts, not the prompts.
  [ "$found" = "$jqn" ] || [ "$fmt" = aider ] || echo "   $fmt: vorl found $found prompts, jq $jqn" >&2
  hyperfine --warmup 1 --runs "${BENCH_RUNS:-5}" --style none --export-json "$work/h-$fmt.json" \
    --prepare "git -C $repo_f update-ref -d refs/notes/sessions" \
    -n vorl "$vorl capture --repo $repo_f --transcript $f 2>/dev/null" \
    -n jq "$(peer "$fmt" "$f" -r) > /dev/null" >/dev/null
  v=$(median "$work/h-$fmt.json" 0)
  j=$(median "$work/h-$fmt.json" 1)
  awk -v f="$fmt" -v p="$found" -v n="$note" -v v="$v" -v j="$j" -v s="$size" \
    'BEGIN { printf "   %-13s %8d %8.1f %7.3f %9.0f %9.3f %8.1f\n", f, p, n / 1e6, v, s / 1e6 / v, j, j / v }'
done

# Where the time of each capture goes, stage by stage: reading, joining, the
# git questions (asked beside reading), redaction, encoding and the note
# write, with git storing the same note on its own for scale; then the
# redaction scanner against RE2 on the Claude Code note's texts.
echo "== where the time goes, per format (prompt-heavy)"
for fmt in $formats; do
  [ "$fmt" = opencode ] && continue  # a database, not a stream
  "$build/src/cli/capture_stages_bench" "$work/repo-$fmt" "$work/heavy-${fmt}-${mb}mb.log" "${BENCH_RUNS:-5}"
done
git -C "$work/repo-claude" update-ref -d refs/notes/sessions
"$vorl" capture --repo "$work/repo-claude" --transcript "$work/heavy-claude-${mb}mb.log" >/dev/null 2>&1
git -C "$work/repo-claude" notes --ref=refs/notes/sessions show HEAD >"$work/note.json"
jq -j '.prompt, .reasoning, .test_output // ""' "$work/note.json" >"$work/note-texts.txt"
"$build/src/redact/redact_bench" "$work/note-texts.txt" 7
