// SPDX-License-Identifier: GPL-3.0-or-later
#include "WorkerProgress.h"

WorkerProgress::WorkerProgress(int total, int intervalMs)
    : m_total(total)
    , m_intervalMs(intervalMs)
{}

int WorkerProgress::percent(int n, int total)
{
    if (total <= 0)
        return 0;
    // Truncates toward zero: item 1 of 3 is 33.33, so 33.
    return int(double(n) / double(total) * 100.0);
}

bool WorkerProgress::due(int n)
{
    const int p = percent(n, m_total);
    // A total of zero or less makes every percentage 0, so only the first item, the last item and
    // the interval cause a post.
    if (n <= 1 || n >= m_total || p != m_lastPercent || !m_clock.isValid() || m_clock.elapsed() >= m_intervalMs) {
        m_lastPercent = p;
        // The interval is counted from this post, not from the first one.
        m_clock.start();
        return true;
    }
    return false;
}
