// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestClock.h"

TestClock::TestClock(const QDateTime &start)
    : m_msecs(start.toMSecsSinceEpoch())
{
    // Registers itself as the clock everything reads until the destructor clears it.
    setInstance(this);
}

TestClock::~TestClock()
{
    setInstance(nullptr);
}

void TestClock::set(const QDateTime &time)
{
    m_msecs.store(time.toMSecsSinceEpoch());
}

void TestClock::advanceSecs(qint64 secs)
{
    // Atomic, so advances from several threads all add up.
    m_msecs.fetch_add(secs * 1000);
}

QDateTime TestClock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(m_msecs.load(), Qt::UTC);
}
