#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The test command, as CI runs it:
#
#   run-tests.sh [--no-setup] [PART ...] [-- CTEST_ARGUMENT ...]
#
# Without a PART it runs every part; given some, only those (and build
# before tests and tidy, which read its tree). The parts:
#   format   every C++ file has the form of .clang-format, and every file of
#            ours its licence line (scripts/check-format.sh); when it fails,
#            nothing else runs
#   build    the whole tree, the benchmarks among it, with AddressSanitizer
#            and UndefinedBehaviorSanitizer, where a compiler warning fails
#            the build (BUILD_DIR, build/test)
#   tests    every test of that tree; a sanitizer report fails the test that
#            produced it (CTEST_ARGS and the arguments after -- go to ctest)
#   tidy     the checks of .clang-tidy over that tree (scripts/run-tidy.sh)
#   tsan     the threaded suites (those declared so beside their tests,
#            tests/support/ThreadedSuite.h) in a tree built with
#            ThreadSanitizer, where a race report fails the test
#            (TSAN_BUILD_DIR, build/tsan)
#   fuzz     every fuzzing harness for a short while on its seed corpus
#            (fuzz/run.sh, FUZZ_SECONDS each, 20 by default); a crash, a
#            sanitizer report, a time-out or running out of memory fails it
#   package  the program and its tests built as a distribution builds them
#            (Debian's hardening flags, optimised, prefix /usr, without the
#            update check), where a warning fails the build, and that tree's
#            whole suite (PACKAGE_BUILD_DIR, build/package)
#
# The set-up (scripts/install-deps.sh: the packages, then the usbmux daemon's
# files for phones of iOS 5) runs first when a package is missing, as on a
# fresh machine. When every package is there, the command installs nothing,
# writes nothing outside this folder and needs no root. With --no-setup it
# never runs the set-up: a missing package is named, and the parts that need
# it fail.
#
# The ThreadSanitizer tree, the harnesses and the distribution's tree are
# built (each with half of JOBS, or all of them when build does not run) and
# run beside the AddressSanitizer tree's build; once that is built, its tests
# run while clang-tidy reads it. What runs beside writes to a log of its own in
# LOG_DIR (build/test-logs), printed when it fails; each part's time is
# printed as it ends, and the last line names every part that failed. Each
# part runs in a process group of its own, and a TERM or INT to this script
# ends those and nothing else (scripts/parts.sh). Side by side, the parts
# keep every core busy for nearly the whole run, where one after another
# they leave most of them idle while one part links or waits for its slowest
# test.
set -eu
cd "$(dirname "$0")/.."

PARTS="format build tests tidy tsan fuzz package"

# This file's opening comment.
usage() {
  sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$0" | sed '/^set -eu$/d'
}

setup=yes
asked=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-setup) setup=no ;;
    -h | --help)
      usage
      exit 0
      ;;
    --)
      shift
      break
      ;;
    -*)
      echo "run-tests.sh: no option $1 (run-tests.sh --help)" >&2
      exit 2
      ;;
    *)
      case " $PARTS " in
        *" $1 "*) asked="$asked $1" ;;
        *)
          echo "run-tests.sh: no part named \"$1\"; the parts: $PARTS" >&2
          exit 2
          ;;
      esac
      ;;
  esac
  shift
done
# What is left goes to ctest.
if [ -z "$asked" ]; then
  asked=$PARTS
fi
case " $asked " in
  *" tests "* | *" tidy "*) asked="$asked build" ;;
esac
runs() {
  case " $asked " in
    *" $1 "*) return 0 ;;
  esac
  return 1
}

if [ "$setup" = no ]; then
  if ! ./scripts/install-deps.sh --check; then
    echo "run-tests.sh: --no-setup: nothing is installed; the parts that need those packages fail" >&2
  fi
elif ! ./scripts/install-deps.sh --check; then
  ./scripts/install-deps.sh
fi

if runs format; then
  start=$(date +%s)
  if ! ./scripts/check-format.sh; then
    echo "== format: FAILED ($(($(date +%s) - start))s; its output is above)"
    echo "run-tests.sh: FAILED: format" >&2
    exit 1
  fi
  echo "== format: passed ($(($(date +%s) - start))s)"
fi

BUILD_DIR="${BUILD_DIR:-build/test}"
TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-build/tsan}"
PACKAGE_BUILD_DIR="${PACKAGE_BUILD_DIR:-build/package}"
LOG_DIR="${LOG_DIR:-build/test-logs}"
JOBS="${JOBS:-$(nproc)}"
# What builds beside the AddressSanitizer tree's build takes half the jobs.
if runs build; then
  BESIDE=$((JOBS > 1 ? JOBS / 2 : 1))
else
  BESIDE=$JOBS
fi
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"
LOG_DIR=$(cd "$LOG_DIR" && pwd)

# The parts run in process groups of their own, which an interrupted run
# ends, and nothing else (scripts/parts.sh).
. ./scripts/parts.sh

# The threaded suites under ThreadSanitizer: those labelled "threaded" where
# they are declared (tests/support/ThreadedSuite.h).
if runs tsan; then
  # shellcheck disable=SC2016
  part_start tsan sh -c '
    cmake -S . -B "$1" -G Ninja \
      -DCMAKE_BUILD_TYPE=Debug \
      -DLARKSPAN_TSAN=ON \
      -DLARKSPAN_THREAD_CHECKS=ON \
      -DLARKSPAN_WERROR=ON \
      -DLARKSPAN_BUILD_TESTS=ON &&
      cmake --build "$1" --parallel "$2" --target larkspan_tests &&
      ctest --test-dir "$1" --output-on-failure --parallel "$3" -L "^threaded$"' tsan "$TSAN_BUILD_DIR" "$BESIDE" "$JOBS"
fi
if runs fuzz; then
  part_start fuzz env FUZZ_PARALLEL="${FUZZ_PARALLEL:-$JOBS}" JOBS="$BESIDE" ./fuzz/run.sh "${FUZZ_SECONDS:-20}"
fi
# The program as a distribution builds it and its tests: Debian's flags
# (dpkg-buildflags with every hardening feature; without -g, which changes
# no warning and only lengthens the build), optimised, so that
# _FORTIFY_SOURCE's checks of unused results hold for the tests' own code
# too, for the prefix /usr, where a warning fails the build. It is built
# without the update check, as distributions often build it, and without the
# connection checks, as shipped; its whole suite runs, installing it too
# (tests/install). At a lower priority, so that the build the other tests
# wait for goes first.
if runs package; then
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
      ctest --test-dir "$1" --output-on-failure --parallel "$3"' package "$PACKAGE_BUILD_DIR" "$BESIDE" "$JOBS"
fi

if runs build; then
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
    if runs tidy; then
      part_start tidy env JOBS="$JOBS" ./scripts/run-tidy.sh "$BUILD_DIR"
    fi
    if runs tests; then
      start=$(date +%s)
      part_run tests ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" ${CTEST_ARGS:-} "$@" ||
        status=$?
      if [ "$status" -eq 0 ]; then
        echo "== tests: passed ($(($(date +%s) - start))s)"
      else
        echo "== tests: FAILED (exit status $status, $(($(date +%s) - start))s; the failing tests' output is above)"
        PARTS_FAILED="$PARTS_FAILED tests"
      fi
    fi
    if runs tidy; then
      part_finish tidy
    fi
  else
    # What runs beside is left to end, and says how it ended.
    echo "== build: FAILED (exit status $status, $(($(date +%s) - start))s; its output is above)"
    PARTS_FAILED="$PARTS_FAILED build"
  fi
fi

for part in tsan fuzz package; do
  if runs "$part"; then
    part_finish "$part"
  fi
done
if [ -n "$PARTS_FAILED" ]; then
  echo "run-tests.sh: FAILED:$PARTS_FAILED" >&2
  exit 1
fi
ran=""
for part in $PARTS; do
  if runs "$part"; then
    ran="$ran $part"
  fi
done
echo "run-tests.sh: every part passed:$ran"
