#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up the machine, checks that every C++ file has the form of
# .clang-format, builds the whole tree with AddressSanitizer and
# UndefinedBehaviorSanitizer (a compiler warning fails the build), and runs
# every test. Any sanitizer report fails the test that produced it.
# clang-tidy runs the checks of .clang-tidy over the tree. The threaded suites
# (those declared so beside their tests, tests/support/ThreadedSuite.h) run
# once more in a tree built with ThreadSanitizer, where a race report fails
# the test. Every fuzzing harness runs for a short while on its seed corpus
# (fuzz/run.sh, FUZZ_SECONDS each, 20 by default); a crash, a sanitizer
# report, a time-out or running out of memory fails it.
#
# The ThreadSanitizer tree and the harnesses are built (each with half of
# JOBS) and run beside the AddressSanitizer tree's build; once that is built,
# its tests run while clang-tidy reads it. What runs beside writes to a log
# of its own in LOG_DIR (build/test-logs), printed when it fails; each part's
# time is printed as it ends, and the last line names every part that
# failed. From a fresh clone on 8 idle cores, one part after another took
# 866 s; side by side, with the parts then about 6,000 CPU-seconds, 797 s to
# 836 s; 569 s once they were about 4,400 (clang-tidy 22, the runner linked
# at a fixed address, the ThreadSanitizer runner built of the threaded files
# alone, its build beside the first): 8 cores busy 97% of the time.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/check-format.sh

BUILD_DIR="${BUILD_DIR:-build/test}"
TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-build/tsan}"
LOG_DIR="${LOG_DIR:-build/test-logs}"
JOBS="${JOBS:-$(nproc)}"
HALF=$((JOBS > 1 ? JOBS / 2 : 1))
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"
LOG_DIR=$(cd "$LOG_DIR" && pwd)

# What runs beside is in this process group: an interrupted run ends it too.
trap 'trap - INT TERM; kill 0' INT TERM

# beside NAME COMMAND...: runs the command in the background, its output in
# LOG_DIR/NAME.log, its exit status and seconds in LOG_DIR/NAME.status.
beside() {
  name="$1"
  shift
  (
    start=$(date +%s)
    status=0
    "$@" >"$LOG_DIR/$name.log" 2>&1 </dev/null || status=$?
    echo "$status $(($(date +%s) - start))" >"$LOG_DIR/$name.status"
  ) &
  eval "pid_$name=$!"
}

failed=""
# finish NAME: waits for a part started with beside and says how it ended,
# with its log when it failed.
finish() {
  eval "wait \"\$pid_$1\"" || true
  status=1
  seconds="?"
  read -r status seconds <"$LOG_DIR/$1.status" || true
  if [ "$status" -eq 0 ]; then
    echo "== $1: passed (${seconds}s)"
  else
    cat "$LOG_DIR/$1.log"
    echo "== $1: FAILED (exit status $status, ${seconds}s; log in $LOG_DIR/$1.log)"
    failed="$failed $1"
  fi
}

# The threaded suites under ThreadSanitizer: those labelled "threaded" where
# they are declared (tests/support/ThreadedSuite.h).
tsan_tree() {
  cmake -S . -B "$TSAN_BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DLARKSPAN_TSAN=ON \
    -DLARKSPAN_WERROR=ON \
    -DLARKSPAN_BUILD_TESTS=ON &&
    cmake --build "$TSAN_BUILD_DIR" --parallel "$HALF" --target larkspan_tests &&
    ctest --test-dir "$TSAN_BUILD_DIR" --output-on-failure --parallel "$JOBS" -L '^threaded$'
}

beside tsan tsan_tree
beside fuzz env FUZZ_PARALLEL="${FUZZ_PARALLEL:-$JOBS}" JOBS="$HALF" ./fuzz/run.sh "${FUZZ_SECONDS:-20}"

start=$(date +%s)
status=0
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DLARKSPAN_SANITIZE=ON \
  -DLARKSPAN_WERROR=ON \
  -DLARKSPAN_BUILD_TESTS=ON \
  -DLARKSPAN_BUILD_BENCH=ON || status=$?
# The benchmarks are built (never run) so that they keep building.
if [ "$status" -eq 0 ]; then
  cmake --build "$BUILD_DIR" --parallel "$JOBS" || status=$?
fi
if [ "$status" -eq 0 ]; then
  echo "== build: done ($(($(date +%s) - start))s)"
  beside tidy env JOBS="$JOBS" ./scripts/run-tidy.sh "$BUILD_DIR"
  start=$(date +%s)
  ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" ${CTEST_ARGS:-} "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "== tests: passed ($(($(date +%s) - start))s)"
  else
    echo "== tests: FAILED (exit status $status, $(($(date +%s) - start))s; the failing tests' output is above)"
    failed="$failed tests"
  fi
  finish tidy
else
  # What runs beside is left to end, and says how it ended.
  echo "== build: FAILED (exit status $status, $(($(date +%s) - start))s; its output is above)"
  failed="$failed build"
fi

finish tsan
finish fuzz
if [ -n "$failed" ]; then
  echo "run-tests.sh: FAILED:$failed" >&2
  exit 1
fi
echo "run-tests.sh: every part passed"
