// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageFiler.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <utility>

#include "BatchWorker.h"
#include "ParallelSlices.h"

namespace
{

// From this many rows on, the conversations' hashes are filled on several
// threads.
constexpr qint64 kThreadedChatRows = 20000;

// The records read for each conversation in the order of the rows, until
// they go into its message hash.
using ChatRows = QHash<_MsgChat *, std::vector<_MsgMessage *>>;

// Puts each conversation's rows into its message hash. alongside, when
// given, runs on the calling thread meanwhile (or before, when the rows are
// few); it must not touch the conversations' message hashes.
void insertChatRows(ChatRows &pending, const std::function<void()> &alongside = {})
{
    using Rows = std::vector<_MsgMessage *>;
    auto fill = [](_MsgChat *chat, Rows &rows) {
        QHash<QString, _MsgMessage *> &messages = chat->messages;
        messages.reserve(messages.size() + qsizetype(rows.size()));
        for (_MsgMessage *m : rows)
            messages.insert(QString::number(m->_key), m);
        Rows().swap(rows);
    };
    qint64 total = 0;
    for (const Rows &rows : std::as_const(pending))
        total += qint64(rows.size());
    if (total < kThreadedChatRows || pending.size() < 2) {
        // The hashes are filled whatever alongside does, as they are when
        // it runs beside them on threads: one outcome for every size.
        std::exception_ptr failure;
        try {
            if (alongside)
                alongside();
        } catch (...) {
            failure = std::current_exception();
        }
        for (auto it = pending.begin(); it != pending.end(); ++it)
            fill(it.key(), it.value());
        pending.clear();
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    // Each conversation's hash is its own, and gets the same inserts in the
    // same order whichever thread fills it: the conversations are shared out
    // over a few threads, largest first to the least loaded, so that one long
    // conversation does not keep the others waiting. Against the same work in
    // one loop on this thread, reading 1,000,000 messages takes about a tenth
    // less; 100,000 about as long.
    std::vector<std::pair<_MsgChat *, Rows *>> chats;
    chats.reserve(size_t(pending.size()));
    for (auto it = pending.begin(); it != pending.end(); ++it)
        chats.emplace_back(it.key(), &it.value());
    std::sort(chats.begin(), chats.end(), [](const auto &a, const auto &b) {
        return a.second->size() != b.second->size() ? a.second->size() > b.second->size() : a.first < b.first;
    });
    // The calling thread's part (the first) is alongside's.
    constexpr int kShares = 7;
    std::vector<std::vector<size_t>> shares(kShares);
    std::vector<qint64> load(kShares, 0);
    for (size_t i = 0; i < chats.size(); ++i) {
        const auto least = std::min_element(load.begin(), load.end()) - load.begin();
        shares[size_t(least)].push_back(i);
        load[size_t(least)] += qint64(chats[i].second->size()) + 1;
    }
    runSlices(kShares + 1, 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype task = begin; task < end; ++task) {
            if (task == 0) {
                if (alongside)
                    alongside();
                continue;
            }
            for (size_t i : shares[size_t(task - 1)])
                fill(chats[i].first, *chats[i].second);
        }
    });
    pending.clear();
}

} // namespace

MessageFiler::MessageFiler(MsgDataSet::Data &data)
    : m_data(data)
    , m_anyKnown(!data.messages.isEmpty())
    , m_worker(std::make_unique<BatchWorker<Row>>([this](std::vector<Row> &rows) { file(rows); },
                                                  [](std::vector<Row> &rows) {
                                                      for (Row &row : rows) {
                                                          if (row.fresh)
                                                              delete row.m;
                                                          row.fresh = false;
                                                      }
                                                  }))
{}

MessageFiler::~MessageFiler()
{
    if (m_finished)
        return;
    try {
        finish();
    } catch (...) {
        // What could be filed is; the failure is the read's to tell.
    }
}

void MessageFiler::add(qint64 key, _MsgMessage *m, bool fresh, _MsgChat *chat)
{
    try {
        m_worker->add(Row{key, m, chat, fresh});
    } catch (...) {
        // Not taken: no room for it.
        if (fresh)
            delete m;
        throw;
    }
}

void MessageFiler::file(std::vector<Row> &rows)
{
    try {
        for (Row &row : rows) {
            if (row.fresh) {
                _MsgMessage *&slot = m_made[row.key];
                if (slot) {
                    // The first record of the key stands, in this row's
                    // conversation as well.
                    if (row.chat)
                        slot->chat = row.chat;
                    delete std::exchange(row.m, slot);
                } else {
                    slot = row.m;
                }
                row.fresh = false;
            }
            if (row.chat)
                m_chatRows[row.chat].push_back(row.m);
        }
    } catch (...) {
        for (Row &row : rows) {
            if (row.fresh)
                delete row.m;
            row.fresh = false;
        }
        throw;
    }
}

void MessageFiler::finish(const std::function<void()> &alongside)
{
    m_finished = true;
    std::exception_ptr failure;
    try {
        m_worker->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    m_worker.reset();
    if (m_data.messages.isEmpty()) {
        m_data.messages.swap(m_made);
    } else {
        m_data.messages.reserve(m_data.messages.size() + m_made.size());
        for (auto it = m_made.cbegin(); it != m_made.cend(); ++it)
            m_data.messages.insert(it.key(), it.value());
    }
    m_made = QHash<qint64, _MsgMessage *>();
    try {
        insertChatRows(m_chatRows, alongside);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}
