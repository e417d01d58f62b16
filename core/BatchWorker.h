// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Items that the calling thread hands over in batches to a thread of its own,
// which works on them batch after batch in the order given while the caller
// goes on making the next ones: the second half of a loop taken off the
// calling thread. At most a few batches wait at a time; a caller that gets
// that far ahead waits for a batch to be done.
//
// work runs on the worker thread only, one batch at a time, and never at the
// same time as the caller's finish. Once it throws, the batches after are
// given to abandon instead (which must not throw), so that what their items
// own can be let go, and finish throws the failure. When no thread can be
// started, each batch is worked on by the calling thread as it is handed
// over, with the same results.
template <typename Item> class BatchWorker
{
public:
    using Work = std::function<void(std::vector<Item> &)>;

    static constexpr std::size_t kBatchItems = 1024;
    static constexpr std::size_t kQueued = 8;

    BatchWorker(Work work, Work abandon)
        : m_work(std::move(work))
        , m_abandon(std::move(abandon))
    {
        m_batch.reserve(kBatchItems);
        // Every batch there can be comes back here without a new array.
        m_spare.reserve(kQueued + 2);
        try {
            m_thread = std::thread([this] { run(); });
        } catch (...) {
            // No thread: each batch is worked on as it is handed over.
        }
    }
    // Waits for the batches handed over; one not yet handed over is
    // abandoned.
    ~BatchWorker()
    {
        stop();
        if (!m_batch.empty())
            m_abandon(m_batch);
    }
    BatchWorker(const BatchWorker &) = delete;
    BatchWorker &operator=(const BatchWorker &) = delete;

    // Takes item: from then on it is worked on or, after a failure,
    // abandoned. Throws only when there is no room to take it. A batch
    // that cannot be handed over now stays, to go with the next or at
    // finish.
    void add(Item item)
    {
        if (m_batch.size() == m_batch.capacity())
            m_batch.reserve(std::max(kBatchItems, m_batch.size() * 2));
        m_batch.push_back(std::move(item));
        if (m_batch.size() >= kBatchItems) {
            try {
                handOver();
            } catch (...) {
                // Kept whole; the next hand-over or finish tries again.
            }
        }
    }

    // Hands the last batch over and waits until every batch is done; throws
    // the first failure of work. Nothing may be added after.
    void finish()
    {
        if (!m_batch.empty())
            handOver();
        stop();
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
    }

private:
    void handOver()
    {
        if (!m_thread.joinable()) {
            workOn(m_batch);
            m_batch.clear();
            return;
        }
        std::vector<Item> next;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_changed.wait(hold, [this] { return m_full.size() < kQueued; });
            m_full.push_back(std::move(m_batch));
            if (!m_spare.empty()) {
                next = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        m_changed.notify_all();
        m_batch = std::move(next);
    }

    void workOn(std::vector<Item> &batch)
    {
        if (m_failure) {
            m_abandon(batch);
            return;
        }
        try {
            m_work(batch);
        } catch (...) {
            m_failure = std::current_exception();
            // What work left of the batch is its to let go of; the
            // batches after are abandon's.
        }
    }

    void run()
    {
        for (;;) {
            std::vector<Item> batch;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_changed.wait(hold, [this] { return !m_full.empty() || m_ending; });
                if (m_full.empty())
                    return;
                batch = std::move(m_full.front());
                m_full.pop_front();
            }
            m_changed.notify_all();
            workOn(batch);
            batch.clear();
            {
                const std::lock_guard<std::mutex> hold(m_lock);
                m_spare.push_back(std::move(batch));
            }
        }
    }

    // Lets the worker end once the batches handed over are done, and waits.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_ending = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    Work m_work;
    Work m_abandon;
    // The caller's batch being filled.
    std::vector<Item> m_batch;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::vector<Item>> m_full;
    std::vector<std::vector<Item>> m_spare;
    bool m_ending = false;
    // The worker's own until it is joined, the caller's after.
    std::exception_ptr m_failure;
    std::thread m_thread;
};
