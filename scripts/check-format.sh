#!/usr/bin/env bash
# Checks that the C++ lines a change touches follow .clang-format. The change is what differs from
# the merge base with main (on main itself: from the last commit), committed or not. Lines the
# change leaves alone are not judged, so older formatting never fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "check-format: not a git checkout, nothing to compare with"
  exit 0
fi
base=$(git merge-base HEAD main 2>/dev/null || true)
if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
  base=$(git rev-parse --verify -q HEAD~1 || git rev-parse HEAD)
fi
# New files that git does not track yet are checked whole.
untracked=$(git ls-files --others --exclude-standard -- '*.cpp' '*.h')
report=$(git clang-format --diff --extensions cpp,h "$base" -- 2>&1 || true)
problems=0
if [ -n "$report" ] && ! grep -qE "^(no modified files to format|clang-format did not modify any files)" \
  <<<"$report"; then
  echo "$report"
  problems=1
fi
for file in $untracked; do
  if ! clang-format --dry-run --Werror "$file" 2>/dev/null; then
    clang-format --dry-run "$file" 2>&1 | head -20
    problems=1
  fi
done
if [ "$problems" -ne 0 ]; then
  echo "check-format: the lines above differ from .clang-format (run: git clang-format $base)"
  exit 1
fi
echo "check-format: changed lines follow .clang-format (against ${base:0:12})"
