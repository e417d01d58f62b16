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
# report, a time-out or running out of memory fails it. The program is also
# built as a distribution builds it (Debian's hardening flags, optimised,
# prefix /usr, without the update check) with its tests, where a warning
# fails the build, and that tree's whole suite runs.
#
# The ThreadSanitizer tree, the harnesses and the distribution's tree are
# built (each with half of JOBS) and run beside the AddressSanitizer tree's
# build; once that is built, its tests run while clang-tidy reads it. What
# runs beside writes to a log of its own in LOG_DIR (build/test-logs),
# printed when it fails; each part's time is printed as it ends, and the
# last line names every part that failed. Each part runs in a process group
# of its own, and a TERM or INT to this script ends those and nothing else
# (scripts/parts.sh). Side by side, the parts keep every core busy for
# nearly the whole run, where one after another they leave most of them idle
# while one part links or waits for its slowest test.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/check-format.sh

BUILD_DIR="${BUILD_DIR:-build/test}"
TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-build/tsan}"
PACKAGE_BUILD_DIR="${PACKAGE_BUILD_DIR:-build/package}"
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
# The program as a distribution builds it and its tests: Debian's flags
# (dpkg-buildflags with every hardening feature; without -g, which changes
# no warning and only lengthens the build), optimised, so that
# _FORTIFY_SOURCE's checks of unused results hold for the tests' own code
# too, for the prefix /usr, where a warning fails the build. It is built
# without the update check, as distributions often build it, and without the
# connection checks, as shipped; its whole suite runs, installing it too
# (tests/install). At a lower priority, so that the build the other tests
# wait for goes first.
# shellcheck disable=SC2016
part_start package nice -n 10 sh -c '
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
  cppflags=$(dpkg-buildflags --get CPPFLAGS) &&
    cflags="$(dpkg-buildflags --get CFLAGS) $cppflags" &&
    cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags" &&
    ldflags=$(dpkg-buildflags --get LDFLAGS) &&
    cmake -S . -B "$1" -G Ninja \
      -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_INSTALL_PREFIX=/usr \
      "-DCMAKE_C_FLAGS=$cflags" "-DCMAKE_CXX_FLAGS=$cxxflags" \
      "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" \
      "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" \
      -DLARKSPAN_UPDATE_CHECK=OFF \
      -DLARKSPAN_THREAD_CHECKS=OFF \
      -DLARKSPAN_WERROR=ON \
      -DLARKSPAN_BUILD_TESTS=ON &&
    cmake --build "$1" --parallel "$2" &&
    ctest --test-dir "$1" --output-on-failure --parallel "$3"' package "$PACKAGE_BUILD_DIR" "$HALF" "$JOBS"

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
part_finish package
if [ -n "$PARTS_FAILED" ]; then
  echo "run-tests.sh: FAILED:$PARTS_FAILED" >&2
  exit 1
fi
echo "run-tests.sh: every part passed"
