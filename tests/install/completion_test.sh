#!/usr/bin/env bash
# Drives the shell completions as the shells do: bash through its completion
# function with COMP_WORDS/COMP_CWORD set as readline sets them, fish through
# `complete -C`, and zsh through a syntax check. Runs in a scratch repository
# with branches, a tag, two remotes and a few files.
#   tests/install/completion_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
cd "$work"
git init -q -b main repo
git -C repo -c user.name=T -c user.email=t@example.com commit -q --allow-empty -m one
git -C repo branch topic
git -C repo tag v1.0
git -C repo remote add origin https://example.com/a.git
git -C repo remote add upstream https://example.com/b.git
mkdir repo/sub
touch repo/notes.txt repo/session.jsonl
cd repo

failures=0
check() { # check SHELL LINE EXPECTED (space-separated, sorted)
  local got
  got=$("complete_$1" "$2" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$3" ]; then
    echo "FAIL $1: '$2': got '$got', want '$3'" >&2
    failures=$((failures + 1))
  fi
}

# complete_bash LINE: the completions bash offers with the cursor at the end
# of LINE. Words split at blanks, and "=" stands alone, as readline splits
# them with the default COMP_WORDBREAKS.
complete_bash() {
  bash --norc --noprofile -c '
    source "$1"
    spec=$(complete -p vorl)
    fn=${spec#*-F }; fn=${fn%% *}
    line=$2
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " || -z $line ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    prev=""; ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}
    "$fn" vorl "${COMP_WORDS[COMP_CWORD]}" "$prev"
    ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}"
    true' _ "$root/completions/vorl.bash" "$1"
}

complete_fish() {
  fish --no-config -c "source '$root/completions/vorl.fish'; complete -C '$1'" | cut -f1
}

cases=(
  "vorl |capture carry commit doctor forget help init log mcp purge redact search show stats sync web why"
  "vorl c|capture carry commit"
  "vorl --|--help --version"
  "vorl log --|--agent --all --author --color --json --n --no-pager --repo --since --until"
  "vorl log -|--agent --all --author --color --json --no-pager --repo --since --until -n"
  "vorl log t|topic"
  "vorl log topic n|"
  "vorl log topic -- no|notes.txt"
  "vorl log topic --color |always auto never"
  "vorl help l|log"
  "vorl help log |"
  "vorl log -r|-repo"
  "vorl commit --al|--allow-empty"
  "vorl commit -dry|-dry-run"
  "vorl capture --include|--include-thinking"
  "vorl capture --d|--dry-run"
  "vorl sync --|--no-push --remote --repo"
  "vorl sync --remote u|upstream"
  "vorl carry |HEAD main topic v1.0"
  "vorl forget t|topic"
  "vorl forget HEAD --|--all --dry-run --repo --session --session-id"
  "vorl doctor --|--json --remote --repo"
  "vorl purge --remote u|upstream"
  "vorl carry t|topic"
  "vorl carry --onto t|topic"
  "vorl carry main..topic --|--onto --pair --repo"
  "vorl carry main..topic --onto v|v1.0"
  "vorl carry main..topic --pair=t|topic"
  "vorl carry main..topic m|"
  "vorl show |HEAD main topic v1.0"
  "vorl show --no-diff t|topic"
  "vorl show main |"
  "vorl show main --|--color --json --no-diff --no-pager --repo"
  "vorl show -- m|main"
  "vorl capture --commit t|topic"
  "vorl capture --commit=t|topic"
  "vorl capture -commit v|v1.0"
  "vorl init --remote |origin upstream"
  "vorl init --remote=up|upstream"
  "vorl commit --prompt-file no|notes.txt"
  "vorl commit -tests-file=se|session.jsonl"
  "vorl capture --transcript s|session.jsonl sub"
  "vorl log --repo s|sub"
  "vorl commit -m |"
  "vorl commit -m msg no|notes.txt"
  "vorl commit -m msg notes.txt --al|--allow-empty"
  "vorl web --addr |"
  "vorl mcp --|--repo"
  "vorl search --|--agent --author --case-sensitive --color --i --in --json --n --no-pager --path --regex --repo --since --until"
  "vorl search -|--agent --author --case-sensitive --color --in --json --no-pager --path --regex --repo --since --until -i -n"
  "vorl search retry --j|--json"
  "vorl search --in |agent feedback message prompt reasoning test_output text"
  "vorl search --in=prompt,re|prompt,reasoning"
  "vorl search --agent co|codex"
  "vorl search retry |HEAD main topic v1.0"
  "vorl search --regex retry t|topic"
  "vorl search |"
  "vorl stats --|--all --json --repo --top --weeks"
  "vorl why --rev t|topic"
  "vorl why --|--json --no-pager --repo --rev"
  "vorl why notes.txt --r|--repo --rev"
  "vorl why no|notes.txt"
  "vorl why notes.txt |"
)
for c in "${cases[@]}"; do
  check bash "${c%%|*}" "${c#*|}"
done

# --repo names the repository whose revisions and remotes are offered.
cd "$work"
check bash "vorl show --repo repo t" "topic"
check bash "vorl init --repo=repo --remote o" "origin"
check bash "vorl show t" ""
cd repo

need() { # need SHELL: present, or a failure under CI
  command -v "$1" >/dev/null && return 0
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 is not installed" >&2
    failures=$((failures + 1))
  else
    echo "completion test: $1 not installed; its completion is not checked" >&2
  fi
  return 1
}

if need fish; then
  check fish "vorl sh" "show"
  check fish "vorl log --" "--agent --all --author --color --json --no-pager --repo --since --until"
  check fish "vorl log -" "--agent --all --author --color --json --no-pager --repo --since --until -agent -all -author -color -json -n -no-pager -repo -since -until"
  check fish "vorl log --color " "always auto never"
  check fish "vorl help sh" "show"
  check fish "vorl show t" "topic"
  check fish "vorl capture --commit v" "v1.0"
  check fish "vorl init --remote u" "upstream"
  check fish "vorl sync --no" "--no-push"
  check fish "vorl carry --onto t" "topic"
  check fish "vorl redact --dry" "--dry-run"
  check fish "vorl forget t" "topic"
  check fish "vorl commit --prompt-file no" "notes.txt"
  check fish "vorl wh" "why"
  check fish "vorl search --reg" "--regex"
  check fish "vorl search --in " "agent feedback message prompt reasoning test_output text"
  check fish "vorl stats --" "--all --json --repo --top --weeks"
  check fish "vorl why --rev t" "topic"
  check fish "vorl why no" "notes.txt"
fi
if need zsh; then
  zsh -n "$root/completions/_vorl" || { echo "FAIL: zsh completion does not parse" >&2; failures=$((failures + 1)); }
fi

if ((failures)); then
  echo "completion test: $failures failures" >&2
  exit 1
fi
echo "completion test: ok"
