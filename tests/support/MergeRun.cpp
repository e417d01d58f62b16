// SPDX-License-Identifier: GPL-3.0-or-later
#include "MergeRun.h"

#include <gtest/gtest.h>

#include "FolderSnapshot.h"
#include "IOS6MessageDb.h"
#include "IOS6RestoreMessagesThread.h"
#include "RecordingProgress.h"
#include "Sqlite3DB.h"

QString mergeStamp()
{
    return QString::number(kMergeNow.toSecsSinceEpoch());
}

const MergeRows kMergeBackupRows = {{"B1", 1000}, {"B2", 3000}, {"B3", 5000}};

void fillMergeBackup(IOS6SmsDbFixture &sms, const MergeRows &rows)
{
    sms.begin();
    const qint64 handle = sms.addHandle(kMergeIdentifier);
    const qint64 chat = sms.addChat(kMergeChatGuid, kMergeIdentifier);
    // Overwrites the properties column of every chat row, here the single chat just added, with a
    // fixed blob literal.
    sms.db().executeThrow(Sqlite3Sql("update chat set properties=x'62706c697374'"));
    // Links the chat to its handle, so the conversation has the handle as its member.
    sms.joinChatHandle(chat, handle);
    for (const auto &row : rows) {
        // Rows go in list order, so rowids follow the list. The text is "text " followed by the
        // guid, the same text that ChosenMessages::add gives a message with that guid.
        const qint64 m = sms.addMessage(chat, handle, row.first, QStringLiteral("text ") + row.first, row.second, 0);
        // Only a row whose guid is B2 gets the attachment, so a row list without B2 yields a
        // backup with no attachments.
        if (row.first == QLatin1String("B2"))
            sms.addAttachment(m, QStringLiteral("ATT-B2"), QStringLiteral("~/Library/SMS/Attachments/0b/b2.jpg"),
                              QStringLiteral("image/jpeg"));
    }
    // All the writes since begin are committed here together.
    sms.commit();
}

ChosenMessages::ChosenMessages()
{
    // b.chat builds the guid as "SMS;-;" followed by the identifier, which equals kMergeChatGuid.
    // Chat rowid 1 and handle rowid 1 therefore line up with the conversation that fillMergeBackup
    // writes.
    chat = b.chat(1, kMergeIdentifier);
    ann = b.handle(chat, 1, kMergeIdentifier);
}

_MsgMessage *ChosenMessages::add(qint64 key, int date, const QString &guid)
{
    // The key serves as both rowid and _key in the builder. With ann as the sender, handle_id
    // comes out as 1.
    _MsgMessage *m = b.message(chat, key, date, QStringLiteral("text ") + guid, ann);
    // The builder's message() sets neither guid nor service, so both are filled in here.
    m->guid = guid;
    m->service = QStringLiteral("SMS");
    // list keeps the messages in call order, which is the order runMerge hands them to the worker;
    // the builder's set owns them.
    list.append(m);
    return m;
}

MergeOutcome runMerge(MergeBackupFixture &fx, const QList<_MsgMessage *> &messages, int cancelAfter,
                      const QString &country)
{
    IOS6MessageDb source(fx.cacheDir(), QString(), false);
    RecordingProgress progress;
    // A negative cancelAfter, the default -1, leaves cancelling off.
    if (cancelAfter >= 0)
        progress.cancelAfterChecks(cancelAfter);
    IOS6RestoreMessagesThread worker(country, messages, &source, fx.backupDir(), &progress);
    MergeOutcome o;
    EXPECT_TRUE(progress.runWorker(worker));
    // These fields are read only after runWorker returns, so they are the final values the worker
    // posted and counted.
    o.result = progress.result();
    o.endings = progress.endings();
    o.error = progress.errorText();
    o.success = progress.successText();
    o.statuses = progress.statuses();
    o.progress = progress.progressValues();
    o.merged = worker.mergedCount();
    o.written = worker.writtenCount();
    o.noChat = worker.noChatCount();
    o.cancelChecks = progress.cancelChecks();
    // The check runs after the worker has returned but while source is still in scope.
    EXPECT_FALSE(source.isOpen()) << "the worker leaves the source closed";
    return o;
}

// Both snapshots are taken at construction, so a MergeSnapshots must be built before the run it
// guards.
MergeSnapshots::MergeSnapshots(MergeBackupFixture &fx)
    : backup(folderSnapshot(fx.backupDir().absolutePath()))
    , cache(folderSnapshot(fx.cacheDir().absolutePath()))
{}

void MergeSnapshots::expectUnchanged(MergeBackupFixture &fx) const
{
    const auto backupNow = folderSnapshot(fx.backupDir().absolutePath());
    // On a mismatch, the failure message spells out which files differ.
    EXPECT_EQ(backup, backupNow) << snapshotDifference(backup, backupNow).toStdString();
    const auto cacheNow = folderSnapshot(fx.cacheDir().absolutePath());
    EXPECT_EQ(cache, cacheNow) << snapshotDifference(cache, cacheNow).toStdString();
}
