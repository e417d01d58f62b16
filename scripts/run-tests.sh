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
# failed. Each part runs in a process group of its own, and a TERM or INT to
# this script ends those and nothing else (scripts/parts.sh). From a fresh
# clone on 8 idle cores, one part after another took 866 s; side by side,
# with the parts then about 6,000 CPU-seconds, 797 s to 836 s; 569 s once
# they were about 4,400 (clang-tidy 22, the runner linked at a fixed address,
# the ThreadSanitizer runner built of the threaded files alone, its build
# beside the first): 8 cores busy 97% of the time.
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

# The parts run in process groups of their own, which an interrupted run
# ends, and nothing else (scripts/parts.sh).
. ./scripts/parts.sh

# The threaded suites under ThreadSanitizer: those labelled "threaded" where
# they are declared (tests/support/ThreadedSuite.h).
# shellcheck disable=SC2016
part_start tsan sh -c '
  cmake -S . -B "$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DLARKSPAN_TSAN=ON \
    -DLARKSPAN_THREAD_CHECKS=ON \
    -DLARKSPAN_WERROR=ON \
    -DLARKSPAN_BUILD_TESTS=ON &&
    cmake --build "$1" --parallel "$2" --target larkspan_tests &&
    ctest --test-dir "$1" --output-on-failure --parallel "$3" -L "^threaded$"' tsan "$TSAN_BUILD_DIR" "$HALF" "$JOBS"
part_start fuzz env FUZZ_PARALLEL="${FUZZ_PARALLEL:-$JOBS}" JOBS="$HALF" ./fuzz/run.sh "${FUZZ_SECONDS:-20}"

start=$(date +%s)
status=0
# The benchmarks are built (never run) so that they keep building.
# shellcheck disable=SC2016
part_run build sh -c '
  cmake -S . -B "$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DLARKSPAN_SANITIZE=ON \
    -DLARKSPAN_THREAD_CHECKS=ON \
    -DLARKSPAN_WERROR=ON \
    -DLARKSPAN_BUILD_TESTS=ON \
    -DLARKSPAN_BUILD_BENCH=ON &&
    cmake --build "$1" --parallel "$2"' build "$BUILD_DIR" "$JOBS" || status=$?
if [ "$status" -eq 0 ]; then
  echo "== build: done ($(($(date +%s) - start))s)"
  part_start tidy env JOBS="$JOBS" ./scripts/run-tidy.sh "$BUILD_DIR"
  start=$(date +%s)
  part_run tests ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" ${CTEST_ARGS:-} "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "== tests: passed ($(($(date +%s) - start))s)"
  else
    echo "== tests: FAILED (exit status $status, $(($(date +%s) - start))s; the failing tests' output is above)"
    PARTS_FAILED="$PARTS_FAILED tests"
  fi
  part_finish tidy
else
  # What runs beside is left to end, and says how it ended.
  echo "== build: FAILED (exit status $status, $(($(date +%s) - start))s; its output is above)"
  PARTS_FAILED="$PARTS_FAILED build"
fi

part_finish tsan
part_finish fuzz
if [ -n "$PARTS_FAILED" ]; then
  echo "run-tests.sh: FAILED:$PARTS_FAILED" >&2
  exit 1
fi
echo "run-tests.sh: every part passed"
