#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up the machine, checks that every C++ file has the form of
# .clang-format, builds the whole tree with AddressSanitizer and
# UndefinedBehaviorSanitizer (a compiler warning fails the build), and runs
# every test. Any sanitizer report fails the test that produced it. Then
# clang-tidy runs the checks of .clang-tidy over the tree. Then the
# threaded suites (those declared so beside their tests,
# tests/support/ThreadedSuite.h) run once more in a tree built with
# ThreadSanitizer, where a race report fails the test. Then
# every fuzzing harness runs for a short while on its seed corpus
# (fuzz/run.sh, FUZZ_SECONDS each, 20 by default); a crash, a sanitizer
# report, a time-out or running out of memory fails it.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/check-format.sh

BUILD_DIR="${BUILD_DIR:-build/test}"
TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-build/tsan}"
JOBS="${JOBS:-$(nproc)}"

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DLARKSPAN_SANITIZE=ON \
  -DLARKSPAN_WERROR=ON \
  -DLARKSPAN_BUILD_TESTS=ON \
  -DLARKSPAN_BUILD_BENCH=ON
# The benchmarks are built (never run) so that they keep building.
cmake --build "$BUILD_DIR" --parallel "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" ${CTEST_ARGS:-} "$@"
JOBS="$JOBS" ./scripts/run-tidy.sh "$BUILD_DIR"

# The threaded suites: those labelled "threaded" where they are declared
# (tests/support/ThreadedSuite.h).
cmake -S . -B "$TSAN_BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DLARKSPAN_TSAN=ON \
  -DLARKSPAN_WERROR=ON \
  -DLARKSPAN_BUILD_TESTS=ON
cmake --build "$TSAN_BUILD_DIR" --parallel "$JOBS" --target larkspan_tests
ctest --test-dir "$TSAN_BUILD_DIR" --output-on-failure --parallel "$JOBS" -L '^threaded$'

FUZZ_PARALLEL="${FUZZ_PARALLEL:-$(( JOBS > 1 ? JOBS / 2 : 1 ))}" JOBS="$JOBS" \
  ./fuzz/run.sh "${FUZZ_SECONDS:-20}"
