// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "IOS6SmsDbFixture.h"
#include "ITunesReadSMSThread.h"
#include "RecordingProgress.h"
#include "ThreadedSuite.h"

namespace
{

// A phone's messages as the extraction leaves them in a cache folder: one
// conversation of the given number of messages.
void writeCachedSmsDb(const QDir &cache, int messages)
{
    IOS6SmsDbFixture fx(IOS6SmsDbFixture::smsDbPath(cache), IOS6SmsDbFixture::Device);
    fx.begin();
    const qint64 handle = fx.addHandle(QStringLiteral("+15550000001"));
    const qint64 chat = fx.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
    fx.joinChatHandle(chat, handle);
    for (int i = 1; i <= messages; ++i)
        fx.addMessage(chat, handle, QStringLiteral("M%1").arg(i), QStringLiteral("Message %1").arg(i), 400000000 + i,
                      i % 2);
    fx.commit();
}

// Cancel pressed while the engine is inside one query of the file (a file
// may hold a query that takes hours): the engine asks the dialog between its
// steps, the read stops there, and nothing read is kept.
LARKSPAN_THREADED_SUITE(ITunesReadSMSThread);

TEST(ITunesReadSMSThread, ACancelStopsTheReadInsideAQueryAndKeepsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeCachedSmsDb(QDir(dir.path()), 2000);

    RecordingProgress form;
    form.cancelAfterChecks(3);
    ITunesReadSMSThread thread(dir.filePath(QStringLiteral("backup")), QDir(dir.path()), &form);
    form.runWorker(thread);

    EXPECT_EQ(form.endings(), 0) << form.errorText().toStdString();
    EXPECT_TRUE(thread.messages().isNull());
    EXPECT_GT(form.cancelChecks(), 3);

    // Not cancelled, the same file is read whole.
    RecordingProgress whole;
    ITunesReadSMSThread again(dir.filePath(QStringLiteral("backup")), QDir(dir.path()), &whole);
    whole.runWorker(again);
    EXPECT_EQ(whole.result(), 1) << whole.errorText().toStdString();
    ASSERT_FALSE(again.messages().isNull());
    EXPECT_EQ(again.messages().data()->messages.size(), 2000);
}

// A large backup takes seconds to read: the bar moves with the messages
// read, from the status line's 0 up to short of its end.
TEST(ITunesReadSMSThread, TheBarMovesWithTheMessagesRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeCachedSmsDb(QDir(dir.path()), 20000);

    RecordingProgress form;
    ITunesReadSMSThread thread(dir.filePath(QStringLiteral("backup")), QDir(dir.path()), &form);
    form.runWorker(thread);

    ASSERT_EQ(form.result(), 1) << form.errorText().toStdString();
    const QList<int> bar = form.progressValues();
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_EQ(bar.first(), 0);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    EXPECT_GE(bar.size(), 5) << bar.size();
    EXPECT_GE(bar.last(), 50);
    EXPECT_LE(bar.last(), 99);
}

} // namespace
