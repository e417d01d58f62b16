// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "BackupGenerator.h"
#include "BackupReadBack.h"
#include "BackupSmsDb.h"
#include "DbInspect.h"
#include "EnglishTexts.h"
#include "Errors.h"
#include "FileBytes.h"
#include "MbdbFile.h"
#include "MergeBackupFixture.h"
#include "PhoneSmsDbFiles.h"
#include "Sqlite3DB.h"
#include "SqlitePageDamage.h"

namespace
{

using Release = IOS9SmsDbFixture::Release;

const QString kHome = QStringLiteral("HomeDomain");

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// The stored side file of the sms.db with this suffix, as a backup holds it.
BackupGenerator::File side(const QString &smsDb, const char *suffix)
{
    return BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db") + QLatin1String(suffix),
                                 readWholeFile(smsDb + QLatin1String(suffix)));
}

QString sideId(const char *suffix)
{
    return BackupReadBack::smsDbFileId(QLatin1String(suffix));
}

// The backup's sms.db read alone, as the merge reads it, into copy.
class BackupSmsDbTest : public ::testing::Test
{
protected:
    // The database files standing at copy and beside it.
    static QStringList filesAt(const QString &copy)
    {
        QStringList found;
        for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
            if (QFileInfo::exists(copy + QLatin1String(suffix)))
                found << QFileInfo(copy).fileName() + QLatin1String(suffix);
        }
        return found;
    }

    static QStringList guidsOf(const QString &copy)
    {
        return queryRows(copy, QStringLiteral("select guid from message order by guid"));
    }

    QTemporaryDir dir;
    EnglishTexts english;
};

// What the read takes in: the side files the catalogue lists, and only
// those, each remembered as read; whether the copy differs from the stored
// file. The copy is one file alone, every message SQLite reads in it.
TEST_F(BackupSmsDbTest, ReadsTheStoredFileWithTheSideFilesTheCatalogueLists)
{
    struct Case
    {
        const char *name;
        // Writes the phone's files at fx's cached sms.db and the backup;
        // returns the guids the engine reads with the listed side files.
        std::function<QStringList(MergeBackupFixture &)> write;
        QStringList listed;
        QStringList applied;
        QStringList unlisted;
        bool folded;
    };
    const Case cases[] = {
        {"a log, stored and listed",
         [](MergeBackupFixture &fx) {
             const auto made =
                 PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 50, 30);
             fx.writeBackup({}, {side(fx.cachedSmsDb(), "-wal"), side(fx.cachedSmsDb(), "-shm")});
             return made.visible;
         },
         {sideId("-wal"), sideId("-shm")},
         {sideId("-wal")},
         {},
         true},
        {"a log, stored and not listed",
         [](MergeBackupFixture &fx) {
             const auto made =
                 PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 50, 30);
             fx.writeBackup();
             for (const char *suffix : {"-wal", "-shm"})
                 writeWholeFile(fx.backupDir().absoluteFilePath(sideId(suffix)),
                                readWholeFile(fx.cachedSmsDb() + QLatin1String(suffix)));
             return made.inFile;
         },
         {},
         {},
         {sideId("-wal"), sideId("-shm")},
         false},
        {"a hot journal",
         [](MergeBackupFixture &fx) {
             const auto made =
                 PhoneSmsDbFiles::writeWithHotJournal(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 40, 200);
             fx.writeBackup({}, {side(fx.cachedSmsDb(), "-journal")});
             return made.visible;
         },
         {sideId("-journal")},
         {sideId("-journal")},
         {},
         true},
        {"a journal that is not hot",
         [](MergeBackupFixture &fx) {
             const auto made =
                 PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 40, 0);
             for (const char *suffix : {"-wal", "-shm"})
                 QFile::remove(fx.cachedSmsDb() + QLatin1String(suffix));
             {
                 Sqlite3DB db;
                 db.openThrow(fx.cachedSmsDb(), Sqlite3DB::ReadWrite);
                 Sqlite3Cursor mode = db.queryThrow(Sqlite3Sql("PRAGMA journal_mode=PERSIST"));
                 mode.moveNext();
                 db.executeThrow(Sqlite3Sql("PRAGMA user_version=7"));
             }
             fx.writeBackup({}, {side(fx.cachedSmsDb(), "-journal")});
             return made.inFile;
         },
         {sideId("-journal")},
         {},
         {},
         false},
        {"the file alone",
         [](MergeBackupFixture &fx) {
             const auto made =
                 PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 40, 0);
             for (const char *suffix : {"-wal", "-shm"})
                 QFile::remove(fx.cachedSmsDb() + QLatin1String(suffix));
             fx.writeBackup();
             return made.inFile;
         },
         {},
         {},
         {},
         false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MergeBackupFixture fx(dir.filePath(QStringLiteral("read%1").arg(++n)), MergeBackupFixture::OwnSmsDb());
        const QStringList visible = c.write(fx);
        const QString copy = dir.filePath(QStringLiteral("copy%1").arg(n));
        const QHash<QString, MbdbRecord> records = readMbdb(fx.catalogue());
        BackupSmsDb read(fx.backupDir(), records);
        read.read(copy, {});

        EXPECT_EQ(filesAt(copy), QStringList(QFileInfo(copy).fileName()));
        EXPECT_EQ(guidsOf(copy), sorted(visible));
        EXPECT_EQ(read.smsState().sha1,
                  QCryptographicHash::hash(readWholeFile(fx.storedSmsDb()), QCryptographicHash::Sha1));
        QStringList listed;
        for (const auto &[id, state] : read.listedSides()) {
            listed << id;
            EXPECT_EQ(
                state.sha1,
                QCryptographicHash::hash(readWholeFile(fx.backupDir().absoluteFilePath(id)), QCryptographicHash::Sha1));
        }
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(read.appliedSides(), c.applied);
        EXPECT_EQ(read.unlistedSides(), c.unlisted);
        EXPECT_EQ(read.folded(), c.folded);
    }
}

// What the merge cannot take in is refused with a sentence naming the
// backup, and no copy is left.
TEST_F(BackupSmsDbTest, RefusesWhatItCannotReadAndLeavesNoCopy)
{
    struct Case
    {
        const char *name;
        // Changes the backup written around a phone's sms.db with its log;
        // returns the sentence expected (its start, for the damage).
        std::function<QString(MergeBackupFixture &)> spoil;
    };
    const Case cases[] = {
        {"no stored sms.db",
         [](MergeBackupFixture &fx) {
             QFile::remove(fx.storedSmsDb());
             return QStringLiteral("The backup in %1 holds no sms.db (%2). Nothing was written into it.")
                 .arg(fx.backupDir().absolutePath(), fx.storedSmsDb());
         }},
        {"the sms.db a folder",
         [](MergeBackupFixture &fx) {
             QFile::remove(fx.storedSmsDb());
             QDir().mkpath(fx.storedSmsDb());
             return QStringLiteral("Library/SMS/sms.db of the backup in %1 is not a plain file. Nothing was written "
                                   "into the backup.")
                 .arg(fx.backupDir().absolutePath());
         }},
        {"the listed log a folder",
         [](MergeBackupFixture &fx) {
             const QString log = fx.backupDir().absoluteFilePath(sideId("-wal"));
             QFile::remove(log);
             QDir().mkpath(log);
             return QStringLiteral("Library/SMS/sms.db-wal of the backup in %1 is not a plain file. Nothing was "
                                   "written into the backup.")
                 .arg(fx.backupDir().absolutePath());
         }},
        {"the listed log larger than a phone writes",
         [](MergeBackupFixture &fx) {
             const qint64 dbSize = QFileInfo(fx.storedSmsDb()).size();
             const qint64 size = 2 * dbSize + (qint64(64) << 20) + 1;
             QFile::resize(fx.backupDir().absoluteFilePath(sideId("-wal")), size);
             return QStringLiteral("Library/SMS/sms.db-wal in the backup %1 holds %2 MB beside an sms.db of %3 MB, "
                                   "far more than a phone writes, so no message was written into the backup.")
                 .arg(fx.backupDir().absolutePath())
                 .arg(size >> 20)
                 .arg(dbSize >> 20);
         }},
        {"a page of the message table overwritten",
         [](MergeBackupFixture &fx) {
             QByteArray page;
             EXPECT_TRUE(damagePageHolding(fx.storedSmsDb(), "message 10 of B", &page));
             return QStringLiteral("The sms.db in the backup %1 is damaged, so no message was written into it: the "
                                   "database check reports \"")
                 .arg(fx.backupDir().absolutePath());
         }},
        {"a database of iOS 5",
         [](MergeBackupFixture &fx) {
             // Its log, listed still, gone with the database it was of.
             QFile::remove(fx.storedSmsDb());
             for (const char *suffix : {"-wal", "-shm"})
                 QFile::remove(fx.backupDir().absoluteFilePath(sideId(suffix)));
             Sqlite3DB db;
             db.openThrow(fx.storedSmsDb(), Sqlite3DB::ReadWriteCreate);
             db.executeThrow(Sqlite3Sql("create table message(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT)"));
             return QStringLiteral("The sms.db in the backup %1 is of iOS 5 or older. Messages can be written only "
                                   "into a backup of iOS 6 or later; nothing was written into it.")
                 .arg(fx.backupDir().absolutePath());
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MergeBackupFixture fx(dir.filePath(QStringLiteral("refused%1").arg(++n)), MergeBackupFixture::OwnSmsDb());
        PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 50, 30);
        fx.writeBackup({}, {side(fx.cachedSmsDb(), "-wal"), side(fx.cachedSmsDb(), "-shm")});
        const QString expected = c.spoil(fx);
        const QString copy = dir.filePath(QStringLiteral("copy%1").arg(n));
        const QHash<QString, MbdbRecord> records = readMbdb(fx.catalogue());
        BackupSmsDb read(fx.backupDir(), records);
        try {
            read.read(copy, {});
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(expected)) << e.what();
        }
        EXPECT_EQ(filesAt(copy), QStringList());
    }
}

// Cancel is heard between the files and within the engine's steps: at any
// point the read ends with the cancel and leaves no copy.
TEST_F(BackupSmsDbTest, ACancelAnywhereLeavesNoCopy)
{
    MergeBackupFixture fx(dir.filePath(QStringLiteral("cancel")), MergeBackupFixture::OwnSmsDb());
    PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 300, 100);
    fx.writeBackup({}, {side(fx.cachedSmsDb(), "-wal"), side(fx.cachedSmsDb(), "-shm")});
    const QHash<QString, MbdbRecord> records = readMbdb(fx.catalogue());
    int points = 0;
    for (int point = 1;; ++point) {
        SCOPED_TRACE(point);
        const QString copy = dir.filePath(QStringLiteral("copy%1").arg(point));
        int asked = 0;
        BackupSmsDb read(fx.backupDir(), records);
        try {
            read.read(copy, [&] { return ++asked >= point; });
        } catch (int e) {
            EXPECT_EQ(e, kWorkerCancelled);
            EXPECT_EQ(filesAt(copy), QStringList());
            ++points;
            continue;
        }
        EXPECT_EQ(guidsOf(copy).size(), 400);
        break;
    }
    // After the files, within the check, before the end.
    EXPECT_GT(points, 2);
}

} // namespace
