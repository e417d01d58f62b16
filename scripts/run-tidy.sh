#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the checks of .clang-tidy over every source file of the project in a
# build folder's compile commands (build/test by default) and fails on any
# finding, in those files or in the project's own headers.
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/test}"
JOBS="${JOBS:-$(nproc)}"
ROOT=$(pwd)
FOLDERS='(platform|core|ui|itunes|device|devicestack|transfer|carving|tests)'
LOG=$(mktemp "${TMPDIR:-/tmp}/larkspan-tidy.XXXXXX")
trap 'rm -f "$LOG"' EXIT
status=0
run-clang-tidy -quiet -j "$JOBS" -p "$BUILD" \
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
