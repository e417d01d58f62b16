// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clock.h"

#include <atomic>

namespace
{

// Adds nothing: the base class's now already gives the system time.
class SystemClock : public Clock
{};

const Clock &systemClock()
{
    static const SystemClock clock;
    return clock;
}

// Null means the system clock is in use; the atomic lets setInstance and readers run on different
// threads.
std::atomic<const Clock *> replacement{nullptr};

const Clock &current()
{
    // Loaded once, so each call uses a single clock throughout.
    const Clock *clock = replacement.load();
    return clock ? *clock : systemClock();
}

} // namespace

QDateTime Clock::currentDateTimeUtc()
{
    return current().now().toUTC();
}

QDateTime Clock::currentDateTime()
{
    return current().now().toLocalTime();
}

qint64 Clock::currentSecsSinceEpoch()
{
    return current().now().toSecsSinceEpoch();
}

QDateTime Clock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

void Clock::setInstance(const Clock *clock)
{
    replacement.store(clock);
}
