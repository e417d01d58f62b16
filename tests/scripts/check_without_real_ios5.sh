#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The suite of a source repacked without the real iOS 5.1 phone's files
# (tests/support/real-ios5, of unknown terms): each test that needs them (it
# starts with LARKSPAN_SKIP_WITHOUT_REAL_IOS5(), found in the test sources)
# is skipped, saying why, instead of failing.
#
# usage: check_without_real_ios5.sh <source folder> <isolate.sh> <test runner>
set -eu

source_dir=$1
isolate=$2
runner=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Suite.Name of each test whose body uses the macro: the last TEST or TEST_F
# line before it. A test that reaches the files (RealIOS5Files) without the
# macro is named with "!" before it, one of a parameterised suite with "?".
tests=$(find "$source_dir/tests" -name '*.cpp' -exec awk '
  function done() { if (uses && !skips && current != "") print "!" current; uses = 0; skips = 0 }
  FNR == 1 { done(); current = "" }
  /^TEST(_F|_P)?\(/ {
    done()
    line = $0; sub(/^TEST(_F|_P)?\( */, "", line); sub(/\).*/, "", line); gsub(/ /, "", line); sub(/,/, ".", line)
    current = ($0 ~ /^TEST_P/ ? "?" : "") line
  }
  /RealIOS5Files::/ { uses = 1 }
  /^ *LARKSPAN_SKIP_WITHOUT_REAL_IOS5\(\);/ { skips = 1; print current }
  END { done() }' {} + | sort)
[ -n "$tests" ] || fail "no test in $source_dir/tests uses LARKSPAN_SKIP_WITHOUT_REAL_IOS5()"
case "$tests" in
  *\!*) fail "a test reaches the real iOS 5.1 files without LARKSPAN_SKIP_WITHOUT_REAL_IOS5(): $tests" ;;
  *\?*) fail "a parameterised test uses LARKSPAN_SKIP_WITHOUT_REAL_IOS5(), which this check cannot name: $tests" ;;
esac

empty=$(mktemp -d "${TMPDIR:-/tmp}/larkspan-no-real-ios5.XXXXXXXX")
trap 'rm -rf "$empty"' EXIT

count=0
for test in $tests; do
  count=$((count + 1))
  status=0
  output=$(LARKSPAN_REAL_IOS5_DIR="$empty" "$isolate" "$runner" --gtest_filter="$test" 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$test failed without the files (exit status $status):
$output"
  printf '%s\n' "$output" | grep -qF "[  SKIPPED ] $test" || fail "$test was not skipped without the files:
$output"
  printf '%s\n' "$output" | grep -qF "$empty/sms.db is absent: the real iOS 5.1 phone's files are of unknown terms" ||
    fail "$test did not say why it was skipped:
$output"
done
echo "without the real iOS 5.1 phone's files, the $count tests that need them were skipped, saying why"
