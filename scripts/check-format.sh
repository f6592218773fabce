#!/usr/bin/env bash
# Checks that the C++ lines changed since a base revision follow .clang-format;
# lines nobody touched are left as they are.
#   scripts/check-format.sh [base]      (default: where HEAD left main, or
#                                        HEAD~1 without a main branch)
# Prints the changes clang-format would make and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  base=$1
else
  base=$(git merge-base main HEAD 2>/dev/null) || base=HEAD~1
fi
out=$(git clang-format --binary clang-format --diff "$base" -- '*.cpp' '*.hpp' 2>&1) || true
case "$out" in
  "" | "no modified files to format" | "clang-format did not modify any files") exit 0 ;;
esac
echo "$out"
echo "check-format: run 'git clang-format $base' to apply" >&2
exit 1
