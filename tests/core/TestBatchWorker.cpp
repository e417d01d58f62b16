// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "BatchWorker.h"
#include "ThreadedSuite.h"

// Every item handed over is worked on once, in the order given, on a thread
// other than the caller's; after a failure the rest is abandon's, and the
// failure comes out of finish.
namespace
{

LARKSPAN_THREADED_SUITE(BatchWorker);

constexpr int kBatch = int(BatchWorker<int>::kBatchItems);

TEST(BatchWorker, EveryItemOnceInOrderOffTheCallingThread)
{
    const int counts[] = {0, 1, kBatch - 1, kBatch, kBatch + 1, kBatch * int(BatchWorker<int>::kQueued) * 3 + 7};
    for (const int count : counts) {
        std::vector<int> worked;
        std::vector<int> abandoned;
        bool onCaller = false;
        const std::thread::id caller = std::this_thread::get_id();
        BatchWorker<int> worker(
            [&](std::vector<int> &batch) {
                onCaller = onCaller || std::this_thread::get_id() == caller;
                worked.insert(worked.end(), batch.begin(), batch.end());
            },
            [&](std::vector<int> &batch) { abandoned.insert(abandoned.end(), batch.begin(), batch.end()); });
        for (int i = 0; i < count; ++i)
            worker.add(i);
        worker.finish();
        ASSERT_EQ(int(worked.size()), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(worked[size_t(i)], i) << count;
        EXPECT_TRUE(abandoned.empty());
        EXPECT_FALSE(onCaller);
    }
}

// The batch that fails keeps what work left of it; every later one goes to
// abandon, so that nothing handed over is lost without a word.
TEST(BatchWorker, AfterAFailureTheRestIsAbandonedAndFinishThrows)
{
    for (const int failAt : {0, kBatch - 1, kBatch * 3 + 5}) {
        const int count = kBatch * 6;
        std::vector<int> worked;
        std::vector<int> abandoned;
        BatchWorker<int> worker(
            [&](std::vector<int> &batch) {
                for (const int item : batch) {
                    if (item == failAt)
                        throw std::runtime_error("no room");
                    worked.push_back(item);
                }
            },
            [&](std::vector<int> &batch) { abandoned.insert(abandoned.end(), batch.begin(), batch.end()); });
        for (int i = 0; i < count; ++i)
            worker.add(i);
        EXPECT_THROW(worker.finish(), std::runtime_error) << failAt;
        EXPECT_EQ(int(worked.size()), failAt);
        // The failing batch is the work's own; the batches after it are all
        // abandon's.
        const int firstAbandoned = (failAt / kBatch + 1) * kBatch;
        ASSERT_EQ(int(abandoned.size()), count - firstAbandoned) << failAt;
        EXPECT_EQ(abandoned.front(), firstAbandoned);
    }
}

// Left without finish, what was handed over is worked on and the batch not
// handed over yet is abandoned.
TEST(BatchWorker, LeftUnfinishedItWorksWhatItHasAndAbandonsTheRest)
{
    std::vector<int> worked;
    std::vector<int> abandoned;
    {
        BatchWorker<int> worker(
            [&](std::vector<int> &batch) { worked.insert(worked.end(), batch.begin(), batch.end()); },
            [&](std::vector<int> &batch) { abandoned.insert(abandoned.end(), batch.begin(), batch.end()); });
        for (int i = 0; i < kBatch + 3; ++i)
            worker.add(i);
    }
    EXPECT_EQ(int(worked.size()), kBatch);
    EXPECT_EQ(abandoned, std::vector<int>({kBatch, kBatch + 1, kBatch + 2}));
}

} // namespace
