// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "DbInspect.h"
#include "DeleteMessagesThread.h"
#include "EnglishTexts.h"
#include "ExportMessagesDb.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "MsgSetBuilder.h"
#include "RecordingProgress.h"
#include "SampleConversations.h"
#include "ThreadedSuite.h"

namespace
{

// A local database holding the sample conversations, loaded as the window
// holds it.
class DeleteMessagesThreadTest : public ::testing::Test
{
protected:
    // The sample conversations are written in a block of their own, so that the exporter is gone
    // before IOS6MessageDb opens the same folder. The load must give six messages, since every
    // count the tests check is worked out from those six.
    void SetUp() override
    {
        {
            SampleConversations sample;
            ExportMessagesDb exporter(root(), QString());
            exporter.begin();
            for (const _MsgMessage *m : sample.messages())
                exporter.write(m);
            exporter.end();
        }
        db = std::make_unique<IOS6MessageDb>(root(), QString(), true);
        db->messages(loaded, 0);
        ASSERT_EQ(loaded.data()->messages.size(), 6);
    }

    QDir root() const { return QDir(dir.filePath(QStringLiteral("local"))); }
    QString smsDb() const { return IOS6SmsDbFixture::smsDbPath(root()); }
    // Keeps only the loaded messages whose chat has this guid, in load order; a message with no
    // chat is never matched.
    QList<_MsgMessage *> messagesOf(const QString &chatGuid) const
    {
        QList<_MsgMessage *> list;
        for (_MsgMessage *m : loaded.messageList()) {
            if (m->chat && m->chat->guid == chatGuid)
                list.append(m);
        }
        return list;
    }
    // The worker holds the address of the caller's list, which outlives it because the worker is
    // local here. committed() is read before the worker goes out of scope, and deletedCount() is
    // what the test compares.
    int runDelete(RecordingProgress &progress, const QList<_MsgMessage *> &messages)
    {
        DeleteMessagesThread worker(db.get(), &messages, &progress);
        EXPECT_TRUE(progress.runWorker(worker));
        committed = worker.committed();
        return worker.deletedCount();
    }

    QTemporaryDir dir;
    EnglishTexts english;
    std::unique_ptr<IOS6MessageDb> db;
    // A fresh data set per test, filled by SetUp through db->messages.
    MsgDataSet loaded = MsgDataSet::create();
    bool committed = false;
};

LARKSPAN_THREADED_SUITE(DeleteMessagesThreadTest);

TEST_F(DeleteMessagesThreadTest, DeletingAWholeConversationRemovesItAndItsJoins)
{
    // The one-to-one chat, whose three messages make up the whole conversation.
    const QList<_MsgMessage *> chat = messagesOf(QStringLiteral("SMS;-;+15550000001"));
    ASSERT_EQ(chat.size(), 3);
    RecordingProgress progress;
    EXPECT_EQ(runDelete(progress, chat), 3);
    EXPECT_TRUE(committed);
    EXPECT_EQ(progress.result(), 1);
    EXPECT_EQ(progress.successText(), QStringLiteral("Successfully Deleted 3 SMS."));
    EXPECT_EQ(progress.statuses(), QStringList{QStringLiteral("Deleting SMS...")});
    // One value before the first message and one after each of three: 100/3 and 200/3 round down
    // to 33 and 66, and the last is 100.
    EXPECT_EQ(progress.progressValues(), QList<int>({0, 33, 66, 100}));
    EXPECT_EQ(progress.updates().at(1).progressText, QString());

    db->close();
    // Closed first, so that the counts come from the file itself: 6 - 3 = 3 messages, 2 - 1 = 1
    // chat, 6 - 3 = 3 chat_message_join rows.
    const QMap<QString, qint64> counts = tableRowCounts(smsDb());
    EXPECT_EQ(counts.value("message"), 3);
    EXPECT_EQ(counts.value("chat"), 1);
    EXPECT_EQ(counts.value("chat_message_join"), 3);
    // No member row may still point at the chat that went.
    EXPECT_EQ(queryRows(smsDb(),
                        QStringLiteral("select count(*) from chat_handle_join where chat_id not in "
                                       "(select rowid from chat)")),
              QStringList{"0"});
    EXPECT_EQ(counts.value("attachment"), 2) << "attachment 1 went with its message";
    // Ann is still a member of the group; nobody else lost a handle.
    EXPECT_EQ(counts.value("handle"), 3);
}

TEST_F(DeleteMessagesThreadTest, TheCountSaysHowManyRowsWereReallyDeleted)
{
    // The added message exists only in memory: a negative rowid, the deleted mark and a guid
    // already in the file. The expected count of 1 shows that only the row really removed is
    // counted, and 6 - 1 = 5 rows stay.
    MsgSetBuilder b(loaded);
    _MsgMessage *recycled = b.message(loaded.data()->chats.value(1), 2047483649, 10, QStringLiteral("carved"));
    recycled->rowid = -2047483649;
    recycled->_deleted = true;
    recycled->guid = QStringLiteral("MSG-1");
    RecordingProgress progress;
    EXPECT_EQ(runDelete(progress, {loaded.data()->messages.value(1), recycled}), 1);
    EXPECT_EQ(progress.successText(), QStringLiteral("Successfully Deleted 1 SMS."));
    db->close();
    EXPECT_EQ(tableRowCounts(smsDb()).value("message"), 5);
}

TEST_F(DeleteMessagesThreadTest, AnEmptyListSucceedsWithZero)
{
    RecordingProgress progress;
    // An empty list still reports success with a zero count, and leaves no transaction open on the
    // shared connection.
    EXPECT_EQ(runDelete(progress, {}), 0);
    EXPECT_EQ(progress.successText(), QStringLiteral("Successfully Deleted 0 SMS."));
    EXPECT_FALSE(db->inTransaction());
}

TEST_F(DeleteMessagesThreadTest, ACancelHalfWayLeavesEveryMessageInPlace)
{
    // Closed before the digest, so that the bytes compared are those of the file at rest; the same
    // file must come out unchanged after the run.
    db->close();
    const QByteArray before = fileDigest(smsDb());
    RecordingProgress progress;
    // The cancel comes partway through the three messages; the expected count of 0 and the
    // unchanged digest show that the deletions already made are undone.
    progress.cancelAfterChecks(2);
    EXPECT_EQ(runDelete(progress, messagesOf(QStringLiteral("SMS;-;+15550000001"))), 0);
    // A cancelled run reports no ending at all, neither success nor error.
    EXPECT_EQ(progress.endings(), 0);
    EXPECT_FALSE(committed);
    EXPECT_FALSE(db->inTransaction());
    db->close();
    EXPECT_EQ(fileDigest(smsDb()), before);
}

TEST_F(DeleteMessagesThreadTest, AnErrorRollsBackAndIsReported)
{
    // The trigger makes SQLite abort the delete of one message in the middle of the conversation.
    // The run must roll back the others, and its error text is the trigger's message.
    db->executeThrow("CREATE TRIGGER refuse BEFORE DELETE ON message WHEN OLD.guid='MSG-3' "
                     "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    db->close();
    const QByteArray before = fileDigest(smsDb());
    RecordingProgress progress;
    EXPECT_EQ(runDelete(progress, messagesOf(QStringLiteral("SMS;-;+15550000001"))), 0);
    EXPECT_EQ(progress.result(), 0);
    EXPECT_EQ(progress.errorText(), QStringLiteral("refused by test"));
    EXPECT_FALSE(committed);
    EXPECT_FALSE(db->inTransaction());
    db->close();
    EXPECT_EQ(fileDigest(smsDb()), before);
}

// A database the program may not change (here a connection that may only
// read, as a read-only data folder leaves it): the error says which database
// and what to do, where SQLite's bare words were shown.
TEST_F(DeleteMessagesThreadTest, ADatabaseThatMayNotBeChangedIsNamedWithWhatToDo)
{
    // query_only makes this connection refuse every write, which stands in for a read-only folder.
    // The expected text names the folder with the platform's separators, and the six rows stay.
    db->executeThrow("PRAGMA query_only=ON");
    RecordingProgress progress;
    EXPECT_EQ(runDelete(progress, messagesOf(QStringLiteral("SMS;-;+15550000001"))), 0);
    EXPECT_EQ(progress.result(), 0);
    EXPECT_EQ(progress.errorText(),
              QStringLiteral("The local database in %1 cannot be changed: the file or its folder is read-only. Make "
                             "both writable for you, then try again.")
                  .arg(QDir::toNativeSeparators(root().absolutePath())));
    EXPECT_FALSE(committed);
    db->close();
    EXPECT_EQ(tableRowCounts(smsDb()).value("message"), 6);
}

} // namespace
