#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the checks of .clang-tidy over every source file of the project in a
# build folder's compile commands (build/test by default) and fails on any
# finding, in those files or in the project's own headers.
#
# clang-tidy 22 (Debian 12's security suite, where its compilers are) reads
# the code of system headers (Qt, the C++ library) without running the
# checks over it, which version 14 does, at a far greater cost over this
# tree. Its clang sees libstdc++ 12 call a function that C++17 deprecates
# from a template our code instantiates: a warning in a system header, not
# shown, rather than an error under the build's -Werror. Our own uses of
# deprecated functions still show.
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/test}"
JOBS="${JOBS:-$(nproc)}"
ROOT=$(pwd)
FOLDERS='(platform|core|ui|itunes|device|devicestack|transfer|carving|tests)'
LOG=$(mktemp "${TMPDIR:-/tmp}/larkspan-tidy.XXXXXX")
trap 'rm -f "$LOG"' EXIT
status=0
run-clang-tidy-22 -clang-tidy-binary clang-tidy-22 -quiet -j "$JOBS" -p "$BUILD" \
  -extra-arg=-Wno-error=deprecated-declarations \
  -header-filter="^$ROOT/$FOLDERS/" "^$ROOT/$FOLDERS/" >"$LOG" 2>&1 || status=$?
# The findings, each once (a header's may come with every file including it).
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$LOG" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u || true)
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
  if [ -n "$findings" ]; then
    echo "$findings" >&2
  else
    tail -n 50 "$LOG" >&2
  fi
  echo "clang-tidy found $(printf '%s\n' "$findings" | grep -c . || true) problems" >&2
  exit 1
fi
