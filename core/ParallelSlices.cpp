// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParallelSlices.h"

#include <QThread>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace
{
constexpr int kMaxThreads = 8;
}

void runSlices(qsizetype count, qsizetype minSlice, const std::function<void(qsizetype, qsizetype)> &work)
{
    if (count <= 0)
        return;
    // This is how many slices of at least minSlice fit; a minSlice of 0 or less counts as 1. With
    // count 1000 and minSlice 300 it is 3.
    const qsizetype bySize = std::max<qsizetype>(1, count / std::max<qsizetype>(1, minSlice));
    const int slices = int(std::min<qsizetype>(bySize, std::clamp(QThread::idealThreadCount(), 1, kMaxThreads)));
    if (slices <= 1) {
        work(0, count);
        return;
    }
    // Rounds up. With count 10 and 4 slices, step is 3: [0,3) [3,6) [6,9) [9,10). With count 9 the
    // last slice is empty and is skipped.
    const qsizetype step = (count + slices - 1) / slices;
    std::vector<std::exception_ptr> errors(static_cast<size_t>(slices));
    auto runSlice = [&work, &errors, step, count](int s) {
        const qsizetype begin = std::min(count, qsizetype(s) * step);
        const qsizetype end = std::min(count, begin + step);
        try {
            if (begin < end)
                work(begin, end);
        } catch (...) {
            // Each slice writes only its own element, so no lock is needed.
            errors[size_t(s)] = std::current_exception();
        }
    };
    // Joined however this function is left.
    struct Threads
    {
        std::vector<std::thread> running;
        ~Threads()
        {
            for (std::thread &t : running)
                t.join();
        }
    } threads;
    std::vector<int> notStarted;
    for (int s = 1; s < slices; ++s) {
        try {
            threads.running.emplace_back(runSlice, s);
        } catch (...) {
            // A slice whose thread fails to start is kept and run later on this thread.
            notStarted.push_back(s);
        }
    }
    runSlice(0);
    for (int s : notStarted)
        runSlice(s);
    for (std::thread &t : threads.running)
        t.join();
    // Emptied so the guard's destructor does not join the threads a second time.
    threads.running.clear();
    // Only the first error in slice order is rethrown; later ones are dropped.
    for (const std::exception_ptr &error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}
