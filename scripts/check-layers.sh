#!/usr/bin/env bash
# Fails when a library includes a header of a library above it (HACKING.md,
# "Modules and the way data flows"), or when a library above the store
# includes a gitutil header: git is run only below the store.
#   scripts/check-layers.sh [source-dir]   (default: src)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-"$root/src"}

# The layers, lowest first; a library may include its own layer and those
# below it.
declare -A level=(
  [common]=0
  [json]=1 [timeutil]=1 [redact]=1 [gitutil]=1
  [session]=2 [transcript]=2
  [store]=3
  [search]=4
  [web]=5 [mcp]=5
  [cli]=6
)

bad=0
while IFS= read -r hit; do
  # hit: <dir>/<lib>/<file>:<line>:#include "<other>/...
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  inc=${rest#*:}
  rel=${file#"$src"/}
  from=${rel%%/*}
  to=${inc#\#include \"}
  to=${to%%/*}
  [[ -n ${level[$from]+x} && -n ${level[$to]+x} ]] || continue
  if ((level[$to] > level[$from])); then
    echo "$rel:$line: $from includes $to, a library above it" >&2
    bad=1
  elif [[ $to == gitutil ]] && ((level[$from] > level[store])); then
    echo "$rel:$line: $from includes gitutil, which only the store may use" >&2
    bad=1
  fi
done < <(grep -rnE --include='*.cpp' --include='*.hpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$src" |
  sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*"/:#include "/')
exit "$bad"
