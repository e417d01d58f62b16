// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageOrder.h"

#include <QHash>

#include <algorithm>

bool msgLessThan(const _MsgMessage *a, const _MsgMessage *b)
{
    // The distance of two 64-bit keys can exceed the signed range, and that
    // of two 32-bit dates the int range: compute neither in its own type.
    const quint64 keyDiff =
        a->_key > b->_key ? quint64(a->_key) - quint64(b->_key) : quint64(b->_key) - quint64(a->_key);
    // Example: keys 5 and 30 with dates 100 and 50 differ by 25, so the date decides and b is
    // older; keys 5 and 10 with the same dates go on to the next test.
    if (keyDiff > 20)
        return a->date < b->date;
    // Near keys whose dates are 50 seconds apart reach the key test below, so key 5 stays older
    // than key 10 despite its later date.
    if (qAbs(qint64(a->date) - qint64(b->date)) > 120)
        return a->date < b->date;
    return a->_key < b->_key;
}

bool msgGreaterThan(const _MsgMessage *a, const _MsgMessage *b)
{
    return msgLessThan(b, a);
}

void sortMessages(QList<_MsgMessage *> &messages, Qt::SortOrder order)
{
    if (order == Qt::AscendingOrder)
        std::stable_sort(messages.begin(), messages.end(), msgLessThan);
    else
        std::stable_sort(messages.begin(), messages.end(), msgGreaterThan);
}

bool qint64LessThan(qint64 a, qint64 b)
{
    return a < b;
}

QList<_MsgChatGroup> groupChatsByIdentifier(const MsgDataSet &set)
{
    QList<_MsgChatGroup> groups;
    // Maps each identifier to its group's position in groups, so each chat costs one hash look-up.
    QHash<QString, qsizetype> index;
    for (_MsgChat *chat : set.chatList()) {
        auto it = index.constFind(chat->chat_identifier);
        if (it == index.constEnd()) {
            index.insert(chat->chat_identifier, groups.size());
            groups.append(_MsgChatGroup{{chat}, chat->_last});
            continue;
        }
        // A later chat of a known identifier joins that group, whose last becomes the greatest
        // _last seen so far.
        _MsgChatGroup &g = groups[it.value()];
        g.chats.append(chat);
        if (chat->_last > g.last)
            g.last = chat->_last;
    }
    return groups;
}

bool chatGroupLessThan(const _MsgChatGroup &a, const _MsgChatGroup &b)
{
    return a.last > b.last;
}

void sortChatGroups(QList<_MsgChatGroup> &groups)
{
    std::stable_sort(groups.begin(), groups.end(), chatGroupLessThan);
}
