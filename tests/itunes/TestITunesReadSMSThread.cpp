// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "IOS6SmsDbFixture.h"
#include "ITunesReadSMSThread.h"
#include "RecordingProgress.h"
#include "Sqlite3DB.h"
#include "SqlitePageDamage.h"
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

// A damaged file is said where it is read: the read keeps what it could
// read, and its words name the file in the backup, say that it is damaged
// and how many messages came out of it. Damage that stops the read on its
// way (a page of the message table overwritten) and damage the read passes
// without a word (an index lacking its table's rows, which a query that
// goes through it misses).
TEST(ITunesReadSMSThread, ADamagedFileIsSaidWithHowManyMessagesCouldBeRead)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> damage;
        const char *found; // what the check reports
        bool whole;        // every message is read all the same
    };
    const Case cases[] = {
        {"a page of the message table overwritten",
         [](const QString &path) {
             QByteArray page;
             ASSERT_TRUE(damagePageHolding(path, "Message 2000", &page));
         },
         "database disk image is malformed", false},
        {"an index that lacks its table's rows",
         [](const QString &path) {
             Sqlite3DB db;
             db.openThrow(path, Sqlite3DB::ReadWrite);
             // On purpose, which the engine's defensive mode is there to refuse.
             ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr), SQLITE_OK);
             db.executeThrow(Sqlite3Sql("create index lacking on message(date) where date < 400000100"));
             db.executeThrow(Sqlite3Sql("PRAGMA writable_schema=ON"));
             db.executeThrow(Sqlite3Sql("update sqlite_master set sql='CREATE INDEX lacking ON message(date)' "
                                        "where name='lacking'"));
         },
         "wrong # of entries in index lacking", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        writeCachedSmsDb(QDir(dir.path()), 3000);
        c.damage(IOS6SmsDbFixture::smsDbPath(QDir(dir.path())));
        const QString backup = dir.filePath(QStringLiteral("backup"));

        RecordingProgress form;
        ITunesReadSMSThread thread(backup, QDir(dir.path()), &form);
        form.runWorker(thread);
        ASSERT_EQ(form.result(), 1) << form.errorText().toStdString();
        ASSERT_FALSE(thread.messages().isNull());
        const qsizetype read = thread.messages().data()->messages.size();
        if (c.whole)
            EXPECT_EQ(read, 3000);
        else
            EXPECT_GT(read, 0);
        EXPECT_LT(read, c.whole ? 3001 : 3000);
        EXPECT_EQ(form.successText().toStdString(),
                  QStringLiteral("Library/SMS/sms.db in the iTunes Backup %1 is damaged (the database check reports "
                                 "\"%2\"): %3 messages could be read from it, and any others it held are lost "
                                 "in the damage. A new backup of the iPhone may hold them.")
                      .arg(backup, QLatin1String(c.found))
                      .arg(read)
                      .toStdString());
    }

    // A sound file is read without a word.
    QTemporaryDir dir;
    writeCachedSmsDb(QDir(dir.path()), 10);
    RecordingProgress form;
    ITunesReadSMSThread thread(dir.filePath(QStringLiteral("backup")), QDir(dir.path()), &form);
    form.runWorker(thread);
    EXPECT_EQ(form.result(), 1);
    EXPECT_EQ(form.successText(), QString());
}

} // namespace
