// SPDX-License-Identifier: GPL-3.0-or-later
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "ThreadHandOff.h"
#include "ThreadedSuite.h"

// The ThreadSanitizer run, with the suppressions it runs with
// (tests/tsan.supp), still reports a race on a text two threads share: what
// is suppressed for Qt's sake must not hide our own code's races.
namespace
{

#if defined(LARKSPAN_THREAD_SANITIZER)
// One thread gives a shared text a new value while the other copies it, with
// nothing ordering the two.
void raceOnASharedText()
{
    QString shared = QStringLiteral("before");
    std::thread writer([&shared] { shared = QString::number(42); });
    const QString seen(shared);
    writer.join();
}
#endif

} // namespace

LARKSPAN_THREADED_SUITE(RaceReport);

TEST(RaceReport, ARaceOnASharedQStringIsReported)
{
#if defined(LARKSPAN_THREAD_SANITIZER)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // ThreadSanitizer ends a process that had a report with exit code 66.
    EXPECT_EXIT(
        {
            raceOnASharedText();
            std::exit(0);
        },
        ::testing::ExitedWithCode(66), "WARNING: ThreadSanitizer: data race");
#else
    GTEST_SKIP() << "races are reported only in the ThreadSanitizer build";
#endif
}
