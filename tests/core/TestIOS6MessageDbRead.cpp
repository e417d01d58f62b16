// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "AddressBookFixture.h"
#include "CountryLibDb.h"
#include "IOS11SmsDbFixture.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "MessageRecycleDb.h"
#include "MessageText.h"
#include "PhoneNumber.h"
#include "SqlitePageDamage.h"
#include "ThreadedSuite.h"

namespace
{

// Builds SMS databases with test fixtures, opens them through IOS6MessageDb and checks what
// chats(), messages() and recycledMessages() leave in a MsgDataSet: conversations, handles,
// messages, attachments and the links between them. IOS6MessageDbReadTest gives every test its own
// temporary folder and helpers for comparing hash keys and for reads expected to fail;
// DeviceReadTest and AttachmentReadTest each write one small device file in SetUp. Each database
// is written by a fixture whose scope or SetUp ends before a fresh IOS6MessageDb opens the folder.
// Several tests read into the same set more than once and check that the records of the first read
// are kept rather than made again. Other tests damage a page of the file and check what is kept,
// how the failure is reported and that the connection still answers.
class IOS6MessageDbReadTest : public ::testing::Test
{
protected:
    // Removed with the fixture, so every test starts from an empty folder; root() and smsDb() are
    // derived from it.
    QTemporaryDir dir;
    QDir root() const { return QDir(dir.path()); }
    // The fixture decides where the SMS file lies under the folder; IOS6MessageDb is given only
    // root(), so both must agree on that layout.
    QString smsDb() const { return IOS6SmsDbFixture::smsDbPath(root()); }

    // Reads into set a file that is damaged: the read fails with SQLite's own
    // message, keeping what it read before.
    static void expectMalformedRead(IOS6MessageDb &db, MsgDataSet &set)
    {
        // Stays empty if messages() returns without throwing, and then find() gives npos, so a
        // read that does not fail also fails this check.
        std::string error;
        try {
            // set is passed by reference, so the caller can inspect whatever was put into it
            // before the exception.
            db.messages(set, 0);
        } catch (const std::exception &e) {
            error = e.what();
        }
        EXPECT_NE(error.find("malformed"), std::string::npos) << error;
    }

    static QStringList keysOf(const QHash<QString, _MsgMessage *> &hash)
    {
        // QHash keys come back in no fixed order; sorting makes two hashes with the same keys
        // compare equal as lists.
        QStringList keys = hash.keys();
        keys.sort();
        return keys;
    }
};

// A device's file: one-to-one chat 1 (+4915112345678 as stored, no
// country), group chat 2 (Ann and bob), chat 3 without messages.
class DeviceReadTest : public IOS6MessageDbReadTest
{
protected:
    void SetUp() override
    {
        // The third argument true writes the later message columns (item_type and the rest); the
        // damaged-page test uses false to leave them out.
        IOS6SmsDbFixture sms(smsDb(), IOS6SmsDbFixture::Device, true);
        // The bare national number is stored; the later test expects it to be normalised to
        // +4915112345678 using the country given to openDevice().
        ann = sms.addHandle(QStringLiteral("015112345678"));
        // bob gets his own service and country "us", which the read keeps instead of the current
        // country, and a mixed-case address that is expected to come back in lower case.
        bob = sms.addHandle(QStringLiteral("Bob@Example.com"), QStringLiteral("iMessage"), QStringLiteral("us"));
        // Joined to no chat, so the read is expected to skip this handle even though a message
        // names it.
        loner = sms.addHandle(QStringLiteral("+15550000009"));
        one = sms.addChat(QStringLiteral("SMS;-;+4915112345678"), QStringLiteral("+4915112345678"));
        sms.joinChatHandle(one, ann);
        // Group chat with style 43 and display name "Friends", which
        // ChatsTakeTheirLastDateFromTheNewestMessage expects to be read back unchanged.
        group = sms.addChat(QStringLiteral("iMessage;+;chat1"), QStringLiteral("chat1"), QStringLiteral("iMessage"), 43,
                            QStringLiteral("Friends"));
        sms.joinChatHandle(group, ann);
        sms.joinChatHandle(group, bob);
        // A chat with no messages at all: its last date is expected to stay 0, and reading only
        // this chat yields no messages.
        empty = sms.addChat(QStringLiteral("SMS;-;+15550000000"), QStringLiteral("+15550000000"));
        // The arguments after the texts are the date and is_from_me; m2 is the one sent by the
        // owner (1).
        m1 = sms.addMessage(one, ann, QStringLiteral("G1"), QStringLiteral("one"), 500, 0);
        m2 = sms.addMessage(one, ann, QStringLiteral("G2"), QStringLiteral("two"), 700, 1);
        // The trailing -1 is the value the fixture takes for "no other handle"; m3 is expected to
        // come back with a null other pointer.
        m3 = sms.addMessage(group, bob, QStringLiteral("G3"), QStringLiteral("three"), 600, 0, 0, -1,
                            QStringLiteral("iMessage"));
        // Ann added bob: an event naming its other party.
        event = sms.addMessage(group, ann, QStringLiteral("G4"), QString(), 650, 0, 1, bob);
        // The sharing message: excluded from the messages read, yet its date 9999 is the newest in
        // the group and is expected as the group's last date.
        sharing = sms.addMessage(group, bob, QStringLiteral("G5"), QString(), 9999, 0, 4, ann);
        // From a handle that is in no conversation, and a message in none.
        fromLoner = sms.addMessage(one, loner, QStringLiteral("G6"), QStringLiteral("who?"), 400, 0);
        // Chat id 0 writes no chat_message_join row, so this message belongs to no conversation
        // and is never read.
        unjoined = sms.addMessage(0, ann, QStringLiteral("G7"), QStringLiteral("nowhere"), 800, 0);
        // A stored country on the message itself; the read must keep "fr" rather than fill it from
        // the sender, which here is null anyway.
        sms.db().executeThrow(Sqlite3Sql("update message set country='fr' where rowid=?").addInt64Param(fromLoner));
    }

    std::unique_ptr<IOS6MessageDb> openDevice()
    {
        // The country string "262" is what the tests expect to give the "de" country and the +49
        // normalisation; false opens the file as a device copy rather than a local database.
        return std::make_unique<IOS6MessageDb>(root(), QStringLiteral("262"), false);
    }

    // Rowids returned by the fixture; the tests look records up by these instead of assuming 1, 2,
    // 3.
    qint64 ann = 0, bob = 0, loner = 0, one = 0, group = 0, empty = 0;
    qint64 m1 = 0, m2 = 0, m3 = 0, event = 0, sharing = 0, fromLoner = 0, unjoined = 0;
};

LARKSPAN_THREADED_SUITE(DeviceReadTest);

TEST_F(DeviceReadTest, ChatsTakeTheirLastDateFromTheNewestMessage)
{
    // chats() alone is used here; it must still find each chat's newest date without loading the
    // messages.
    auto db = openDevice();
    MsgDataSet set = MsgDataSet::create();
    db->chats(set);
    // All three chats are read, including the empty one.
    ASSERT_EQ(set.data()->chats.size(), 3);
    const _MsgChat *c1 = set.data()->chats.value(one);
    const _MsgChat *c2 = set.data()->chats.value(group);
    // Chat one holds dates 500, 700 and 400 (the loner's message), so the newest is 700.
    EXPECT_EQ(c1->_last, 700);
    // The group's rows are 600, 650 and 9999; the sharing row is left out of the messages but
    // still counts for the last date.
    EXPECT_EQ(c2->_last, 9999) << "the query counts every joined message";
    EXPECT_EQ(set.data()->chats.value(empty)->_last, 0);
    // Only chats with a group identifier fill group_id; the one-to-one chat has none.
    EXPECT_TRUE(c1->group_id.isEmpty());
    EXPECT_EQ(c2->display_name, QStringLiteral("Friends"));
    EXPECT_EQ(c2->style, 43);
    EXPECT_EQ(c2->service_name, QStringLiteral("iMessage"));
    // handles of a chat are keyed by the handle rowid as a string, as the contains() check on the
    // next line shows.
    EXPECT_EQ(QStringList(c2->handles.keys()).size(), 2);
    EXPECT_TRUE(c2->handles.contains(QString::number(bob)));
    // ann and bob appear because they are joined to a chat; loner is not, even though message G6
    // names it.
    EXPECT_EQ(set.data()->handles.size(), 2) << "handles in no conversation are not read";
}

TEST_F(DeviceReadTest, HandlesAreNormalisedForTheirCountry)
{
    auto db = openDevice();
    MsgDataSet set = MsgDataSet::create();
    db->chats(set);
    // Builds the same country lookup the reader uses, so the expected number is computed rather
    // than written down.
    CountryLibDb countries(QStringLiteral("262"));
    const QString german = normalizePhoneNumber(countries.currentCountry(), QStringLiteral("015112345678"));
    // Guards the test's own premise: if normalisation changed, the following checks would fail for
    // an unrelated reason.
    ASSERT_EQ(german, QStringLiteral("+4915112345678"));
    const _MsgHandle *a = set.data()->handles.value(ann);
    EXPECT_EQ(a->id, german);
    // The handle had no stored country, so it takes the current one; the uppercase form is
    // expected to be lowered.
    EXPECT_EQ(a->country, QStringLiteral("de")) << "the current country, in lower case";
    // The stored original is kept next to the normalised id.
    EXPECT_EQ(a->uncanonicalized_id, QStringLiteral("015112345678"));
    const _MsgHandle *b = set.data()->handles.value(bob);
    // Non-numbers are not normalised as phone numbers but are expected in lower case.
    EXPECT_EQ(b->id, QStringLiteral("bob@example.com"));
    EXPECT_EQ(b->country, QStringLiteral("us"));
    // No address book was written in this test, so no contact names are filled.
    EXPECT_TRUE(a->_ct_name.isEmpty()) << "no address book, no names";
}

TEST_F(DeviceReadTest, NamesAndPicturesComeFromTheAddressBook)
{
    // Written into the same temporary folder the reader opens, before the reader is created.
    AddressBookFixture book(dir.path());
    book.addPerson(1, QStringLiteral("Ann"), QString(), QStringLiteral("Lee"));
    // Stored with spaces; the test expects it to match ann's 015112345678 after normalisation.
    book.addValue(1, QStringLiteral("0151 1234 5678"));
    // Eight bytes with a leading non-ASCII byte, so the explicit length keeps the QByteArray
    // exact.
    book.addThumbnail(1, QByteArray("\x89PNG-ann", 8));
    book.write();
    auto db = openDevice();
    MsgDataSet set = MsgDataSet::create();
    db->chats(set);
    // First and last names joined with a space; the empty middle name adds nothing.
    EXPECT_EQ(set.data()->handles.value(ann)->_ct_name, QStringLiteral("Ann Lee"));
    EXPECT_EQ(set.data()->handles.value(ann)->_photo, QByteArray("\x89PNG-ann", 8));
    // bob has no matching address book entry.
    EXPECT_TRUE(set.data()->handles.value(bob)->_ct_name.isEmpty());
}

TEST_F(DeviceReadTest, MessagesAreLinkedAndLocationSharingIsLeftOut)
{
    auto db = openDevice();
    MsgDataSet set = MsgDataSet::create();
    // Chat id 0 reads every conversation.
    db->messages(set, 0);
    const auto &messages = set.data()->messages;
    // m1, m2, m3, event and fromLoner: five of the seven rows written.
    EXPECT_EQ(messages.size(), 5);
    EXPECT_FALSE(messages.contains(sharing));
    EXPECT_FALSE(messages.contains(unjoined)) << "messages in no conversation are never read";

    const _MsgMessage *first = messages.value(m1);
    EXPECT_EQ(first->_key, m1);
    EXPECT_EQ(first->rowid, m1);
    EXPECT_EQ(first->guid, QStringLiteral("G1"));
    EXPECT_EQ(first->text, QStringLiteral("one"));
    EXPECT_EQ(first->date, 500);
    // The value the reader sets for every message of this file, checked here as read.
    EXPECT_EQ(first->version, 10);
    EXPECT_EQ(first->handle_id, ann);
    EXPECT_FALSE(first->_deleted);
    // sender points at the same _MsgHandle record held in the set's handles, not at a copy.
    EXPECT_EQ(first->sender, set.data()->handles.value(ann));
    // m1 has no stored country, so it inherits ann's "de".
    EXPECT_EQ(first->country, QStringLiteral("de")) << "taken from the sender when empty";
    EXPECT_EQ(first->chat, set.data()->chats.value(one));
    EXPECT_EQ(messages.value(m2)->is_from_me, 1);

    const _MsgMessage *added = messages.value(event);
    // The event written with item type 1 and bob as its other party.
    EXPECT_EQ(added->item_type, 1);
    EXPECT_EQ(added->other_handle, bob);
    // other_handle keeps the rowid and other links it to bob's record in the set.
    EXPECT_EQ(added->other, set.data()->handles.value(bob));
    EXPECT_EQ(messages.value(m3)->other, nullptr);

    const _MsgMessage *stranger = messages.value(fromLoner);
    // The loner handle was never read, so the message keeps no sender, yet it is still read as
    // part of chat one.
    EXPECT_EQ(stranger->sender, nullptr) << "its handle is in no conversation";
    EXPECT_EQ(stranger->country, QStringLiteral("fr"));

    // Chats key their messages by the message rowid as a string; sorting in keysOf makes the order
    // fixed.
    EXPECT_EQ(keysOf(set.data()->chats.value(one)->messages),
              QStringList({QString::number(m1), QString::number(m2), QString::number(fromLoner)}));
    EXPECT_EQ(keysOf(set.data()->chats.value(group)->messages),
              QStringList({QString::number(m3), QString::number(event)}));
    // messageCount() counts the five read, not the seven rows in the table.
    EXPECT_EQ(db->messageCount(), 5);
    // True because SetUp wrote the file with the later columns.
    EXPECT_TRUE(db->hasItemType());
}

TEST_F(DeviceReadTest, OneConversationOrAll)
{
    struct Case
    {
        qint64 chatId;
        int messages;
    };
    // Zero and negative ids read all five; chat ids 1, 2 and 3 are the chats in the order SetUp
    // made them, holding 3, 2 and 0 messages; 99 names no chat.
    const QList<Case> cases = {{0, 5}, {-1, 5}, {-2047483647, 5}, {1, 3}, {2, 2}, {3, 0}, {99, 0}};
    for (const Case &c : cases) {
        // A fresh reader and set for each case, so counts from one case do not carry into the
        // next.
        auto db = openDevice();
        MsgDataSet set = MsgDataSet::create();
        db->messages(set, c.chatId);
        EXPECT_EQ(set.data()->messages.size(), c.messages) << c.chatId;
        // Whatever chatId is given, every conversation is put into the set, even one that gets no
        // messages.
        EXPECT_EQ(set.data()->chats.size(), 3) << "every conversation is read";
    }
}

TEST_F(DeviceReadTest, LoadingTwiceReusesEveryRecord)
{
    auto db = openDevice();
    MsgDataSet set = MsgDataSet::create();
    // The first load brings in chat one only, three messages.
    db->messages(set, 1);
    _MsgMessage *first = set.data()->messages.value(m1);
    // A marker in memory: if a later load rebuilt or refilled the record, this text would be
    // replaced by "one".
    first->text = QStringLiteral("changed in memory");
    db->messages(set, 0);
    // Loaded twice more to show that repeated full loads neither duplicate records nor grow the
    // chats' hashes.
    db->messages(set, 0);
    EXPECT_EQ(set.data()->messages.size(), 5);
    EXPECT_EQ(set.data()->chats.size(), 3);
    EXPECT_EQ(set.data()->handles.size(), 2);
    // Same pointer: the record made by the first load is found again, not replaced.
    EXPECT_EQ(set.data()->messages.value(m1), first);
    EXPECT_EQ(first->text, QStringLiteral("changed in memory")) << "fields are not read again";
    // Still three: m1, m2 and fromLoner are not added to chat one again.
    EXPECT_EQ(set.data()->chats.value(one)->messages.size(), 3);
}

TEST_F(DeviceReadTest, AMessageInTwoConversationsIsOneRecordInBoth)
{
    {
        // A raw connection adds the second join row after SetUp has written the file; its scope
        // ends before the reader opens it.
        Sqlite3DB raw;
        raw.openThrow(smsDb(), Sqlite3DB::ReadWrite);
        raw.executeThrow(Sqlite3Sql("insert into chat_message_join(chat_id, message_id) values(?,?)")
                             .addInt64Param(group)
                             .addInt64Param(m1));
    }
    auto db = openDevice();
    MsgDataSet set = MsgDataSet::create();
    db->messages(set, 0);
    const _MsgMessage *m = set.data()->messages.value(m1);
    // Still five: the extra join makes no second record for m1.
    EXPECT_EQ(set.data()->messages.size(), 5);
    EXPECT_EQ(set.data()->chats.value(one)->messages.value(QString::number(m1)), m);
    // The same record is reachable from both chats under the same key.
    EXPECT_EQ(set.data()->chats.value(group)->messages.value(QString::number(m1)), m);
    // The conversation of its last row, the join added last.
    EXPECT_EQ(m->chat, set.data()->chats.value(group));
}

LARKSPAN_THREADED_SUITE(IOS6MessageDbReadTest);

// Enough rows that the conversations' hashes are filled on several threads
// while the attachments are read: conversations of very different sizes, some
// messages in two of them, some with attachments; every conversation holds
// exactly its own messages, and each message its attachments, as when its
// conversation is read alone.
TEST_F(IOS6MessageDbReadTest, ManyRowsInConversationsOfAllSizes)
{
    // Sizes from 15000 down to 0 give conversations of very different sizes; they sum to 24548
    // messages.
    const int sizes[] = {15000, 6000, 2500, 700, 300, 40, 7, 1, 0};
    QList<qint64> chats;
    {
        IOS6SmsDbFixture sms(smsDb(), IOS6SmsDbFixture::Device, true);
        // One transaction around all rows, committed at the end of the block.
        sms.begin();
        const qint64 handle = sms.addHandle(QStringLiteral("+15550000001"));
        // n counts messages across all chats; it drives the guids, dates, attachments and
        // is_from_me.
        int n = 0;
        // The chat made just before this one; 0 for the first, which has no chat before it.
        qint64 previous = 0;
        for (int size : sizes) {
            const qint64 chat = sms.addChat(QStringLiteral("SMS;-;+1555%1").arg(chats.size()),
                                            QStringLiteral("+1555%1").arg(chats.size()));
            sms.joinChatHandle(chat, handle);
            for (int i = 0; i < size; ++i, ++n) {
                const qint64 m =
                    sms.addMessage(chat, handle, QStringLiteral("G%1").arg(n), QStringLiteral("t"), 1000 + n, n % 2);
                // Every hundredth message is in the conversation before too.
                if (previous > 0 && i % 100 == 0)
                    sms.joinChatMessage(previous, m);
                // n % 250 == 0 over n from 0 to 24547 hits 0, 250, …, 24500: 99 messages get an
                // attachment.
                if (n % 250 == 0) {
                    sms.addAttachment(m, QStringLiteral("A%1").arg(n),
                                      QStringLiteral("~/Library/SMS/Attachments/%1.jpg").arg(n),
                                      QStringLiteral("image/jpeg"));
                }
            }
            chats << chat;
            previous = chat;
        }
        sms.commit();
    }
    // A fresh reader for each read, with no country given; the test is about links, not
    // normalisation.
    auto open = [this] { return std::make_unique<IOS6MessageDb>(root(), QString(), false); };
    MsgDataSet all = MsgDataSet::create();
    open()->messages(all, 0);
    // 24548 is the sum of the sizes; messages joined to two chats are still one record each.
    EXPECT_EQ(all.data()->messages.size(), 24548);
    // The 99 messages with n divisible by 250, one attachment each.
    EXPECT_EQ(all.data()->attachments.size(), 99);
    // Each chat read alone in a new set must give exactly the keys and attachments it has in the
    // full read.
    for (qint64 chat : std::as_const(chats)) {
        MsgDataSet alone = MsgDataSet::create();
        // The empty chat of size 0 is read too; it must still exist, with an empty hash.
        open()->messages(alone, chat);
        const _MsgChat *together = all.data()->chats.value(chat);
        const _MsgChat *single = alone.data()->chats.value(chat);
        ASSERT_TRUE(together && single) << chat;
        EXPECT_EQ(keysOf(together->messages), keysOf(single->messages)) << chat;
        for (auto it = together->messages.cbegin(); it != together->messages.cend(); ++it) {
            const _MsgMessage *m = it.value();
            // The chat's entry must be the very record held in the set's messages under the same
            // rowid.
            ASSERT_EQ(m, all.data()->messages.value(it.key().toLongLong())) << chat << " " << qPrintable(it.key());
            const _MsgMessage *read = single->messages.value(it.key());
            ASSERT_TRUE(read);
            // Compared by sorted attachment keys, since the two sets hold different record
            // pointers.
            QStringList got = m->attachments.keys();
            QStringList alone = read->attachments.keys();
            got.sort();
            alone.sort();
            ASSERT_EQ(got, alone) << qPrintable(m->guid);
        }
    }
}

// A file damaged half way through its message table: the read fails with
// SQLite's own message, the messages before the damaged page are kept and
// linked as they were read, none of those after it is, and the connection
// serves the next call.
TEST_F(IOS6MessageDbReadTest, ADamagedPageHalfWayKeepsTheMessagesBeforeIt)
{
    // 4000 rows, each padded with 80 characters, so the message table covers many pages and page
    // 2000's row lies in the middle.
    constexpr int kMessages = 4000;
    qint64 chat = 0;
    // Used as the fallback passed to smallestNumbered below and then replaced by its result.
    int before = kMessages;
    {
        // Without the later columns, so that the conversations' last dates
        // come from the rows on the way rather than from a query before.
        IOS6SmsDbFixture sms(smsDb(), IOS6SmsDbFixture::Device, false);
        sms.begin();
        const qint64 handle = sms.addHandle(QStringLiteral("+15550000001"));
        chat = sms.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
        sms.joinChatHandle(chat, handle);
        for (int i = 0; i < kMessages; ++i) {
            sms.addMessage(chat, handle, QStringLiteral("G%1").arg(i),
                           QStringLiteral("marker-%1-").arg(i, 5, 10, QLatin1Char('0')) + QString(80, QLatin1Char('x')),
                           1000 + i, i % 2);
        }
        sms.commit();
    }
    QByteArray page;
    // Damages the page that holds message 2000's text and hands back its bytes.
    ASSERT_TRUE(damagePageHolding(smsDb(), "marker-02000-", &page));
    // The messages before the page are those before its first one.
    before = smallestNumbered(page, "marker-", before);

    IOS6MessageDb db(root(), QString(), false);
    MsgDataSet set = MsgDataSet::create();
    // The full read stops on the damaged page and throws, leaving in set what was read before it.
    expectMalformedRead(db, set);
    const auto &messages = set.data()->messages;
    // Sanity bounds on the found page: it holds message 2000 and, as asserted here, starts after
    // message 1000.
    ASSERT_GT(before, 1000);
    ASSERT_LE(before, 2000);
    // Exactly the messages before the page, none after it, so rows beyond the damage are not read
    // out of order.
    ASSERT_EQ(messages.size(), before);
    const _MsgChat *c = set.data()->chats.value(chat);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->messages.size(), messages.size());
    // Read in rowid order: the first ones, each linked.
    for (qint64 rowid = 1; rowid <= messages.size(); ++rowid) {
        const _MsgMessage *m = messages.value(rowid);
        ASSERT_TRUE(m) << rowid;
        EXPECT_EQ(m->chat, c);
        EXPECT_EQ(c->messages.value(QString::number(rowid)), m);
        EXPECT_TRUE(m->text.startsWith(QStringLiteral("marker-%1-").arg(rowid - 1, 5, 10, QLatin1Char('0'))));
    }
    // The connection is free for the next query.
    Sqlite3Cursor chats = db.queryThrow(Sqlite3Sql("select count(*) from chat"));
    ASSERT_TRUE(chats.moveNext());
    EXPECT_EQ(chats.getInt64(0), 1);
}

// A file whose attachment table is damaged: the read fails with SQLite's own
// message once the messages are in, and every message read is linked into its
// conversation as it would be without the failure, however many there are
// (many are put into their conversations on several threads).
TEST_F(IOS6MessageDbReadTest, AFailureOfTheAttachmentsLeavesTheMessagesLinked)
{
    // 10 rows and 20010 rows, the larger so that putting messages into conversations is spread
    // over several threads.
    for (const int count : {10, 20010}) {
        SCOPED_TRACE(count);
        // Each count writes a new file, so the previous round's damaged file is removed first.
        QFile::remove(smsDb());
        qint64 chats[2] = {};
        {
            IOS6SmsDbFixture sms(smsDb(), IOS6SmsDbFixture::Device, true);
            sms.begin();
            const qint64 handle = sms.addHandle(QStringLiteral("+15550000001"));
            for (int c = 0; c < 2; ++c) {
                chats[c] =
                    sms.addChat(QStringLiteral("SMS;-;+1555000000%1").arg(c), QStringLiteral("+1555000000%1").arg(c));
                sms.joinChatHandle(chats[c], handle);
            }
            for (int i = 0; i < count; ++i) {
                // Messages alternate between the two chats by i % 2, so each chat holds count / 2:
                // 5 and 10005.
                const qint64 m = sms.addMessage(chats[i % 2], handle, QStringLiteral("G%1").arg(i), QStringLiteral("t"),
                                                1000 + i, i % 2);
                // Every fifth message gets an attachment; message 0's file name "damaged-0.jpg"
                // marks the page to damage.
                if (i % 5 == 0)
                    sms.addAttachment(m, QStringLiteral("A%1").arg(i),
                                      QStringLiteral("~/Library/SMS/Attachments/damaged-%1.jpg").arg(i),
                                      QStringLiteral("image/jpeg"));
            }
            sms.commit();
        }
        QByteArray page;
        // Damages the attachment page, so messages are read completely and the failure comes
        // afterwards.
        ASSERT_TRUE(damagePageHolding(smsDb(), "damaged-0.jpg", &page));

        IOS6MessageDb db(root(), QString(), false);
        MsgDataSet set = MsgDataSet::create();
        expectMalformedRead(db, set);
        const auto &messages = set.data()->messages;
        // All messages are in the set despite the later failure.
        ASSERT_EQ(messages.size(), count);
        for (int c = 0; c < 2; ++c) {
            const _MsgChat *chat = set.data()->chats.value(chats[c]);
            ASSERT_TRUE(chat);
            // Each message linked once into its own chat, with no partial or duplicated entries.
            EXPECT_EQ(chat->messages.size(), count / 2) << c;
            for (auto it = chat->messages.cbegin(); it != chat->messages.cend(); ++it) {
                ASSERT_EQ(it.value(), messages.value(it.key().toLongLong()));
                // chat is set back on every message to the conversation holding it.
                ASSERT_EQ(it.value()->chat, chat);
            }
        }
    }
}

// Rowids close together, far apart and at the ends of the 64-bit range: each
// message is one record under its rowid, in every conversation it is joined
// to, and a second read into the same set finds the records of the first.
TEST_F(IOS6MessageDbReadTest, EveryRowidIsOneRecordHoweverTheRowidsLie)
{
    // Cases of consecutive rowids, rowids far apart, rowids at both ends of the 64-bit range and
    // only negative rowids.
    const QList<QList<qint64>> cases = {
        {1, 2, 3, 4, 5},
        {7, 5000, 900000},
        {std::numeric_limits<qint64>::min() + 1, -1, 0, std::numeric_limits<qint64>::max()},
        {-3, -2, -1},
    };
    for (const QList<qint64> &rowids : cases) {
        SCOPED_TRACE(rowids.first());
        // A separate folder per case, so each case writes its own file and the base fixture's dir
        // stays unused.
        QTemporaryDir own;
        const QDir where(own.path());
        qint64 first = 0, second = 0;
        {
            IOS6SmsDbFixture sms(IOS6SmsDbFixture::smsDbPath(where), IOS6SmsDbFixture::Device, true);
            const qint64 h = sms.addHandle(QStringLiteral("+15550000001"));
            first = sms.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
            second = sms.addChat(QStringLiteral("SMS;-;+15550000002"), QStringLiteral("+15550000002"));
            sms.joinChatHandle(first, h);
            sms.joinChatHandle(second, h);
            // Made where the table puts them, then moved to the wanted rowid.
            for (int i = 0; i < rowids.size(); ++i) {
                const qint64 made =
                    sms.addMessage(first, h, QStringLiteral("G%1").arg(i), QStringLiteral("t%1").arg(i), 100 + i, 0);
                // The message row is moved to the wanted rowid and its join row follows, so the
                // message stays in chat first.
                sms.db().executeThrow(Sqlite3Sql("update message set rowid=? where rowid=?")
                                          .addInt64Param(rowids.at(i))
                                          .addInt64Param(made));
                sms.db().executeThrow(Sqlite3Sql("update chat_message_join set message_id=? where message_id=?")
                                          .addInt64Param(rowids.at(i))
                                          .addInt64Param(made));
            }
            // Only the first message of each case is also joined to chat second.
            sms.joinChatMessage(second, rowids.first());
        }
        IOS6MessageDb db(where, QString(), false);
        MsgDataSet set = MsgDataSet::create();
        // The first read takes chat second alone: one message.
        db.messages(set, second);
        ASSERT_EQ(set.data()->messages.size(), 1);
        const _MsgMessage *early = set.data()->messages.value(rowids.first());
        // The full read into the same set must find the record made above rather than add another
        // under the same rowid.
        db.messages(set, 0);
        ASSERT_EQ(set.data()->messages.size(), rowids.size());
        EXPECT_EQ(set.data()->messages.value(rowids.first()), early) << "the first read's record is kept";
        for (int i = 0; i < rowids.size(); ++i) {
            const _MsgMessage *m = set.data()->messages.value(rowids.at(i));
            ASSERT_NE(m, nullptr) << rowids.at(i);
            EXPECT_EQ(m->rowid, rowids.at(i));
            // _key and rowid agree even for the smallest and largest rowids.
            EXPECT_EQ(m->_key, rowids.at(i));
            EXPECT_EQ(m->guid, QStringLiteral("G%1").arg(i));
            EXPECT_EQ(m->text, QStringLiteral("t%1").arg(i));
            EXPECT_EQ(set.data()->chats.value(first)->messages.value(QString::number(rowids.at(i))), m);
        }
        EXPECT_EQ(set.data()->chats.value(first)->messages.size(), rowids.size());
        EXPECT_EQ(set.data()->chats.value(second)->messages.size(), 1);
        // messageList() yields each message once, with as many entries as rowids written.
        EXPECT_EQ(set.messageList().size(), rowids.size());

        // A new set read at once holds the same.
        MsgDataSet fresh = MsgDataSet::create();
        // A full read into an empty set must give the same rowids without the earlier partial
        // read.
        db.messages(fresh, 0);
        QList<qint64> keys = fresh.data()->messages.keys();
        std::sort(keys.begin(), keys.end());
        // Sorted because keys() of a hash comes in no fixed order; each case's rowids are listed
        // in ascending order.
        EXPECT_EQ(keys, rowids);
        EXPECT_EQ(fresh.data()->chats.value(second)->messages.value(QString::number(rowids.first())),
                  fresh.data()->messages.value(rowids.first()));
    }
}

TEST_F(IOS6MessageDbReadTest, WithoutItemTypeEveryJoinedMessageIsRead)
{
    {
        // false writes the file without item_type and the later columns.
        IOS6SmsDbFixture sms(smsDb(), IOS6SmsDbFixture::Device, false);
        const qint64 h = sms.addHandle(QStringLiteral("+15550000001"));
        const qint64 c = sms.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
        sms.joinChatHandle(c, h);
        for (int i = 0; i < 4; ++i)
            sms.addMessage(c, h, QStringLiteral("G%1").arg(i), QStringLiteral("t"), 100 + i, 0);
    }
    IOS6MessageDb db(root(), QString(), false);
    // hasItemType() reports false before any read has opened the file.
    EXPECT_FALSE(db.hasItemType()) << "before opening";
    MsgDataSet set = MsgDataSet::create();
    db.messages(set, 0);
    // Without item_type no row can be told to be left out, so all four joined messages are read.
    EXPECT_EQ(set.data()->messages.size(), 4);
    EXPECT_FALSE(db.hasItemType());
    EXPECT_EQ(db.messageCount(), 4);
    const _MsgMessage *m = set.data()->messages.value(1);
    // Columns the file lacks read as 0.
    EXPECT_EQ(m->item_type, 0);
    EXPECT_EQ(m->is_audio_message, 0);
}

TEST_F(IOS6MessageDbReadTest, ALocalDatabaseKeepsItsStoredLastDateAndNames)
{
    {
        // true opens the folder as a local database, which has the _last, _ct_name and _photo
        // columns; ensureOpen() creates it so the rows can be inserted.
        IOS6MessageDb db(root(), QString(), true);
        db.ensureOpen();
        db.executeThrow("insert into handle(id, service, country, _ct_name, _photo) "
                        "values('+15550000001','SMS','us','Ann',x'0102')");
        db.executeThrow("insert into chat(guid, style, state, chat_identifier, service_name, account_login, _last) "
                        "values('SMS;-;+15550000001', 45, 3, '+15550000001', 'SMS', 'E:', 0)");
        // Rowid 1 of chat, handle and message is assumed for the join rows, since each is the
        // first row of its empty table.
        db.executeThrow("insert into chat_handle_join values(1, 1)");
        db.executeThrow("insert into message(guid, text, handle_id, date) values('L1', 'kept', 1, 12345)");
        db.executeThrow("insert into chat_message_join values(1, 1)");
    }
    // Reopened as a local database after the first object is destroyed at the end of the block.
    IOS6MessageDb db(root(), QString(), true);
    MsgDataSet set = MsgDataSet::create();
    db.messages(set, 0);
    // A stored _last is used as it is, even 0, instead of being worked out from the message's date
    // 12345.
    EXPECT_EQ(set.data()->chats.value(1)->_last, 0) << "the column stands, even at 0";
    EXPECT_EQ(set.data()->handles.value(1)->_ct_name, QStringLiteral("Ann"));
    // Stored contact data comes from the database itself, not from an address book.
    EXPECT_EQ(set.data()->handles.value(1)->_photo, QByteArray("\x01\x02", 2));
    EXPECT_EQ(set.data()->messages.value(1)->text, QStringLiteral("kept"));
    // The message row gave no other handle, so the read sets -1.
    EXPECT_EQ(set.data()->messages.value(1)->other_handle, -1);
}

TEST_F(IOS6MessageDbReadTest, RecycledMessagesAreThoseNoLongerInTheDatabase)
{
    {
        // Without the third argument, so whatever the fixture uses by default.
        IOS6SmsDbFixture sms(smsDb(), IOS6SmsDbFixture::Device);
        const qint64 h = sms.addHandle(QStringLiteral("+15550000001"));
        const qint64 c = sms.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
        sms.joinChatHandle(c, h);
        // The guid of the one message still in the database; the recycle entry with this guid must
        // not appear as deleted.
        sms.addMessage(c, h, QStringLiteral("AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA"), QStringLiteral("live"), 100, 0);
    }
    {
        // The recycle file lies in the same folder the reader opens; the block closes it before
        // reading.
        MessageRecycleDb recycle(root().absoluteFilePath(QStringLiteral("recycle.db")));
        _MsgMessage live;
        live.guid = QStringLiteral("AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA");
        live.text = QStringLiteral("live");
        live.date = 100;
        // The same guid as the live message, so it is already in the database and is not added as
        // deleted.
        recycle.insertMessage(live, QStringLiteral("+15550000001"), QStringLiteral("+15550000001"), 1);
        _MsgMessage gone;
        gone.guid = QStringLiteral("BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB");
        gone.text = QStringLiteral("carved");
        gone.date = 50;
        gone.handle_id = 1;
        gone.service = QStringLiteral("SMS");
        // A guid absent from the database: the only one expected to come back with _deleted set.
        recycle.insertMessage(gone, QStringLiteral("+15550000001"), QStringLiteral("+15550000001"), 2);
    }
    IOS6MessageDb db(root(), QString(), false);
    MsgDataSet set = MsgDataSet::create();
    db.messages(set, 0);
    // Run after messages(), so the set already holds the live message and the chats to link
    // recycled ones to.
    db.recycledMessages(set);
    QStringList deleted;
    for (const _MsgMessage *m : set.messageList()) {
        if (m->_deleted)
            deleted.append(m->text);
    }
    EXPECT_EQ(deleted, QStringList{QStringLiteral("carved")});
    // The live message and the recycled one: two, not three.
    EXPECT_EQ(set.data()->messages.size(), 2);
    // It joins the conversation the database has for its identifier.
    const _MsgMessage *carved = set.data()->messages.value(2047483650);
    ASSERT_NE(carved, nullptr);
    // Joined by its identifier +15550000001 to the database's chat 1.
    EXPECT_EQ(carved->chat, set.data()->chats.value(1));
}

} // namespace

namespace
{

// Without _last the newest date comes from the messages: by a query, or,
// when every message is read and none is left out, from the rows read.
TEST_F(IOS6MessageDbReadTest, LastDatesAreTheSameHoweverTheyAreFound)
{
    // Both file layouts: without item_type the newest date can come from the rows read; with it,
    // from a query.
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "with item_type" : "without item_type");
        {
            IOS6SmsDbFixture sms(smsDb(), IOS6SmsDbFixture::Device, later);
            const qint64 h = sms.addHandle(QStringLiteral("+15550000001"));
            const qint64 a = sms.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
            const qint64 b = sms.addChat(QStringLiteral("SMS;-;+15550000002"), QStringLiteral("+15550000002"));
            // A third chat with no messages, whose last date must stay 0.
            sms.addChat(QStringLiteral("SMS;-;+15550000003"), QStringLiteral("+15550000003"));
            sms.joinChatHandle(a, h);
            sms.addMessage(a, h, QStringLiteral("A1"), QStringLiteral("x"), 900, 0);
            sms.addMessage(a, h, QStringLiteral("A2"), QStringLiteral("x"), 300, 0);
            sms.addMessage(b, h, QStringLiteral("B1"), QStringLiteral("x"), 50, 0);
            // Joined to both: counts for both.
            const qint64 shared = sms.addMessage(b, h, QStringLiteral("S"), QStringLiteral("x"), 1200, 0);
            sms.joinChatMessage(a, shared);
            // Not in any conversation: counts for none.
            sms.addMessage(0, h, QStringLiteral("N"), QStringLiteral("x"), 5000, 0);
        }
        // a has 900, 300 and 1200; b has 50 and 1200; the third chat has none: {1200, 1200, 0}, in
        // the order chatList() yields.
        const QList<int> expected = {1200, 1200, 0};
        struct Way
        {
            const char *label;
            // -100 is a marker of this test, not a chat id passed to messages().
            qint64 chatId; // -100: chats() alone
        };
        // chats() alone, a full read, and chat 2 (b) alone: each must end with the same last dates
        // for all three chats.
        for (const Way &way : {Way{"chats alone", -100}, Way{"all messages", 0}, Way{"one conversation", 2}}) {
            // A fresh reader and set for each way, so no way reuses what another found.
            IOS6MessageDb db(root(), QString(), false);
            MsgDataSet set = MsgDataSet::create();
            if (way.chatId == -100)
                db.chats(set);
            else
                db.messages(set, way.chatId);
            QList<int> lasts;
            for (const _MsgChat *c : set.chatList())
                lasts.append(c->_last);
            EXPECT_EQ(lasts, expected) << way.label;
        }
        // Removed so that the next round writes its file from scratch.
        QFile::remove(smsDb());
    }
}

} // namespace

namespace
{

// Each message of a later phone's file, with the dates it must read as.
struct LaterDates
{
    const char *guid;
    // The rowid of the chat made first or second by the test below.
    qint64 chat; // 1 or 2
    // Expected whole seconds; 0 where the message holds no such date.
    int date, dateRead, dateDelivered, datePlayed;
};

} // namespace

// From iOS 11 on a phone keeps every date of a message in nanoseconds since
// 2001: each reads as the whole seconds it holds, and so do the newest dates
// of the conversations, however they are found. A date that did not happen
// stays 0, and the attachments' dates, which stay in seconds, as they are.
TEST_F(IOS6MessageDbReadTest, DatesInNanosecondsOfALaterPhoneReadAsSeconds)
{
    using M = IOS11SmsDbFixture::Message;
    qint64 picture = 0;
    {
        // Written in the later layout, where every date of a message is stored in nanoseconds.
        IOS11SmsDbFixture sms(smsDb());
        const qint64 ann = sms.addHandle(QStringLiteral("ann@example.com"));
        const qint64 bob = sms.addHandle(QStringLiteral("+15555550123"), QStringLiteral("SMS"));
        const qint64 withAnn = sms.addChat(ann, QStringLiteral("ann@example.com"));
        const qint64 withBob = sms.addChat(bob, QStringLiteral("+15555550123"), QStringLiteral("SMS"));
        M read;
        read.chat = withAnn;
        read.handle = ann;
        read.guid = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
        read.text = QStringLiteral("received and read");
        // 531234567891234567 ns reads as 531234567 s: the fraction is dropped.
        read.date = 531234567891234567;
        read.dateRead = 531234600123456789;
        picture = sms.addMessage(read);
        sms.addAttachment(picture, QStringLiteral("at_0_3F2504E0-4F89-41D3-9A0C-0305E82C3301"),
                          QStringLiteral("~/Library/SMS/Attachments/4a/10/IMG_0001.jpeg"), QStringLiteral("image/jpeg"),
                          531234560);
        M sent;
        sent.chat = withAnn;
        sent.handle = ann;
        sent.guid = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3302");
        sent.text = QStringLiteral("sent and delivered");
        sent.isFromMe = 1;
        sent.date = 531240000000000000;
        sent.dateDelivered = 531240002500000000;
        sms.addMessage(sent);
        M audio;
        audio.chat = withAnn;
        audio.handle = ann;
        audio.guid = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3303");
        audio.audio = true;
        // 531300000999999999 ns must read as 531300000, not 531300001: seconds are truncated, not
        // rounded.
        audio.date = 531300000999999999;
        audio.dateRead = 531300050000000000;
        // 531300060000000001 ns reads as 531300060.
        audio.datePlayed = 531300060000000001;
        sms.addMessage(audio);
        M unread;
        unread.chat = withBob;
        unread.handle = bob;
        unread.service = QStringLiteral("SMS");
        unread.guid = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3304");
        unread.text = QStringLiteral("not read yet");
        // No read, delivered or played date is set, so all three must stay 0.
        unread.date = 560000000000000000;
        sms.addMessage(unread);
    }
    const LaterDates expected[] = {
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", 1, 531234567, 531234600, 0, 0},
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3302", 1, 531240000, 0, 531240002, 0},
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3303", 1, 531300000, 531300050, 0, 531300060},
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3304", 2, 560000000, 0, 0, 0},
    };

    struct Way
    {
        const char *label;
        qint64 chatId; // -100: chats() alone
    };
    for (const Way &way : {Way{"chats alone", -100}, Way{"all messages", 0}, Way{"one conversation", 1}}) {
        SCOPED_TRACE(way.label);
        // A fresh reader for each way; "310" is the country string given to it.
        IOS6MessageDb db(root(), QStringLiteral("310"), false);
        MsgDataSet set = MsgDataSet::create();
        if (way.chatId == -100)
            db.chats(set);
        else
            db.messages(set, way.chatId);
        ASSERT_EQ(set.data()->chats.size(), 2);
        // Chat 1's newest message is the audio one, 531300000 once in seconds, whichever way the
        // dates are found.
        EXPECT_EQ(set.data()->chats.value(1)->_last, 531300000);
        EXPECT_EQ(set.data()->chats.value(2)->_last, 560000000);
        // chats() alone loads no messages, so only the last dates are checked.
        if (way.chatId == -100)
            continue;

        int found = 0;
        for (const LaterDates &e : expected) {
            // Reading chat 1 alone must give only chat 1's three messages.
            if (way.chatId > 0 && e.chat != way.chatId)
                continue;
            SCOPED_TRACE(e.guid);
            const _MsgMessage *m = nullptr;
            // Looked up by guid, since the test did not keep the rowids of three of the messages.
            for (const _MsgMessage *candidate : set.data()->messages) {
                if (candidate->guid == QLatin1String(e.guid))
                    m = candidate;
            }
            ASSERT_NE(m, nullptr);
            ++found;
            EXPECT_EQ(m->date, e.date);
            EXPECT_EQ(m->date_read, e.dateRead);
            EXPECT_EQ(m->date_delivered, e.dateDelivered);
            EXPECT_EQ(m->date_played, e.datePlayed);
        }
        // No message beyond the expected ones was read.
        EXPECT_EQ(set.data()->messages.size(), found);
        // The first message was written in November 2017, not in 1932.
        const _MsgMessage *first = set.data()->messages.value(picture);
        ASSERT_NE(first, nullptr);
        // Adding 978307200 turns seconds since 2001 into seconds since 1970; a date left in
        // nanoseconds would not give this day.
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(qint64(first->date) + 978307200, Qt::UTC).date(), QDate(2017, 11, 1));
        ASSERT_EQ(first->attachments.size(), 1);
        EXPECT_EQ(first->attachments.cbegin().value()->created_date, 531234560);
        // start_date was not set and stays 0.
        EXPECT_EQ(first->attachments.cbegin().value()->start_date, 0);
    }
}

namespace
{

// A device's copy with picture messages whose files were copied along
// (under the source folder's Library/SMS/Attachments), one attachment shared
// by two messages, and attachment rows whose file names point elsewhere.
class AttachmentReadTest : public ::testing::Test
{
protected:
    // One attachment row and what the read must make of it.
    struct Row
    {
        const char *guid;
        const char *filename;
        const char *mimeType;
        // Where the file is expected, under the source folder; empty: no path.
        const char *localPath;
        // Whether writeDeviceFile puts a copy of this file under the source folder in SetUp.
        bool file; // a copy of the file is in the source folder
    };
    static const QList<Row> &rows()
    {
        // Both "~/Library/SMS/Attachments/" and "/var/mobile/Library/SMS/Attachments/" are
        // expected under file-relay/var/mobile/...; A3 gets a path although its file is missing.
        static const QList<Row> table = {
            {"A1", "~/Library/SMS/Attachments/0a/10/IMG_0001.JPG", "image/jpeg",
             "file-relay/var/mobile/Library/SMS/Attachments/0a/10/IMG_0001.JPG", true},
            {"A2", "/var/mobile/Library/SMS/Attachments/0b/IMG_0002.PNG", "image/png",
             "file-relay/var/mobile/Library/SMS/Attachments/0b/IMG_0002.PNG", true},
            {"A3", "~/Library/SMS/Attachments/0c/clip.MOV", "video/quicktime",
             "file-relay/var/mobile/Library/SMS/Attachments/0c/clip.MOV", false},
            // Names no device writes: outside the phone's attachments folder
            // none gets a path at all.
            {"H1", "~/../../etc/passwd", "text/plain", "", false},
            {"H2", "/etc/passwd", "text/plain", "", false},
            {"H3", "", "image/jpeg", "", false},
            {"H4", "../../outside.jpg", "image/jpeg", "", false},
            {"H5", "Library/SMS/../../../../outside.jpg", "image/jpeg", "", false},
            {"H6", "Library/SMS/Attachments/rel.jpg", "image/jpeg", "", false},
            {"H7", "~/Library/a:b?.jpg", "image/jpeg", "", false},
        };
        return table;
    }

    void SetUp() override
    {
        // Written under root(), the "device" subfolder, so dir itself can hold the outside files
        // below.
        IOS6SmsDbFixture sms(IOS6SmsDbFixture::smsDbPath(root()), IOS6SmsDbFixture::Device, true);
        const qint64 ann = sms.addHandle(QStringLiteral("+15550000001"));
        const qint64 bob = sms.addHandle(QStringLiteral("bob@example.com"), QStringLiteral("iMessage"));
        one = sms.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
        sms.joinChatHandle(one, ann);
        group =
            sms.addChat(QStringLiteral("iMessage;+;chat1"), QStringLiteral("chat1"), QStringLiteral("iMessage"), 43);
        sms.joinChatHandle(group, ann);
        sms.joinChatHandle(group, bob);
        // The object replacement character U+FFFC marks where each attachment goes in a message's
        // text.
        const QString mark(QChar(0xFFFC));
        picture = sms.addMessage(one, ann, QStringLiteral("M1"), QStringLiteral("Look") + mark, 100, 0);
        // Handle 0: a message with no sender, sent by the owner (is_from_me 1), holding two
        // attachments.
        two = sms.addMessage(one, 0, QStringLiteral("M2"), mark + mark, 110, 1);
        forwarded = sms.addMessage(group, bob, QStringLiteral("M3"), mark, 120, 0, 0, -1, QStringLiteral("iMessage"));
        plain = sms.addMessage(group, ann, QStringLiteral("M4"), QStringLiteral("no attachments"), 130, 0);
        hostile = sms.addMessage(one, ann, QStringLiteral("M5"), QStringLiteral("odd names"), 140, 0);
        // The sharing message (item type 4) is left out of the read, and so is its attachment S.
        sharing = sms.addMessage(group, bob, QStringLiteral("M6"), QString(), 150, 0, 4, ann);
        // In no conversation, so its attachment U is never read either.
        unjoined = sms.addMessage(0, ann, QStringLiteral("M7"), mark, 160, 0);

        const QList<Row> &table = rows();
        for (const Row &r : table) {
            const QString guid = QLatin1String(r.guid);
            // A1 belongs to picture, A2 and A3 to two, and every H row to hostile.
            const qint64 message = guid == QLatin1String("A1")               ? picture
                : guid == QLatin1String("A2") || guid == QLatin1String("A3") ? two
                                                                             : hostile;
            ids.insert(guid,
                       sms.addAttachment(message, guid, QString::fromUtf8(r.filename), QLatin1String(r.mimeType)));
        }
        // A1 is joined to a second message too, to check that one attachment record is shared.
        sms.joinMessageAttachment(forwarded, ids.value(QStringLiteral("A1")));
        ids.insert(QStringLiteral("S"),
                   sms.addAttachment(sharing, QStringLiteral("S"), QStringLiteral("~/Library/SMS/Attachments/s.jpg"),
                                     QStringLiteral("image/jpeg")));
        ids.insert(QStringLiteral("U"),
                   sms.addAttachment(unjoined, QStringLiteral("U"), QStringLiteral("~/Library/SMS/Attachments/u.jpg"),
                                     QStringLiteral("image/jpeg")));
        // Fills the remaining columns on A1 alone, so the read is checked column by column.
        sms.db().executeThrow(Sqlite3Sql("update attachment set created_date=77, start_date=78, uti='public.jpeg', "
                                         "transfer_state=5, is_outgoing=1, user_info=x'0102', transfer_name=?, "
                                         "total_bytes=4096 where guid='A1'")
                                  .addTextParam(QStringLiteral("IMG_0001.JPG")));

        // Copies of A1 and A2 are placed in the source folder; A3's is left out on purpose.
        IOS6SmsDbFixture::writeDeviceFile(
            root(), QStringLiteral("/var/mobile/Library/SMS/Attachments/0a/10/IMG_0001.JPG"), "jpeg bytes");
        IOS6SmsDbFixture::writeDeviceFile(root(), QStringLiteral("/var/mobile/Library/SMS/Attachments/0b/IMG_0002.PNG"),
                                          "png bytes");
        // What the hostile names would reach if they were followed.
        for (const char *outside : {"outside.jpg", "etc/passwd"}) {
            const QString path = dir.filePath(QLatin1String(outside));
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("outside");
        }
    }

    // The device folder lies one level below dir, so paths leaving it can reach the outside files.
    QDir root() const { return QDir(dir.filePath(QStringLiteral("device"))); }
    _MsgAttachment *byGuid(const MsgDataSet &set, const QString &guid) const
    {
        // Looks up by the rowid SetUp stored for the guid; returns null if the read did not
        // produce that attachment.
        return set.data()->attachments.value(ids.value(guid));
    }
    static QStringList guidsOf(const MsgDataSet &set)
    {
        QStringList guids;
        // Collected from the set's attachment records, sorted to make the comparison fixed.
        for (const _MsgAttachment *a : std::as_const(set.data()->attachments))
            guids.append(a->guid);
        guids.sort();
        return guids;
    }

    QTemporaryDir dir;
    qint64 one = 0, group = 0;
    qint64 picture = 0, two = 0, forwarded = 0, plain = 0, hostile = 0, sharing = 0, unjoined = 0;
    QHash<QString, qint64> ids;
};

LARKSPAN_THREADED_SUITE(AttachmentReadTest);

TEST_F(AttachmentReadTest, MessagesGetTheirAttachmentsWithTheFilesOfTheSourceFolder)
{
    IOS6MessageDb db(root(), QString(), false);
    MsgDataSet set = MsgDataSet::create();
    db.messages(set, 0);
    // The trailing slash stops a folder named e.g. file-relay2 from matching the prefix check
    // below.
    const QString folder = root().absoluteFilePath(QStringLiteral("file-relay")) + QLatin1Char('/');

    for (const Row &r : rows()) {
        SCOPED_TRACE(r.guid);
        const _MsgAttachment *a = byGuid(set, QLatin1String(r.guid));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->rowid, ids.value(QLatin1String(r.guid)));
        EXPECT_EQ(a->filename, QString::fromUtf8(r.filename));
        EXPECT_EQ(a->mime_type, QLatin1String(r.mimeType));
        // Empty localPath in the table means the attachment must get no path at all.
        const QString expected = *r.localPath ? root().absoluteFilePath(QLatin1String(r.localPath)) : QString();
        EXPECT_EQ(a->_local_path, expected);
        // A3 has a path but no file; the rows with names outside the attachments folder have
        // neither.
        EXPECT_EQ(QFileInfo(a->_local_path).isFile(), r.file);
        if (!a->_local_path.isEmpty()) {
            // Any path given must stay inside file-relay once cleaned of "." and "..".
            EXPECT_TRUE(QDir::cleanPath(a->_local_path).startsWith(folder)) << a->_local_path.toStdString();
        }
    }
    // 10 records: A1–A3 and H1–H7; S and U are missing.
    EXPECT_EQ(guidsOf(set).size(), rows().size())
        << "attachments of location sharing and of messages in no conversation are not read";

    const _MsgAttachment *first = byGuid(set, QStringLiteral("A1"));
    EXPECT_EQ(first->created_date, 77);
    EXPECT_EQ(first->start_date, 78);
    EXPECT_EQ(first->uti, QStringLiteral("public.jpeg"));
    EXPECT_EQ(first->transfer_state, 5);
    EXPECT_EQ(first->is_outgoing, 1);
    EXPECT_EQ(first->user_info, QByteArray("\x01\x02", 2));
    EXPECT_EQ(first->transfer_name, QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(first->total_bytes, 4096);

    // The shared attachment is one record, in both messages under its rowid.
    const auto &messages = set.data()->messages;
    const QString key = QString::number(first->rowid);
    // Both messages hold the same A1 record under its rowid as a string.
    EXPECT_EQ(messages.value(picture)->attachments.value(key), first);
    EXPECT_EQ(messages.value(forwarded)->attachments.value(key), first);
    EXPECT_EQ(messages.value(forwarded)->attachments.size(), 1);
    // Message two holds A2 and A3.
    EXPECT_EQ(messages.value(two)->attachments.keys().size(), 2);
    EXPECT_TRUE(messages.value(plain)->attachments.isEmpty());

    struct Text
    {
        qint64 message;
        const char *text;
    };
    // messageText() replaces each marker by a label from the attachment's mime type, joined with
    // spaces; a text without markers is unchanged.
    for (const Text &t : {Text{picture, "Look [IMAGE]"}, Text{two, "[IMAGE] [VIDEO]"}, Text{forwarded, "[IMAGE]"},
                          Text{plain, "no attachments"}}) {
        EXPECT_EQ(messageText(messages.value(t.message)), QLatin1String(t.text)) << t.text;
    }
}

TEST_F(AttachmentReadTest, EachConversationBringsItsOwnAttachmentsAndLoadsReuseThem)
{
    const QStringList hostileGuids = {"H1", "H2", "H3", "H4", "H5", "H6", "H7"};
    struct Case
    {
        const char *label;
        qint64 chatId;
        QStringList guids;
    };
    // The group brings only A1, through the forwarded message; S belongs to the excluded sharing
    // message. A missing chat brings none.
    const QList<Case> cases = {
        {"the one-to-one conversation", one, QStringList({"A1", "A2", "A3"}) + hostileGuids},
        {"the group", group, {"A1"}},
        {"a conversation that does not exist", 99, {}},
        {"all", 0, QStringList({"A1", "A2", "A3"}) + hostileGuids},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh reader and set per case, so each list comes from one read alone.
        IOS6MessageDb db(root(), QString(), false);
        MsgDataSet set = MsgDataSet::create();
        db.messages(set, c.chatId);
        QStringList expected = c.guids;
        expected.sort();
        EXPECT_EQ(guidsOf(set), expected);
    }

    IOS6MessageDb db(root(), QString(), false);
    MsgDataSet set = MsgDataSet::create();
    // The group first, so A1 is made while loading the forwarded message.
    db.messages(set, group);
    _MsgAttachment *shared = byGuid(set, QStringLiteral("A1"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(set.data()->messages.value(forwarded)->attachments.size(), 1);
    db.messages(set, 0);
    // A full load and then chat one after it: A1 is reached again through picture.
    db.messages(set, one);
    // The record made for the group is reused by both later loads.
    EXPECT_EQ(byGuid(set, QStringLiteral("A1")), shared) << "no second record for a second load";
    // Still the 10 attachments of a single full read.
    EXPECT_EQ(set.data()->attachments.size(), 10);
    // picture, loaded later, points at the record made for forwarded.
    EXPECT_EQ(set.data()->messages.value(picture)->attachments.value(QString::number(shared->rowid)), shared);
    EXPECT_EQ(set.data()->messages.value(forwarded)->attachments.size(), 1);
    // All seven H rows stay on hostile, none dropped, none doubled.
    EXPECT_EQ(set.data()->messages.value(hostile)->attachments.size(), hostileGuids.size());
}

} // namespace
