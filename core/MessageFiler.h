// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>

#include <functional>
#include <memory>
#include <vector>

#include "MsgDataSet.h"

template <typename Item> class BatchWorker;

// Files the message records that one read makes into its set, on a thread of
// its own while the read makes the next ones: each record into the set's
// message hash under its key, and into the message hash of its conversation.
// Both land at random in tables as large as the read, and every look-up
// there waits on memory; the thread that makes the records, the read's
// slowest, then does none of them.
//
// The set's message hash is left as it was until finish, so that the read
// may look records of earlier reads up in it (known) meanwhile; records of
// this read are found by the filer alone. A key given twice as fresh (a
// message joined to two conversations) keeps its first record, which goes
// into the second row's conversation as well and takes it as its own; the
// second record is deleted. The records keep their order in each
// conversation, and each conversation's hash gets the same inserts in the
// same order as it would in one loop.
//
// Used by the thread that reads; the records handed over are not touched
// by it again until finish.
class MessageFiler
{
public:
    explicit MessageFiler(MsgDataSet::Data &data);
    // Finishes when finish was not called (errors are dropped): what was
    // handed over stays linked.
    ~MessageFiler();
    MessageFiler(const MessageFiler &) = delete;
    MessageFiler &operator=(const MessageFiler &) = delete;

    // The set's record of key from before this read; null for none.
    _MsgMessage *known(qint64 key) const { return m_anyKnown ? m_data.messages.value(key) : nullptr; }

    // A record of a row, to be filed under key in chat (none: null): fresh,
    // made by this row and owned by the filer from now on, or known (found
    // by known(), which stays where it is). Allocates nothing most times;
    // throws only when there is no room to take the row, a fresh record
    // deleted then.
    void add(qint64 key, _MsgMessage *m, bool fresh, _MsgChat *chat);

    // Puts this read's records into the set's message hash and each
    // conversation's rows into its hash, the latter on several threads for
    // a large read; alongside, when given, runs on this thread meanwhile
    // and must touch no conversation's message hash. Throws the first
    // failure of the filing or of alongside once all is filed. Nothing may be
    // added after.
    void finish(const std::function<void()> &alongside = {});

private:
    struct Row
    {
        qint64 key;
        _MsgMessage *m;
        _MsgChat *chat;
        bool fresh;
    };

    void file(std::vector<Row> &rows);

    MsgDataSet::Data &m_data;
    const bool m_anyKnown;
    bool m_finished = false;
    // The filing thread's until finish.
    QHash<qint64, _MsgMessage *> m_made;
    QHash<_MsgChat *, std::vector<_MsgMessage *>> m_chatRows;
    std::unique_ptr<BatchWorker<Row>> m_worker;
};
