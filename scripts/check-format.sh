#!/bin/sh
# Lists every C++ file of the repository that differs from .clang-format and
# fails when there is one; with --fix, rewrites them instead.
set -eu
cd "$(dirname "$0")/.."
FORMAT="${CLANG_FORMAT:-clang-format}"
if [ "${1:-}" = "--fix" ]; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 "$FORMAT" -i
  exit 0
fi
bad=$(git ls-files -z '*.cpp' '*.h' | xargs -0 -n 50 "$FORMAT" --dry-run 2>&1 \
  | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: .*\[-Wclang-format-violations\]$/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "These files differ from .clang-format (scripts/check-format.sh --fix rewrites them):" >&2
  echo "$bad" >&2
  exit 1
fi
