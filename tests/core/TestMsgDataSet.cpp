// SPDX-License-Identifier: GPL-3.0-or-later
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "MessageLists.h"
#include "MsgDataSet.h"
#include "MsgSetBuilder.h"
#include "ThreadedSuite.h"

namespace
{

// A set whose records point at each other in every way a reader links them.
MsgDataSet linkedSet()
{
    MsgSetBuilder b;
    _MsgChat *one = b.chat(1, QStringLiteral("+100"));
    _MsgChat *group = b.chat(2, QStringLiteral("chat123"));
    _MsgHandle *h1 = b.handle(one, 10, QStringLiteral("+100"));
    b.handle(group, 11, QStringLiteral("+200"));
    // The group's handle map is keyed by the rowid as text. Inserting h1 here makes one record
    // reachable from two conversations, so freeing the set must not delete it twice.
    group->handles.insert(QStringLiteral("10"), h1); // shared by two conversations
    for (int i = 1; i <= 20; ++i) {
        // Odd i go to the one-to-one conversation and even i to the group. Each message has h1 as
        // both sender and other, and its key, date and text all derive from i.
        _MsgMessage *m = b.message(i % 2 ? one : group, i, 1000 + i, QStringLiteral("m%1").arg(i), h1);
        m->other = h1;
        // i = 3, 6, 9, 12, 15 and 18 get an attachment, six in all.
        if (i % 3 == 0)
            b.attachment(m, 100 + i, QStringLiteral("a%1.jpg").arg(i), QStringLiteral("image/jpeg"));
    }
    // A message in no conversation, with two attachments.
    _MsgMessage *loose = b.message(nullptr, 50, 0, QString(), h1);
    b.attachment(loose, 500, QStringLiteral("x"));
    b.attachment(loose, 501, QStringLiteral("y"));
    // Altogether the set holds 21 messages and 8 attachments with filenames.
    return b.set();
}

LARKSPAN_THREADED_SUITE(MsgDataSetTest);

TEST(MsgDataSetTest, NullHandle)
{
    // A default-constructed set has no data behind it, yet its list calls still return empty
    // lists.
    const MsgDataSet set;
    EXPECT_TRUE(set.isNull());
    EXPECT_EQ(set.data(), nullptr);
    EXPECT_TRUE(set.chatList().isEmpty());
    EXPECT_TRUE(set.messageList().isEmpty());

    // create() allocates data whose four record maps start empty.
    const MsgDataSet fresh = MsgDataSet::create();
    ASSERT_FALSE(fresh.isNull());
    EXPECT_TRUE(fresh.data()->chats.isEmpty());
    EXPECT_TRUE(fresh.data()->handles.isEmpty());
    EXPECT_TRUE(fresh.data()->messages.isEmpty());
    EXPECT_TRUE(fresh.data()->attachments.isEmpty());
}

// Under the sanitizers a record freed twice aborts the test and one never
// freed fails it at exit; the checks here make sure the set is really gone
// or really still there.
TEST(MsgDataSetTest, LastHandleFreesEveryLinkedRecordOnce)
{
    MsgDataSet set = linkedSet();
    // A copy shares the same data instead of duplicating it, and resetting the original only drops
    // one of the two references.
    MsgDataSet copy = set;
    EXPECT_EQ(copy.data(), set.data());
    set = MsgDataSet();
    // The copy alone keeps every record alive: reading them through their
    // links would be a use after free otherwise.
    ASSERT_EQ(copy.messageList().size(), 21);
    int linkedAttachments = 0;
    for (const _MsgMessage *m : copy.messageList()) {
        ASSERT_NE(m->sender, nullptr);
        EXPECT_EQ(m->sender->id, QStringLiteral("+100"));
        if (m->chat) {
            // A conversation keys its messages by the message key written as a decimal string.
            EXPECT_TRUE(m->chat->messages.contains(QString::number(m->_key)));
        }
        for (const _MsgAttachment *a : m->attachmentIds())
            linkedAttachments += a->filename.isEmpty() ? 0 : 1;
    }
    // Six image attachments plus the loose message's two.
    EXPECT_EQ(linkedAttachments, 8);
    copy = MsgDataSet();
    EXPECT_TRUE(copy.isNull());
}

TEST(MsgDataSetTest, RecordUnderTwoKeysIsFreedOnce)
{
    MsgSetBuilder b;
    _MsgMessage *m = b.message(nullptr, 1, 0);
    // The same message is filed under keys 1 and 2 and the same handle under two keys, and a null
    // chat entry is added. The list reports both message entries, while destruction must free each
    // record once and tolerate the null.
    b.set().data()->messages.insert(2, m);
    _MsgHandle *h = b.handle(nullptr, 1, QStringLiteral("a"));
    b.set().data()->handles.insert(2, h);
    b.set().data()->chats.insert(3, nullptr);
    EXPECT_EQ(b.set().messageList().size(), 2);
}

TEST(MsgDataSetTest, LastHandleMayGoOnAnotherThread)
{
    MsgDataSet set = linkedSet();
    MsgDataSet forThread = set;
    set = MsgDataSet();
    // The lambda owns the only remaining reference, moved in so the calling thread keeps none.
    // Assigning an empty set inside the thread releases the records there.
    QThread *t = QThread::create([held = std::move(forThread)]() mutable { held = MsgDataSet(); });
    t->start();
    // The thread gets ten seconds to finish, otherwise the test fails.
    ASSERT_TRUE(t->wait(10000));
    delete t;
}

TEST(MsgDataSetTest, ListsComeInAscendingKeyOrder)
{
    MsgSetBuilder b;
    std::vector<qint64> keys;
    // That gives 33 keys from -30 to 194, including negatives. The fixed seed 7 keeps the shuffled
    // insertion order the same on every run.
    for (qint64 k = -30; k <= 200; k += 7)
        keys.push_back(k);
    std::mt19937 rng(7);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (qint64 k : keys) {
        b.chat(k);
        b.message(nullptr, k, 0);
    }
    // Both lists are expected in ascending key order, whatever order the records were inserted in.
    std::sort(keys.begin(), keys.end());
    QList<qint64> chatKeys, messageKeys;
    for (const _MsgChat *c : b.set().chatList())
        chatKeys.append(c->rowid);
    for (const _MsgMessage *m : b.set().messageList())
        messageKeys.append(m->_key);
    const QList<qint64> expected(keys.begin(), keys.end());
    EXPECT_EQ(chatKeys, expected);
    EXPECT_EQ(messageKeys, expected);
}

TEST(MsgDataSetTest, ChatsMessageListsFollowTheGivenConversations)
{
    MsgSetBuilder b;
    _MsgChat *a = b.chat(1);
    _MsgChat *c = b.chat(2);
    _MsgChat *empty = b.chat(3);
    const qint64 aKeys[] = {40, -3, 12, 7, 99, 5};
    for (qint64 k : aKeys)
        b.message(a, k, 0);
    b.message(c, 1000, 0);
    b.message(c, 1, 0);

    struct Case
    {
        QList<_MsgChat *> chats;
        QList<QList<qint64>> expected;
    };
    // Each input conversation yields its messages in ascending key order. An empty conversation or
    // a null pointer still yields an empty list, so output positions match input positions. A
    // conversation given twice is listed twice.
    const QList<Case> cases = {
        {{}, {}},
        {{a}, {{-3, 5, 7, 12, 40, 99}}},
        {{c, a}, {{1, 1000}, {-3, 5, 7, 12, 40, 99}}},
        {{empty, nullptr, c}, {{}, {}, {1, 1000}}},
        {{c, c}, {{1, 1000}, {1, 1000}}},
    };
    for (const Case &k : cases) {
        QList<QList<qint64>> got;
        for (const QList<_MsgMessage *> &list : chatsMessageLists(k.chats)) {
            QList<qint64> keys;
            for (const _MsgMessage *m : list)
                keys.append(m->_key);
            got.append(keys);
        }
        EXPECT_EQ(got, k.expected);
    }
}

} // namespace
