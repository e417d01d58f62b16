// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "MessageFiler.h"
#include "MsgDataSet.h"
#include "ThreadedSuite.h"

// What a read hands the filer ends in the set as one loop would have put it
// there: each key once in the message hash, each conversation's rows in
// order, a message of two conversations one record in both.
namespace
{

LARKSPAN_THREADED_SUITE(MessageFiler);

_MsgChat *addChat(MsgDataSet::Data &d, qint64 id)
{
    auto *chat = new _MsgChat;
    chat->rowid = id;
    d.chats.insert(id, chat);
    return chat;
}

_MsgMessage *record(qint64 key, _MsgChat *chat)
{
    auto *m = new _MsgMessage;
    m->rowid = key;
    m->_key = key;
    m->chat = chat;
    return m;
}

// Across the sizes from which the conversations' hashes are filled on
// several threads.
TEST(MessageFiler, RecordsGoIntoTheSetAndTheirConversations)
{
    for (const int count : {0, 1, 1000, 30000}) {
        MsgDataSet set = MsgDataSet::create();
        MsgDataSet::Data &d = *set.data();
        std::vector<_MsgChat *> chats;
        for (int c = 1; c <= 7; ++c)
            chats.push_back(addChat(d, c));
        std::vector<_MsgMessage *> made;
        {
            MessageFiler filer(d);
            for (int i = 1; i <= count; ++i) {
                // Every eleventh message in no conversation.
                _MsgChat *chat = i % 11 == 0 ? nullptr : chats[size_t(i % 7)];
                ASSERT_EQ(filer.known(i), nullptr);
                made.push_back(record(i, chat));
                filer.add(i, made.back(), true, chat);
            }
            bool ranAlongside = false;
            filer.finish([&] { ranAlongside = true; });
            EXPECT_TRUE(ranAlongside);
        }
        ASSERT_EQ(d.messages.size(), count);
        qsizetype inChats = 0;
        for (const _MsgMessage *m : made) {
            ASSERT_EQ(d.messages.value(m->_key), m);
            if (m->chat) {
                ++inChats;
                EXPECT_EQ(m->chat->messages.value(QString::number(m->_key)), m);
            }
        }
        qsizetype filed = 0;
        for (const _MsgChat *chat : chats)
            filed += chat->messages.size();
        EXPECT_EQ(filed, inChats) << count;
    }
}

// A key given twice as fresh keeps its first record, which goes into the
// second row's conversation as well and takes it for its own; a record of
// an earlier read is found, linked again and neither copied nor deleted.
TEST(MessageFiler, ASecondRowOfAKeyAndARecordOfAnEarlierRead)
{
    MsgDataSet set = MsgDataSet::create();
    MsgDataSet::Data &d = *set.data();
    _MsgChat *one = addChat(d, 1);
    _MsgChat *two = addChat(d, 2);
    _MsgMessage *earlier = record(5, one);
    d.messages.insert(5, earlier);

    MessageFiler filer(d);
    EXPECT_EQ(filer.known(5), earlier);
    EXPECT_EQ(filer.known(6), nullptr) << "this read's records are the filer's alone until finish";
    _MsgMessage *first = record(6, one);
    filer.add(6, first, true, one);
    filer.add(6, record(6, two), true, two);
    filer.add(5, earlier, false, two);
    filer.add(7, record(7, nullptr), true, nullptr);
    filer.finish();

    EXPECT_EQ(d.messages.size(), 3);
    EXPECT_EQ(d.messages.value(6), first);
    EXPECT_EQ(first->chat, two);
    EXPECT_EQ(one->messages.value(QStringLiteral("6")), first);
    EXPECT_EQ(two->messages.value(QStringLiteral("6")), first);
    EXPECT_EQ(d.messages.value(5), earlier);
    EXPECT_EQ(two->messages.value(QStringLiteral("5")), earlier);
    EXPECT_EQ(d.messages.value(7)->chat, nullptr);
}

// Left without finish (a read that failed half way), what was handed over
// is in the set all the same; a failure of alongside comes out of finish
// after everything is filed.
TEST(MessageFiler, WhatWasHandedOverIsFiledWhateverFails)
{
    MsgDataSet set = MsgDataSet::create();
    MsgDataSet::Data &d = *set.data();
    _MsgChat *chat = addChat(d, 1);
    {
        MessageFiler filer(d);
        for (int i = 1; i <= 3000; ++i)
            filer.add(i, record(i, chat), true, chat);
    }
    EXPECT_EQ(d.messages.size(), 3000);
    EXPECT_EQ(chat->messages.size(), 3000);

    MessageFiler filer(d);
    filer.add(4000, record(4000, chat), true, chat);
    EXPECT_THROW(filer.finish([] { throw std::runtime_error("attachments"); }), std::runtime_error);
    EXPECT_EQ(d.messages.size(), 3001);
    EXPECT_EQ(chat->messages.value(QStringLiteral("4000")), d.messages.value(4000));
}

} // namespace
