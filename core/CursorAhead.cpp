// SPDX-License-Identifier: GPL-3.0-or-later
#include "CursorAhead.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include <sqlite3.h>

#include "Sqlite3DB.h"
#include "Sqlite3Lease.h"

namespace
{
constexpr int kKinds = 4;

int kindIndex(CursorAhead::Kind kind)
{
    return int(kind);
}
} // namespace

struct CursorAhead::Batch
{
    int rows = 0;
    bool sized = false;
    // kBatchRows rows of each kind's values, a row's values together in the
    // fields' order, made as large once and written in place after.
    std::vector<qint64> ints;
    std::vector<Span> spans;
    std::vector<QString> texts;
    std::vector<QByteArray> blobs;
    std::vector<char> bytes;

    // Keeps the room for the next rows.
    void clear()
    {
        rows = 0;
        bytes.clear();
    }
};

struct CursorAhead::Shared
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Batch>> full;
    std::vector<std::unique_ptr<Batch>> spare;
    int made = 0;
    bool ended = false;
    bool stop = false;
    std::exception_ptr failure;

    // The stepping side's own; the plan is set before the first batch is
    // handed over and never changes after.
    Sqlite3Cursor cursor;
    // The connection while another thread steps it: given back by that
    // thread once the cursor is let go.
    Sqlite3Lease lease;
    Fields fields;
    bool planned = false;
    std::vector<Field> plan;
    std::vector<Slot> fieldSlots;
    int counts[kKinds] = {};

    // Lets the cursor's statement go and gives the connection back.
    void letGo()
    {
        cursor = Sqlite3Cursor();
        lease.giveBack();
    }

    // A field as the stepping reads it: its place (-1 when the result has
    // none) and where its value goes among the row's values of its kind.
    struct Step
    {
        int place;
        Kind kind;
        int index;
    };
    std::vector<Step> steps;

    void makePlan()
    {
        plan = fields(cursor);
        const int columns = cursor.count();
        fieldSlots.reserve(plan.size());
        steps.reserve(plan.size());
        for (const Field &f : plan) {
            const int index = counts[kindIndex(f.kind)]++;
            fieldSlots.push_back(Slot{f.kind, index});
            // Read as the cursor would read a place it lacks: not at all.
            steps.push_back(Step{f.place >= 0 && f.place < columns ? f.place : -1, f.kind, index});
        }
        planned = true;
    }

    // Steps up to a batch of rows into b; false once the cursor has no more.
    // The columns are read through SQLite's value functions, each getter
    // resolved once for the plan: the values are the cursor's getters' (the
    // same conversions, a null text or array for NULL and an empty array for
    // an empty blob), at a third of the calls. The values are unprotected
    // (sqlite3_column_value), which is sound on a connection one thread uses
    // at a time.
    bool fill(Batch &b)
    {
        while (b.rows < kBatchRows) {
            if (!cursor.moveNext())
                return false;
            if (!planned)
                makePlan();
            if (!b.sized) {
                b.sized = true;
                b.ints.resize(size_t(kBatchRows) * size_t(counts[kindIndex(Kind::Int64)]));
                b.spans.resize(size_t(kBatchRows) * size_t(counts[kindIndex(Kind::Utf8)]));
                b.texts.resize(size_t(kBatchRows) * size_t(counts[kindIndex(Kind::Text)]));
                b.blobs.resize(size_t(kBatchRows) * size_t(counts[kindIndex(Kind::Blob)]));
            }
            sqlite3_stmt *statement = cursor.rowStatement();
            const size_t row = size_t(b.rows);
            qint64 *ints = b.ints.data() + row * size_t(counts[kindIndex(Kind::Int64)]);
            Span *spans = b.spans.data() + row * size_t(counts[kindIndex(Kind::Utf8)]);
            QString *texts = b.texts.data() + row * size_t(counts[kindIndex(Kind::Text)]);
            QByteArray *blobs = b.blobs.data() + row * size_t(counts[kindIndex(Kind::Blob)]);
            for (const Step &step : steps) {
                sqlite3_value *value = step.place >= 0 ? sqlite3_column_value(statement, step.place) : nullptr;
                switch (step.kind) {
                case Kind::Int64:
                    ints[step.index] = value ? sqlite3_value_int64(value) : 0;
                    break;
                case Kind::Utf8: {
                    const auto *text = value ? reinterpret_cast<const char *>(sqlite3_value_text(value)) : nullptr;
                    if (!text) {
                        spans[step.index] = Span{0, -1};
                    } else {
                        const qsizetype size = sqlite3_value_bytes(value);
                        spans[step.index] = Span{qsizetype(b.bytes.size()), size};
                        b.bytes.insert(b.bytes.end(), text, text + size);
                    }
                    break;
                }
                case Kind::Text: {
                    const auto *text = value ? reinterpret_cast<const char *>(sqlite3_value_text(value)) : nullptr;
                    texts[step.index] = text ? QString::fromUtf8(text, sqlite3_value_bytes(value)) : QString();
                    break;
                }
                case Kind::Blob: {
                    const void *data = value ? sqlite3_value_blob(value) : nullptr;
                    const int size = data ? sqlite3_value_bytes(value) : 0;
                    blobs[step.index] = size > 0 ? QByteArray(static_cast<const char *>(data), size) : QByteArray();
                    break;
                }
                }
            }
            ++b.rows;
        }
        return true;
    }

    // Steps one batch and hands it over; false once the stepping has ended.
    // wait: whether to wait for a spare batch (the own thread) rather than
    // make one more (the calling thread, which has handed its last one back).
    bool stepBatch(bool wait)
    {
        std::unique_ptr<Batch> b;
        {
            std::unique_lock<std::mutex> hold(lock);
            if (wait)
                changed.wait(hold, [this] { return stop || !spare.empty() || made < kBatches; });
            if (stop || ended)
                return false;
            if (!spare.empty()) {
                b = std::move(spare.back());
                spare.pop_back();
            } else {
                ++made;
            }
        }
        if (!b)
            b = std::make_unique<Batch>();
        bool more = true;
        std::exception_ptr error;
        try {
            more = fill(*b);
        } catch (...) {
            error = std::current_exception();
            more = false;
        }
        // The connection is the caller's again before it can learn the end.
        if (!more)
            letGo();
        const std::lock_guard<std::mutex> hold(lock);
        if (b->rows > 0)
            full.push_back(std::move(b));
        else
            spare.push_back(std::move(b));
        if (!more) {
            ended = true;
            // Moved, not copied: the caller is the failure's only owner
            // once the lock goes.
            failure = std::move(error);
        }
        changed.notify_all();
        return more;
    }
};

CursorAhead::CursorAhead(Sqlite3DB &db, const Sqlite3Sql &sql, Fields fields, int pageCacheKiB, Stepping stepping)
    : m_shared(std::make_shared<Shared>())
{
    if (pageCacheKiB > 0)
        m_cacheLimit.emplace(db, pageCacheKiB);
    m_shared->cursor = db.queryThrow(sql);
    m_shared->fields = std::move(fields);
    if (stepping != Stepping::OwnThread)
        return;
    m_shared->lease = db.lend();
    try {
        m_thread = std::thread([shared = m_shared] {
            try {
                while (shared->stepBatch(true)) {}
            } catch (...) {
                // Out of memory for the hand-over itself: the caller learns
                // of it as of a failure of the cursor.
                shared->letGo();
                const std::lock_guard<std::mutex> hold(shared->lock);
                if (!shared->ended) {
                    shared->ended = true;
                    shared->failure = std::current_exception();
                }
                shared->changed.notify_all();
            }
            // Stopped early: the statement and the connection go back all
            // the same.
            shared->letGo();
        });
    } catch (...) {
        // No thread: the rows are stepped on the calling thread.
        m_shared->lease.giveBack();
    }
}

CursorAhead::~CursorAhead()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard<std::mutex> hold(m_shared->lock);
            m_shared->stop = true;
        }
        m_shared->changed.notify_all();
        m_thread.join();
    }
    m_shared->letGo();
    // Only now, with the connection back on this thread.
    m_cacheLimit.reset();
}

void CursorAhead::pointAt(int row)
{
    m_row = row;
    if (row < 0) {
        m_ints = nullptr;
        m_spans = nullptr;
        m_texts = nullptr;
        m_blobs = nullptr;
        m_bytes = nullptr;
        return;
    }
    const Shared &s = *m_shared;
    const auto at = [row, &s](Kind kind) { return size_t(row) * size_t(s.counts[kindIndex(kind)]); };
    m_ints = m_batch->ints.data() + at(Kind::Int64);
    m_spans = m_batch->spans.data() + at(Kind::Utf8);
    m_texts = m_batch->texts.data() + at(Kind::Text);
    m_blobs = m_batch->blobs.data() + at(Kind::Blob);
    m_bytes = m_batch->bytes.data();
}

bool CursorAhead::next()
{
    if (m_batch && m_row + 1 < m_batch->rows) {
        pointAt(m_row + 1);
        return true;
    }
    Shared &s = *m_shared;
    if (m_batch)
        m_batch->clear();
    std::unique_lock<std::mutex> hold(s.lock);
    if (m_batch) {
        s.spare.push_back(std::move(m_batch));
        s.changed.notify_all();
    }
    pointAt(-1);
    for (;;) {
        if (!s.full.empty()) {
            m_batch = std::move(s.full.front());
            s.full.pop_front();
            // The plan was made before the first batch was handed over.
            if (m_slots.empty())
                m_slots = s.fieldSlots;
            pointAt(0);
            return true;
        }
        if (s.ended) {
            if (s.failure)
                std::rethrow_exception(std::exchange(s.failure, nullptr));
            return false;
        }
        if (m_thread.joinable()) {
            s.changed.wait(hold);
        } else {
            hold.unlock();
            s.stepBatch(false);
            hold.lock();
        }
    }
}
