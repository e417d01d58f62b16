// SPDX-License-Identifier: GPL-3.0-or-later
// Merges into backups whose sms.db the phone left with its side files: a
// write-ahead log, a hot journal, or damaged. After each the backup is read
// by the program and by the engine, with every side file standing there, and
// compared with what was asked.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

#include "BackupGenerator.h"
#include "BackupReadBack.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "FolderSnapshot.h"
#include "IOS6MessageDb.h"
#include "IOS6RestoreMessagesThread.h"
#include "MbdbFile.h"
#include "MergeBackupFixture.h"
#include "MsgSetBuilder.h"
#include "PhoneSmsDbFiles.h"
#include "RealIOS5Files.h"
#include "RecordingProgress.h"
#include "Sqlite3DB.h"
#include "SqlitePageDamage.h"
#include "ThreadedSuite.h"

namespace
{

using Release = IOS9SmsDbFixture::Release;

const QString kHome = QStringLiteral("HomeDomain");

std::string lines(const QStringList &rows)
{
    return rows.join(QLatin1Char('\n')).toStdString();
}

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Messages of the phone's conversation chosen from another source, with
// guids "C-1", "C-2", ... and dates among the backup's.
struct Chosen
{
    explicit Chosen(int count)
    {
        chat = b.chat(1, PhoneSmsDbFiles::kFriend);
        _MsgHandle *friendHandle = b.handle(chat, 1, PhoneSmsDbFiles::kFriend);
        for (int i = 1; i <= count; ++i) {
            _MsgMessage *m = b.message(chat, 1000 + i, 470000000 + 45 * i, QStringLiteral("chosen %1").arg(i),
                                       i % 2 ? friendHandle : nullptr);
            m->guid = QStringLiteral("C-%1").arg(i);
            m->service = QStringLiteral("SMS");
            list.append(m);
            guids << m->guid;
        }
    }
    MsgSetBuilder b;
    _MsgChat *chat = nullptr;
    QList<_MsgMessage *> list;
    QStringList guids;
};

struct Outcome
{
    int result = -1;
    QString error;
    int written = 0;
};

Outcome merge(MergeBackupFixture &fx, const QList<_MsgMessage *> &messages)
{
    IOS6MessageDb source(fx.cacheDir(), QString(), false);
    RecordingProgress progress;
    IOS6RestoreMessagesThread worker(QString(), messages, &source, fx.backupDir(), &progress);
    Outcome o;
    EXPECT_TRUE(progress.runWorker(worker));
    o.result = progress.result();
    o.error = progress.errorText();
    o.written = worker.writtenCount();
    return o;
}

class IOS6RestoreMessagesThreadSideFiles : public ::testing::Test
{
protected:
    // The backup's messages read by the program and by the engine, each
    // expected to be what is given.
    void expectReadAs(MergeBackupFixture &fx, const QStringList &expected, const char *when)
    {
        SCOPED_TRACE(when);
        const QString backup = fx.backupDir().absolutePath();
        const QString scratch = dir.filePath(QStringLiteral("read%1").arg(++reads));
        try {
            EXPECT_EQ(lines(BackupReadBack::engineGuids(backup, scratch + QStringLiteral("/engine"))),
                      lines(sorted(expected)))
                << "read by the engine";
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the engine cannot read the backup: " << e.what();
        }
        try {
            EXPECT_EQ(lines(BackupReadBack::programGuids(backup, scratch + QStringLiteral("/program"))),
                      lines(sorted(expected)))
                << "read by the program";
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the program cannot read the backup: " << e.what();
        }
    }

    // After a merge: no side file of the sms.db stands there or is listed,
    // and the catalogue describes the sms.db that stands there.
    void expectOneWholeFile(MergeBackupFixture &fx)
    {
        EXPECT_EQ(BackupReadBack::standingSideFiles(fx.backupDir().absolutePath()), QStringList());
        EXPECT_EQ(BackupReadBack::listedSideFiles(fx.backupDir().absolutePath()), QStringList());
        const MbdbRecord sms = readMbdb(fx.catalogue()).value(MergeBackupFixture::smsDbFileId());
        EXPECT_EQ(sms.dataHash.data,
                  QCryptographicHash::hash(readWholeFile(fx.storedSmsDb()), QCryptographicHash::Sha1));
    }

    QTemporaryDir dir;
    EnglishTexts english;
    int reads = 0;
};

LARKSPAN_THREADED_SUITE(IOS6RestoreMessagesThreadSideFiles);

// A phone in log mode: 50 messages in its sms.db and 30 more in the log
// beside it, the log (and its index) stored in the backup and listed in its
// catalogue, as a phone's backup has them; or only stored, or only listed.
TEST_F(IOS6RestoreMessagesThreadSideFiles, ThePhonesLogIsTakenIntoTheMergeAndGoesWithIt)
{
    struct Case
    {
        const char *name;
        Release release;
        bool standing;
        bool listed;
    };
    const Case cases[] = {
        {"iOS 9, stored and listed", Release::IOS9, true, true},
        {"iOS 8, stored and listed", Release::IOS8, true, true},
        {"iOS 7, stored and listed", Release::IOS7, true, true},
        {"iOS 9, stored, not listed", Release::IOS9, true, false},
        {"iOS 9, listed, not stored", Release::IOS9, false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MergeBackupFixture fx(dir.filePath(QStringLiteral("log%1").arg(++n)), MergeBackupFixture::OwnSmsDb());
        const PhoneSmsDbFiles::Made made =
            PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), c.release, QStringLiteral("B"), 50, 30);
        ASSERT_EQ(made.inSide.size(), 30);
        QList<BackupGenerator::File> sides;
        for (const char *suffix : {"-wal", "-shm"}) {
            sides << BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db") + QLatin1String(suffix),
                                           readWholeFile(fx.cachedSmsDb() + QLatin1String(suffix)));
        }
        fx.writeBackup(BackupGenerator::Options(), c.listed ? sides : QList<BackupGenerator::File>());
        for (const BackupGenerator::File &side : std::as_const(sides)) {
            const QString stored = fx.backupDir().absoluteFilePath(BackupGenerator::storedName(side.domain, side.path));
            if (c.standing)
                writeWholeFile(stored, side.content);
            else
                QFile::remove(stored);
        }
        const QStringList before = c.standing ? made.visible : made.inFile;
        ASSERT_EQ(
            BackupReadBack::engineGuids(fx.backupDir().absolutePath(), dir.filePath(QStringLiteral("check%1").arg(n))),
            sorted(before))
            << "the fixture's backup, read by the engine";

        Chosen chosen(100);
        const Outcome o = merge(fx, chosen.list);
        ASSERT_EQ(o.result, 1) << o.error.toStdString();
        EXPECT_EQ(o.written, 100);
        expectOneWholeFile(fx);
        expectReadAs(fx, before + chosen.guids, "after the merge");
    }
}

// A phone caught in the middle of a transaction: its sms.db holds pages
// of the messages being written, its journal the pages as they were. Read
// as the engine reads the pair, the transaction never happened.
TEST_F(IOS6RestoreMessagesThreadSideFiles, AHotJournalIsRolledBackIntoTheMergeAndGoes)
{
    MergeBackupFixture fx(dir.filePath(QStringLiteral("journal")), MergeBackupFixture::OwnSmsDb());
    const PhoneSmsDbFiles::Made made =
        PhoneSmsDbFiles::writeWithHotJournal(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 40, 200);
    const QByteArray journal = readWholeFile(fx.cachedSmsDb() + QStringLiteral("-journal"));
    fx.writeBackup(BackupGenerator::Options(),
                   {BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db-journal"), journal)});
    {
        // Alone, the stored file is no database the engine can read whole.
        Sqlite3DB alone;
        const QString copy = dir.filePath(QStringLiteral("alone.db"));
        QFile::copy(fx.storedSmsDb(), copy);
        alone.openThrow(copy, Sqlite3DB::ReadOnly);
        bool whole = false;
        try {
            Sqlite3Cursor c = alone.queryThrow(Sqlite3Sql("select count(*) from message"));
            whole = c.moveNext() && c.getInt64(0) == made.visible.size();
        } catch (const std::exception &) {
            // damaged
        }
        EXPECT_FALSE(whole);
    }
    expectReadAs(fx, made.visible, "before the merge");

    Chosen chosen(10);
    const Outcome o = merge(fx, chosen.list);
    ASSERT_EQ(o.result, 1) << o.error.toStdString();
    EXPECT_EQ(o.written, 10);
    expectOneWholeFile(fx);
    expectReadAs(fx, made.visible + chosen.guids, "after the merge");
}

// A damaged sms.db is refused before anything is written, with a sentence
// that names the backup: the damage the quick check finds (a page of the
// message table overwritten) and the damage only the whole check finds (an
// index that does not hold its table's rows).
TEST_F(IOS6RestoreMessagesThreadSideFiles, ADamagedSmsDbIsRefusedBeforeAnythingIsWritten)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> damage;
    };
    const Case cases[] = {
        {"a page of the message table overwritten",
         [](const QString &path) {
             QByteArray page;
             ASSERT_TRUE(damagePageHolding(path, "message 150 of B", &page));
         }},
        {"an index that does not hold its table's rows",
         [](const QString &path) {
             Sqlite3DB db;
             db.openThrow(path, Sqlite3DB::ReadWrite);
             // The damage is made on purpose, which the engine's defensive
             // mode is there to refuse.
             ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr), SQLITE_OK);
             db.executeThrow(Sqlite3Sql("PRAGMA writable_schema=ON"));
             db.executeThrow(Sqlite3Sql("update sqlite_master set sql='CREATE INDEX message_idx_handle ON "
                                        "message(date, handle_id)' where name='message_idx_handle'"));
             db.executeThrow(Sqlite3Sql("PRAGMA writable_schema=OFF"));
             db.close();
             db.openThrow(path, Sqlite3DB::ReadOnly);
             Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("PRAGMA quick_check"));
             ASSERT_TRUE(c.moveNext());
             ASSERT_EQ(c.getText(0), QStringLiteral("ok")) << "damage the quick check does not see";
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MergeBackupFixture fx(dir.filePath(QStringLiteral("damaged%1").arg(++n)), MergeBackupFixture::OwnSmsDb());
        {
            Release release = Release::IOS9;
            const PhoneSmsDbFiles::Made made =
                PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), release, QStringLiteral("B"), 400, 0);
            ASSERT_EQ(made.inFile.size(), 400);
            for (const char *suffix : {"-wal", "-shm"})
                QFile::remove(fx.cachedSmsDb() + QLatin1String(suffix));
        }
        {
            // Folded back into one file of rollback mode, as after a
            // checkpoint on the phone, before the damage.
            Sqlite3DB db;
            db.openThrow(fx.cachedSmsDb(), Sqlite3DB::ReadWrite);
            Sqlite3Cursor mode = db.queryThrow(Sqlite3Sql("PRAGMA journal_mode=DELETE"));
            mode.moveNext();
        }
        c.damage(fx.cachedSmsDb());
        if (HasFatalFailure())
            return;
        fx.writeBackup();
        const auto before = folderSnapshot(fx.backupDir().absolutePath());

        Chosen chosen(100);
        const Outcome o = merge(fx, chosen.list);
        EXPECT_EQ(o.result, 0);
        EXPECT_TRUE(o.error.startsWith(QStringLiteral("The sms.db in the backup %1 is damaged, so no message was "
                                                      "written into it: the database check reports \"")
                                           .arg(fx.backupDir().absolutePath())))
            << o.error.toStdString();
        const auto after = folderSnapshot(fx.backupDir().absolutePath());
        EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
    }
}

// The real iOS 5.1 phone's files: its sms.db alone is one empty page, and
// everything is in the log beside it. Read with the log, it is a database
// of iOS 5, which the merge cannot write into: it says so, naming the
// backup, and leaves the backup as it was.
TEST_F(IOS6RestoreMessagesThreadSideFiles, TheRealIOS5PhonesLogIsReadAndItsDatabaseRefusedByName)
{
    LARKSPAN_SKIP_WITHOUT_REAL_IOS5();
    MergeBackupFixture fx(dir.filePath(QStringLiteral("ios5")), MergeBackupFixture::OwnSmsDb());
    const QString cached = RealIOS5Files::copyInto(fx.cacheDir().path());
    ASSERT_EQ(cached, fx.cachedSmsDb());
    fx.writeBackup(BackupGenerator::Options(),
                   {BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db-wal"),
                                          readWholeFile(cached + QStringLiteral("-wal")))});
    const auto before = folderSnapshot(fx.backupDir().absolutePath());

    Chosen chosen(3);
    const Outcome o = merge(fx, chosen.list);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error.toStdString(),
              QStringLiteral("The sms.db in the backup %1 is of iOS 5 or older. Messages can "
                             "be written only into a backup of iOS 6 or later; nothing was "
                             "written into it.")
                  .arg(fx.backupDir().absolutePath())
                  .toStdString());
    const auto after = folderSnapshot(fx.backupDir().absolutePath());
    EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
}

} // namespace
