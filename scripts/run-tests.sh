#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up the machine, checks that every C++ file has the form of
# .clang-format, builds the whole tree with AddressSanitizer and
# UndefinedBehaviorSanitizer (a compiler warning fails the build), and runs
# every test. Any sanitizer report fails the test that produced it. Then
# clang-tidy runs the checks of .clang-tidy over the tree. Then the
# threaded units (the readers, the backup, the merge, the export writers, the
# device notification threads and the connection checks) run once more in a
# tree built with ThreadSanitizer, where a race report fails the test. Then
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

# The test suites whose units run threads of their own or share a
# connection between threads. Those that start a second copy of the test
# runner (IOS6RestoreMessagesThreadTwoCopies, ExportSMSThreadKillTest) are
# not among them: ThreadSanitizer does not follow a threaded process that
# forks.
THREADED='^(CursorAheadTest|ParallelSlices|Sqlite3HolderTest|Sqlite3DBTest|Sqlite3ReuseTest'
THREADED="$THREADED|IOS6MessageDbReadTest|DeviceReadTest|AttachmentReadTest|IOS5MessageDb[A-Za-z]*|MessagesTest"
THREADED="$THREADED|BackupSMSThreadTest|ExportMessagesDbTest|FingerprintsAhead"
THREADED="$THREADED|IOS6RestoreMessagesThreadTest|IOS6RestoreMessagesThreadPhoneFiles[A-Za-z]*"
THREADED="$THREADED|IOS6RestoreMessagesThreadSideFiles|IOS6RestoreMessagesThreadOtherWriters"
THREADED="$THREADED|BackupFolderUpdateTest|BackupFolderLock"
THREADED="$THREADED|ExportSMSThreadTest|NotificationThreadTest|DeviceNotificationTest)\\."
cmake -S . -B "$TSAN_BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DLARKSPAN_TSAN=ON \
  -DLARKSPAN_WERROR=ON \
  -DLARKSPAN_BUILD_TESTS=ON
cmake --build "$TSAN_BUILD_DIR" --parallel "$JOBS" --target larkspan_tests
ctest --test-dir "$TSAN_BUILD_DIR" --output-on-failure --parallel "$JOBS" -R "$THREADED"

FUZZ_PARALLEL="${FUZZ_PARALLEL:-$(( JOBS > 1 ? JOBS / 2 : 1 ))}" JOBS="$JOBS" \
  ./fuzz/run.sh "${FUZZ_SECONDS:-20}"
