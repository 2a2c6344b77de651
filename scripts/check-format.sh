#!/bin/sh
# Fails when a C++ file changed since BASE (default: the previous commit,
# or the working tree's changes) is not as clang-format would write it.
set -eu
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format not installed" >&2; exit 1; }
BASE="${1:-HEAD~1}"
git rev-parse -q --verify "$BASE" >/dev/null 2>&1 || BASE=$(git hash-object -t tree /dev/null)
bad=0
for f in $( (git diff --name-only --diff-filter=AM "$BASE"; git diff --name-only --diff-filter=AM) \
            | sort -u | grep -E '\.(cpp|h)$' || true); do
  [ -f "$f" ] || continue
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not clang-formatted: $f" >&2
    bad=1
  fi
done
exit $bad
