// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDateTime>
#include <QThread>

#include <memory>

#include <gtest/gtest.h>

#include "Clock.h"
#include "TestClock.h"
#include "ThreadedSuite.h"

namespace
{

LARKSPAN_THREADED_SUITE(Clock);

TEST(Clock, FollowsTheSystemUnlessATestClockStandsIn)
{
    // The reading through Clock is bracketed by two direct QDateTime reads, so it must lie between
    // them even if a second ticks over.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const qint64 system = Clock::currentSecsSinceEpoch();
    EXPECT_GE(system, before);
    EXPECT_LE(system, QDateTime::currentSecsSinceEpoch());

    const QDateTime fixed(QDate(2012, 12, 21), QTime(13, 14, 15, 160), Qt::UTC);
    {
        // While the TestClock object exists, every Clock call returns its time. currentDateTime
        // gives the same instant with timeSpec LocalTime, so it still compares equal to the UTC
        // value.
        TestClock clock(fixed);
        EXPECT_EQ(Clock::currentDateTimeUtc(), fixed);
        EXPECT_EQ(Clock::currentDateTimeUtc().timeSpec(), Qt::UTC);
        EXPECT_EQ(Clock::currentDateTime(), fixed);
        EXPECT_EQ(Clock::currentDateTime().timeSpec(), Qt::LocalTime);
        EXPECT_EQ(Clock::currentSecsSinceEpoch(), fixed.toSecsSinceEpoch());

        // 86401 seconds moves the test clock one day and one second past the fixed instant.
        clock.advanceSecs(86401);
        EXPECT_EQ(Clock::currentSecsSinceEpoch(), fixed.toSecsSinceEpoch() + 86401);

        // Other threads see the same clock.
        qint64 seen = 0;
        std::unique_ptr<QThread> t(QThread::create([&seen] { seen = Clock::currentSecsSinceEpoch(); }));
        t->start();
        ASSERT_TRUE(t->wait(10000));
        EXPECT_EQ(seen, fixed.toSecsSinceEpoch() + 86401);
    }
    // After the TestClock is destroyed, the system time is back, and it can only be at or after
    // the earlier system reading.
    EXPECT_GE(Clock::currentSecsSinceEpoch(), system);
}

} // namespace
