// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "DbInspect.h"
#include "EnglishTexts.h"
#include "Errors.h"
#include "FileBytes.h"
#include "IOS6SmsDbFixture.h"
#include "MergeRun.h"
#include "MsgSetBuilder.h"
#include "SmsDbMerge.h"
#include "Sqlite3DB.h"

namespace
{

// The merge alone, on a file as the backup's read leaves it (one sms.db of
// the backup's conversation, kMergeBackupRows) and a copy path beside it.
class SmsDbMergeTest : public ::testing::Test
{
protected:
    // Writes the read file under name; guidColumn as IOS6SmsDbFixture's.
    QString readFile(const QString &name, const QString &guidColumn = QString())
    {
        const QString path = dir.filePath(name + QStringLiteral("/read.db"));
        IOS6SmsDbFixture sms(path, IOS6SmsDbFixture::Device, true, guidColumn);
        fillMergeBackup(sms, kMergeBackupRows);
        return path;
    }

    std::unique_ptr<SmsDbMerge> merger(const std::function<bool()> &stop = {})
    {
        return std::make_unique<SmsDbMerge>(QDir(dir.path()), QString(), QStringLiteral("/backup"), stop,
                                            [this](int p) { progress << p; });
    }

    // The database files standing beside path, and path itself.
    static QStringList filesAt(const QString &path)
    {
        QStringList found;
        for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
            if (QFileInfo::exists(path + QLatin1String(suffix)))
                found << QFileInfo(path).fileName() + QLatin1String(suffix);
        }
        return found;
    }

    QTemporaryDir dir;
    EnglishTexts english;
    QList<int> progress;
};

// The counts, the progress and the rows of the copy, with the backup's
// guids known in memory (a unique text column of binary collation) or
// asked of the copy (any other): a chosen copy of the backup's B2, chosen
// twice, is taken in and written once; C1 alone is new.
TEST_F(SmsDbMergeTest, MergesIntoTheCopyAndCountsWhatIsNew)
{
    const QString guidColumns[] = {QString(), QStringLiteral("TEXT UNIQUE NOT NULL COLLATE NOCASE"),
                                   QStringLiteral("TEXT NOT NULL")};
    int n = 0;
    for (const QString &guidColumn : guidColumns) {
        SCOPED_TRACE(guidColumn.toStdString());
        const QString read = readFile(QStringLiteral("guids%1").arg(++n), guidColumn);
        const QByteArray readBytes = readWholeFile(read);
        const QString copy = dir.filePath(QStringLiteral("merged%1.db").arg(n));
        ChosenMessages chosen;
        _MsgMessage *b2 = chosen.add(102, 3500, QStringLiteral("B2"));
        MsgSetBuilder(chosen.b.set()).attachment(b2, 9, QStringLiteral("~/Library/SMS/Attachments/0c/c.jpg"));
        chosen.list.append(b2);
        chosen.add(103, 6000, QStringLiteral("C1"));
        MsgSetBuilder b;
        _MsgMessage *lost = b.message(nullptr, 104, 7000, QStringLiteral("lost"), nullptr);
        lost->guid = QStringLiteral("LOST");
        chosen.list.append(lost);
        progress.clear();

        auto merge = merger();
        merge->merge(read, copy, chosen.list);
        EXPECT_EQ(merge->mergedCount(), 3);
        EXPECT_EQ(merge->noChatCount(), 1);
        EXPECT_EQ(merge->newCount(), 1);
        EXPECT_EQ(merge->withAttachments(), QList<const _MsgMessage *>({b2, b2}));
        // Six entries: the backup's three, three chosen.
        EXPECT_EQ(progress, QList<int>({16, 33, 49, 66, 82, 99}));
        merge->finish();

        EXPECT_EQ(queryRows(copy, QStringLiteral("select rowid, guid from message order by rowid")),
                  QStringList({"1|B1", "2|B2", "3|B3", "4|C1"}));
        EXPECT_EQ(queryRows(copy,
                            QStringLiteral("select m.guid as message, a.guid as attachment from "
                                           "message_attachment_join j join message "
                                           "m on m.rowid=j.message_id join attachment a on "
                                           "a.rowid=j.attachment_id order by a.guid")),
                  QStringList({"B2|ATT-9", "B2|ATT-B2"}));
        EXPECT_EQ(queryRows(copy, QStringLiteral("PRAGMA integrity_check")), QStringList({"ok"}));
        EXPECT_EQ(filesAt(copy), QStringList(QStringLiteral("merged%1.db").arg(n))) << "the copy stays, alone";
        EXPECT_EQ(readWholeFile(read), readBytes) << "the read file is only read";
    }
}

// A cancel at any point of the merge throws the cancel, and discard leaves
// nothing of the copy; the read file is only read.
TEST_F(SmsDbMergeTest, ACancelAnywhereEndsItAndDiscardLeavesNoCopy)
{
    const QString read = readFile(QStringLiteral("cancel"));
    const QByteArray readBytes = readWholeFile(read);
    ChosenMessages chosen;
    for (int i = 1; i <= 5; ++i)
        chosen.add(100 + i, 1000 * i + 500, QStringLiteral("C%1").arg(i));
    int points = 0;
    for (int point = 1;; ++point) {
        SCOPED_TRACE(point);
        const QString copy = dir.filePath(QStringLiteral("cancel%1.db").arg(point));
        int asked = 0;
        auto merge = merger([&] { return ++asked >= point; });
        bool cancelled = false;
        try {
            merge->merge(read, copy, chosen.list);
        } catch (int e) {
            EXPECT_EQ(e, kWorkerCancelled);
            cancelled = true;
        }
        merge->discard();
        if (!cancelled)
            break;
        ++points;
        EXPECT_EQ(filesAt(copy), QStringList());
        EXPECT_EQ(readWholeFile(read), readBytes);
    }
    // After the emptying, each of the four tables copied and the entries
    // built, before the first message and after each of the eight (a file
    // this small gives the engine's steps and the copy no turn).
    EXPECT_EQ(points, 15);
}

// A failure at any step ends the merge with its sentence; discard then
// removes the copy the merge made, and never a file that stood at the
// name before.
TEST_F(SmsDbMergeTest, AFailureIsSaidAndDiscardRemovesOnlyWhatTheMergeMade)
{
    const QString read = readFile(QStringLiteral("fail"));
    {
        SCOPED_TRACE("the copy's name taken");
        const QString copy = dir.filePath(QStringLiteral("taken.db"));
        writeWholeFile(copy, "another program's file");
        ChosenMessages chosen;
        chosen.add(101, 2000, QStringLiteral("C1"));
        auto merge = merger();
        try {
            merge->merge(read, copy, chosen.list);
            ADD_FAILURE() << "merged over a file that stood there";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("copy database to %1 failed.").arg(copy));
        }
        merge->discard();
        EXPECT_EQ(readWholeFile(copy), QByteArray("another program's file"));
    }
    {
        SCOPED_TRACE("no usable conversation");
        const QString copy = dir.filePath(QStringLiteral("nochat.db"));
        MsgSetBuilder b;
        QList<_MsgMessage *> lost;
        for (qint64 key : {300, 301}) {
            lost << b.message(nullptr, key, 2000, QStringLiteral("lost"), nullptr);
            lost.last()->guid = QStringLiteral("LOST%1").arg(key);
        }
        auto merge = merger();
        try {
            merge->merge(read, copy, lost);
            ADD_FAILURE() << "merged no message";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("No message for recovering. Only found 2 messages with unknown contact info. "
                                     "Please right click the messages to set contact info first and try again."));
        }
        EXPECT_EQ(merge->noChatCount(), 2);
        merge->discard();
        EXPECT_EQ(filesAt(copy), QStringList());
    }
    {
        SCOPED_TRACE("a trigger the merge does not know");
        const QString odd = readFile(QStringLiteral("trigger"));
        {
            Sqlite3DB db;
            db.openThrow(odd, Sqlite3DB::ReadWrite);
            db.executeThrow(Sqlite3Sql("create table deleted_log(guid text)"));
            db.executeThrow(Sqlite3Sql("create trigger log_deleted after delete on message begin insert into "
                                       "deleted_log(guid) values (old.guid); end"));
        }
        const QString copy = dir.filePath(QStringLiteral("trigger.db"));
        ChosenMessages chosen;
        chosen.add(101, 2000, QStringLiteral("C1"));
        auto merge = merger();
        try {
            merge->merge(odd, copy, chosen.list);
            ADD_FAILURE() << "merged through an unknown trigger";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("can not write messages into this sms.db: it has a trigger this program does "
                                     "not know (log_deleted). Nothing was changed."));
        }
        merge->discard();
        EXPECT_EQ(filesAt(copy), QStringList());
    }
}

} // namespace
