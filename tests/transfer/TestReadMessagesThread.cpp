// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "AppHomeFixture.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "MessageOrder.h"
#include "ReadMessagesThread.h"
#include "RecordingProgress.h"
#include "ThreadedSuite.h"

namespace
{

// Messages go to conversations in turn by i % kConversations, so 20000 messages give each of the
// twenty conversations 1000 of them.
constexpr int kConversations = 20;

// A phone's sms.db of count messages over twenty conversations, in a cache
// folder of its own.
class ReadMessagesThreadTest : public ::testing::Test
{
protected:
    // Builds the whole file between one begin and one commit: a handle, a chat and their join for
    // each conversation, then count messages. Each message's date is 400000000 + ((i * 7919) %
    // count) * 200; with count 100, i = 0 gives 400000000, i = 1 gives 400003800 and i = 2 gives
    // 400007600.
    void write(int count)
    {
        IOS6SmsDbFixture fx(IOS6SmsDbFixture::smsDbPath(root()), IOS6SmsDbFixture::Device);
        fx.begin();
        QList<qint64> chats;
        QList<qint64> handles;
        for (int c = 0; c < kConversations; ++c) {
            // c = 0 gives +15552000000 and c = 19 gives +15552000019, so every handle and chat
            // identifier differs.
            const QString number = QStringLiteral("+1555%1").arg(2000000 + c);
            handles.append(fx.addHandle(number));
            chats.append(fx.addChat(QStringLiteral("SMS;-;") + number, number));
            fx.joinChatHandle(chats.last(), handles.last());
        }
        // Dates out of the rows' order, so that sorting has work to do.
        for (int i = 0; i < count; ++i)
            fx.addMessage(chats.at(i % kConversations), handles.at(i % kConversations), QStringLiteral("G%1").arg(i),
                          QStringLiteral("text %1").arg(i), 400000000 + (i * 7919) % count * 200, i % 2);
        fx.commit();
    }
    // The phone folder lies inside the fixture's own temporary directory, which goes when the
    // fixture does.
    QDir root() const { return QDir(dir.filePath(QStringLiteral("phone"))); }
    QSharedPointer<AbsMessageDb> db() const
    {
        // Each call builds a new reader of the same file, and the shared pointer hands it to the
        // ReadMessagesThread that takes it.
        return QSharedPointer<AbsMessageDb>(new IOS6MessageDb(root(), QString(), false));
    }

    QTemporaryDir dir;
};

LARKSPAN_THREADED_SUITE(ReadMessagesThreadTest);

TEST_F(ReadMessagesThreadTest, ReadsEveryMessageWithTheBarMovingAndListsThemInOrder)
{
    write(20000);
    MsgDataSet set = MsgDataSet::create();
    RecordingProgress progress;
    ReadMessagesThread reader(db(), set, ReadMessagesThread::Part::Messages, QStringLiteral("Reading \"Phone\"..."),
                              &progress);
    reader.sortMessagesBy(Qt::DescendingOrder);
    progress.runWorker(reader);

    // The rest only means something after a result of 1; on any other result the error text is
    // printed.
    ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    EXPECT_TRUE(progress.successText().isEmpty());
    // Exactly one status is shown: the label the caller gave, once.
    EXPECT_EQ(progress.statuses(), QStringList{QStringLiteral("Reading \"Phone\"...")});
    EXPECT_EQ(set.data()->messages.size(), 20000);
    EXPECT_EQ(set.data()->chats.size(), kConversations);

    // The bar starts at 0 and moves in steps short of its end; the end is the
    // dialog's to show.
    const QList<int> bar = progress.progressValues();
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_EQ(bar.first(), 0);
    // Values may repeat but never go back, there must be at least five, and the last lies between
    // 50 and 99, never 100.
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    EXPECT_GE(bar.size(), 5) << bar.size();
    EXPECT_GE(bar.last(), 50);
    EXPECT_LE(bar.last(), 99);

    // The expectation is the set's own messages sorted by the shared helper in the same order, so
    // the reader must give the same pointers in the same sequence.
    QList<_MsgMessage *> expected = set.messageList();
    sortMessages(expected, Qt::DescendingOrder);
    EXPECT_EQ(reader.sortedMessages(), expected);
}

TEST_F(ReadMessagesThreadTest, ConversationsAloneLeaveTheMessagesUnread)
{
    write(100);
    MsgDataSet set = MsgDataSet::create();
    RecordingProgress progress;
    ReadMessagesThread reader(db(), set, ReadMessagesThread::Part::Conversations, QStringLiteral("Reading"), &progress);
    progress.runWorker(reader);

    ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    EXPECT_EQ(set.data()->chats.size(), kConversations);
    EXPECT_TRUE(set.data()->messages.isEmpty());
    // Asking for conversations alone, with no sort order set, leaves the sorted list empty as
    // well.
    EXPECT_TRUE(reader.sortedMessages().isEmpty());
}

// Cancel is pressed while the engine works inside the read: it stops there,
// and nothing more is said.
TEST_F(ReadMessagesThreadTest, ACancelStopsTheReadWithoutAWord)
{
    write(20000);
    // Both parts run against the same 20000-row file, each with a fresh set and progress.
    for (const auto part : {ReadMessagesThread::Part::Messages, ReadMessagesThread::Part::Conversations}) {
        MsgDataSet set = MsgDataSet::create();
        RecordingProgress progress;
        progress.cancelAfterChecks(2);
        ReadMessagesThread reader(db(), set, part, QStringLiteral("Reading"), &progress);
        reader.sortMessagesBy(Qt::AscendingOrder);
        progress.runWorker(reader);

        // No ending is reported, so nothing is said. For Conversations the message count is zero
        // in any case, so the second check only has force for Messages.
        EXPECT_EQ(progress.endings(), 0) << progress.errorText().toStdString();
        EXPECT_LT(set.data()->messages.size(), 20000);
        EXPECT_TRUE(reader.sortedMessages().isEmpty());
        // More than two checks shows that the reader kept asking after the point given to
        // cancelAfterChecks, rather than stopping at that point.
        EXPECT_GT(progress.cancelChecks(), 2);
    }
}

// A file that is no database: the failure's words, in the words the caller
// gave, end the dialog.
TEST_F(ReadMessagesThreadTest, AFailureEndsTheDialogWithItsWords)
{
    AppHomeFixture::writeDamagedSmsDb(root());
    struct Case
    {
        ReadMessagesThread::Part part;
        QString words;
    };
    for (const Case &c : {Case{ReadMessagesThread::Part::Messages, QString()},
                          Case{ReadMessagesThread::Part::Conversations, QStringLiteral("%1, line:404")}}) {
        MsgDataSet set = MsgDataSet::create();
        RecordingProgress progress;
        ReadMessagesThread reader(db(), set, c.part, QStringLiteral("Reading"), &progress);
        if (!c.words.isEmpty())
            reader.setErrorWords(c.words);
        progress.runWorker(reader);

        // A result of 0 with exactly one ending: the failure closes the dialog once.
        EXPECT_EQ(progress.result(), 0);
        EXPECT_EQ(progress.endings(), 1);
        EXPECT_FALSE(progress.errorText().isEmpty());
        EXPECT_EQ(progress.errorText().endsWith(QLatin1String(", line:404")), !c.words.isEmpty())
            << progress.errorText().toStdString();
        EXPECT_FALSE(progress.errorText().contains(QLatin1String("%1")));
    }
}

} // namespace
