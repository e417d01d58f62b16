// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>

// A test suite whose tests start threads says so where it is written:
//
//   LARKSPAN_THREADED_SUITE(CursorAheadTest);
//
// Its tests get the ctest label "threaded", which the test command runs once
// more in the ThreadSanitizer build. A suite whose threads that build cannot
// follow is declared with the reason instead, and gets the label
// "threaded-without-tsan":
//
//   LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(ExportSMSThreadKillTest, kStartsASecondRunner);
//
// The runner fails a test that starts a thread while it runs (ours, or one a
// library starts for us; not Qt's own helpers, see ThreadedSuite.cpp) when
// its suite is declared neither way, and `larkspan_tests
// --larkspan_suite_labels` lists the declarations for ctest
// (tests/suite_labels.cmake), failing on one that names no suite.
// The name given is the suite's own; a parameterised suite's instances
// ("Prefix/Suite") and a typed suite's ("Suite/0") are meant as well.
// Every test of a suite declared for ThreadSanitizer is in the file that
// declares it: that build takes only those files (tests/CMakeLists.txt), and
// the listing fails on a test elsewhere.

#define LARKSPAN_THREADED_SUITE(suite)                                                                                 \
    [[maybe_unused]] static const bool larkspanThreadedSuite_##suite = declareThreadedSuite(#suite, __FILE__, nullptr)
#define LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(suite, why)                                                               \
    [[maybe_unused]] static const bool larkspanThreadedSuite_##suite = declareThreadedSuite(#suite, __FILE__, why)

// Why a threaded suite stays out of the ThreadSanitizer run.
inline constexpr const char *kStartsASecondRunner =
    "starts a second copy of the runner, and ThreadSanitizer does not follow a threaded process that forks";
inline constexpr const char *kIsTheSecondRunner = "the second copy of the runner that another test starts";
inline constexpr const char *kRunsTheFakePhone =
    "runs the shipped device layer against the fake phone, and processes are forked while the fake phone's threads "
    "run, which ThreadSanitizer does not follow";

inline constexpr const char *kWaitsUnseen =
    "waits for its worker thread's end through Qt's own locks, which ThreadSanitizer cannot see in the system's "
    "Qt, without announcing the hand-over (core/ThreadHandOff.h)";

// Records a declaration (for the macros above) made in file; withoutTsanBecause
// is null for a suite that runs under ThreadSanitizer.
bool declareThreadedSuite(const char *suite, const char *file, const char *withoutTsanBecause);

// Writes one line "<suite> <label>" for each declaration; false (with the
// reason on stderr) when a declaration names no registered suite, or when a
// suite declared for ThreadSanitizer has a test in another file.
bool printSuiteLabels(std::ostream &out);

// Makes every test that starts a thread fail unless its suite is declared.
void checkThreadedSuites();
