#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Lists every C++ file of the repository that differs from .clang-format and
# fails when there is one; with --fix, rewrites them instead. Also fails on a
# source, script or build file of ours whose first lines carry no
# SPDX-License-Identifier (the project is GPL-3.0-or-later, see LICENSE).
set -eu
cd "$(dirname "$0")/.."
FORMAT="${CLANG_FORMAT:-clang-format}"

# Every file of these kinds is ours; data (pictures, databases, the fuzzing
# seeds, test samples) and documents carry no line.
unlicensed=$(git ls-files -z '*.cpp' '*.h' '*.c' '*.in' '*.sh' '*.py' '*.cmake' '*.supp' '*.cnf' '*.conf' \
    'CMakeLists.txt' '*/CMakeLists.txt' '*.sql' '*.css' '*.ui' '*.qrc' '*.ts' '*.desktop' '*.xml' \
    .ci/run .clang-format .clang-tidy .gitignore \
  | xargs -0 -r awk 'FNR == 1 { if (NR > 1 && !found) print prev; found = 0; prev = FILENAME }
      FNR <= 3 && /SPDX-License-Identifier: GPL-3\.0-or-later/ { found = 1 }
      END { if (NR > 0 && !found) print prev }')
if [ -n "$unlicensed" ]; then
  echo "These files carry no SPDX-License-Identifier line in their first three lines:" >&2
  echo "$unlicensed" >&2
  exit 1
fi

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
