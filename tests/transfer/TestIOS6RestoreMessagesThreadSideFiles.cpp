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
#include "BackupManifest.h"
#include "BackupReadBack.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "FolderSnapshot.h"
#include "IOS6MessageDb.h"
#include "IOS6RestoreMessagesThread.h"
#include "ITunesCacheSMSThread.h"
#include "MbdbFile.h"
#include "MergeBackupFixture.h"
#include "MsgDataSet.h"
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

    // Merges count chosen messages into the backup, which reads as before:
    // all of them written, one whole file, read as before and them.
    void expectMergedOnTop(MergeBackupFixture &fx, const QStringList &before, int count)
    {
        Chosen chosen(count);
        const Outcome o = merge(fx, chosen.list);
        ASSERT_EQ(o.result, 1) << o.error.toStdString();
        EXPECT_EQ(o.written, count);
        expectOneWholeFile(fx);
        expectReadAs(fx, before + chosen.guids, "after the merge");
    }

    QTemporaryDir dir;
    EnglishTexts english;
    int reads = 0;
};

LARKSPAN_THREADED_SUITE(IOS6RestoreMessagesThreadSideFiles);

// A phone in log mode: 50 messages in its sms.db and 30 more in the log
// beside it, the log (and its index) stored in the backup and listed in its
// catalogue, as a phone's backup has them; or only stored, or only listed.
// A log the catalogue does not list is no part of the backup: the program's
// read passes it over, and so does the merge, whose update takes it away
// with the old sms.db (kept beside, as every file it replaces).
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
        const QStringList before = c.standing && c.listed ? made.visible : made.inFile;
        ASSERT_EQ(
            BackupReadBack::engineGuids(fx.backupDir().absolutePath(), dir.filePath(QStringLiteral("check%1").arg(n))),
            sorted(c.standing ? made.visible : made.inFile))
            << "the fixture's backup, read by the engine with every file that stands";
        ASSERT_EQ(BackupReadBack::programGuids(fx.backupDir().absolutePath(),
                                               dir.filePath(QStringLiteral("check%1-program").arg(n))),
                  sorted(before))
            << "the fixture's backup, read by the program";

        expectMergedOnTop(fx, before, 100);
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

    expectMergedOnTop(fx, made.visible, 10);
}

// The phone's database folded back into one file of rollback mode, as after
// a checkpoint on the phone: 400 messages of "B".
void writeFoldedSmsDb(const QString &path, int messages)
{
    const PhoneSmsDbFiles::Made made =
        PhoneSmsDbFiles::writeWithLog(path, Release::IOS9, QStringLiteral("B"), messages, 0);
    ASSERT_EQ(made.inFile.size(), messages);
    for (const char *suffix : {"-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWrite);
    Sqlite3Cursor mode = db.queryThrow(Sqlite3Sql("PRAGMA journal_mode=DELETE"));
    mode.moveNext();
}

// Damage made on purpose, which the engine's defensive mode is there to
// refuse: the schema's text of an index changed under its entries.
void rewriteIndexSql(const QString &path, const QString &index, const QString &sql)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWrite);
    ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr), SQLITE_OK);
    db.executeThrow(Sqlite3Sql("PRAGMA writable_schema=ON"));
    db.executeThrow(Sqlite3Sql("update sqlite_master set sql=? where name=?").addTextParam(sql).addTextParam(index));
    db.executeThrow(Sqlite3Sql("PRAGMA writable_schema=OFF"));
}

QString indexSql(const QString &path, const QString &index)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadOnly);
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("select sql from sqlite_master where name=?").addTextParam(index));
    return c.moveNext() ? c.getText(0) : QString();
}

QString checkOf(const QString &path, const char *pragma)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadOnly);
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma))));
    return c.moveNext() ? c.getText(0) : QString();
}

// An index emptied of its entries, its schema as it was: what a reader
// that goes through it misses, neither the quick check nor the pages see.
void emptyIndex(const QString &path, const QString &index)
{
    const QString sql = indexSql(path, index);
    ASSERT_FALSE(sql.isEmpty());
    rewriteIndexSql(path, index, sql + QStringLiteral(" WHERE 0"));
    {
        Sqlite3DB db;
        db.openThrow(path, Sqlite3DB::ReadWrite);
        db.executeThrow(Sqlite3Sql(QStringLiteral("REINDEX %1").arg(index)));
    }
    rewriteIndexSql(path, index, sql);
    ASSERT_EQ(checkOf(path, "quick_check"), QStringLiteral("ok")) << "damage the quick check does not see";
    ASSERT_NE(checkOf(path, "integrity_check"), QStringLiteral("ok"));
}

// A damaged sms.db is refused before anything is written, with a sentence
// that names the backup: a page of the message table overwritten (the quick
// check finds it, as the whole check does), and an index that lacks its
// table's rows (the quick check passes it; both the whole check and the
// count of its entries find it).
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
        {"an index that lacks its table's rows",
         [](const QString &path) { emptyIndex(path, QStringLiteral("chat_message_join_idx_message_id")); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MergeBackupFixture fx(dir.filePath(QStringLiteral("damaged%1").arg(++n)), MergeBackupFixture::OwnSmsDb());
        writeFoldedSmsDb(fx.cachedSmsDb(), 400);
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

// Damage only the engine's whole check finds, whose cost grows faster than
// the file: an index whose entries are not those its schema says, as many
// as its table's rows. The merge never reads the backup's rows through an
// index, and builds every index of the merged file afresh: the backup gets
// every message, and a file the whole check passes.
TEST_F(IOS6RestoreMessagesThreadSideFiles, DamageOnlyTheWholeCheckFindsNeverReachesTheMergedFile)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> damage;
    };
    const Case cases[] = {
        {"an index of the messages",
         [](const QString &path) {
             rewriteIndexSql(path, QStringLiteral("message_idx_handle"),
                             QStringLiteral("CREATE INDEX message_idx_handle ON message(date, handle_id)"));
         }},
        // A table the merge keeps as it stands, which VACUUM copies index and all.
        {"an index of the properties",
         [](const QString &path) {
             {
                 Sqlite3DB db;
                 db.openThrow(path, Sqlite3DB::ReadWrite);
                 db.executeThrow(Sqlite3Sql("insert into _SqliteDatabaseProperties(key, value) values ('a', 'z'), "
                                            "('b', 'y'), ('c', 'x')"));
                 db.executeThrow(Sqlite3Sql("create index properties_value on _SqliteDatabaseProperties(value)"));
             }
             rewriteIndexSql(path, QStringLiteral("properties_value"),
                             QStringLiteral("CREATE INDEX properties_value ON _SqliteDatabaseProperties(key)"));
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MergeBackupFixture fx(dir.filePath(QStringLiteral("index%1").arg(++n)), MergeBackupFixture::OwnSmsDb());
        writeFoldedSmsDb(fx.cachedSmsDb(), 400);
        c.damage(fx.cachedSmsDb());
        if (HasFatalFailure())
            return;
        ASSERT_EQ(checkOf(fx.cachedSmsDb(), "quick_check"), QStringLiteral("ok"));
        ASSERT_NE(checkOf(fx.cachedSmsDb(), "integrity_check"), QStringLiteral("ok"));
        fx.writeBackup();

        Chosen chosen(100);
        const Outcome o = merge(fx, chosen.list);
        ASSERT_EQ(o.result, 1) << o.error.toStdString();
        EXPECT_EQ(o.written, 100);
        EXPECT_EQ(checkOf(fx.storedSmsDb(), "integrity_check"), QStringLiteral("ok"));
        QStringList all;
        for (int i = 1; i <= 400; ++i)
            all << QStringLiteral("B-%1").arg(i);
        expectReadAs(fx, all + chosen.guids, "after the merge");
    }
}

// A log an earlier backup left in the folder, which the catalogue no longer
// lists: the program's read passes it over, and the merge merges what the
// read shows, not the older messages the log would bring back (nor the
// newer ones it would take away), and takes it away with the old sms.db.
TEST_F(IOS6RestoreMessagesThreadSideFiles, AStaleLogTheCatalogueDoesNotListIsReadByNeither)
{
    MergeBackupFixture fx(dir.filePath(QStringLiteral("stale")), MergeBackupFixture::OwnSmsDb());
    const QString earlier = dir.filePath(QStringLiteral("earlier/sms.db"));
    QDir().mkpath(QFileInfo(earlier).absolutePath());
    PhoneSmsDbFiles::writeWithLog(earlier, Release::IOS9, QStringLiteral("B"), 50, 30);
    const QByteArray staleLog = readWholeFile(earlier + QStringLiteral("-wal"));
    writeFoldedSmsDb(fx.cachedSmsDb(), 85);
    fx.writeBackup();
    writeWholeFile(fx.backupDir().absoluteFilePath(BackupReadBack::smsDbFileId(QStringLiteral("-wal"))), staleLog);
    QStringList shown;
    for (int i = 1; i <= 85; ++i)
        shown << QStringLiteral("B-%1").arg(i);
    ASSERT_EQ(BackupReadBack::programGuids(fx.backupDir().absolutePath(), dir.filePath(QStringLiteral("shown"))),
              sorted(shown));

    expectMergedOnTop(fx, shown, 100);
    // Kept beside, as every file the update took away.
    const QStringList kept = fx.backupDir().entryList(
        {BackupReadBack::smsDbFileId(QStringLiteral("-wal")) + QStringLiteral("-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readWholeFile(fx.backupDir().absoluteFilePath(kept.first())), staleLog);
}

// A phone that keeps its journal (journal_mode=PERSIST) zeroes its header
// after each commit and leaves it there: no hot journal, which SQLite, the
// read and so the merge pass over.
TEST_F(IOS6RestoreMessagesThreadSideFiles, AJournalThatIsNotHotIsReadAsTheEngineReadsIt)
{
    MergeBackupFixture fx(dir.filePath(QStringLiteral("persist")), MergeBackupFixture::OwnSmsDb());
    writeFoldedSmsDb(fx.cachedSmsDb(), 40);
    {
        Sqlite3DB db;
        db.openThrow(fx.cachedSmsDb(), Sqlite3DB::ReadWrite);
        Sqlite3Cursor mode = db.queryThrow(Sqlite3Sql("PRAGMA journal_mode=PERSIST"));
        mode.moveNext();
        db.executeThrow(Sqlite3Sql("PRAGMA user_version=7"));
    }
    const QByteArray journal = readWholeFile(fx.cachedSmsDb() + QStringLiteral("-journal"));
    ASSERT_GT(journal.size(), 0);
    ASSERT_EQ(journal.at(0), '\0');
    fx.writeBackup(BackupGenerator::Options(),
                   {BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db-journal"), journal)});
    QStringList shown;
    for (int i = 1; i <= 40; ++i)
        shown << QStringLiteral("B-%1").arg(i);
    expectReadAs(fx, shown, "before the merge");

    expectMergedOnTop(fx, shown, 10);
}

// A log far larger than any a phone writes beside its database (a sparse
// file of a few gigabytes costs no disk): refused, before it is read, with
// the backup as it was.
TEST_F(IOS6RestoreMessagesThreadSideFiles, ASideFileLargerThanAPhoneWritesIsRefusedUnread)
{
    MergeBackupFixture fx(dir.filePath(QStringLiteral("huge")), MergeBackupFixture::OwnSmsDb());
    PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 50, 30);
    fx.writeBackup(BackupGenerator::Options(),
                   {BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db-wal"),
                                          readWholeFile(fx.cachedSmsDb() + QStringLiteral("-wal")))});
    const QString log = fx.backupDir().absoluteFilePath(BackupReadBack::smsDbFileId(QStringLiteral("-wal")));
    const qint64 dbSize = QFileInfo(fx.storedSmsDb()).size();
    const qint64 size = 2 * dbSize + (qint64(64) << 20) + 1;
    ASSERT_TRUE(QFile::resize(log, size));
    const auto before = folderSnapshot(fx.backupDir().absolutePath());

    Chosen chosen(10);
    const Outcome o = merge(fx, chosen.list);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error.toStdString(),
              QStringLiteral("Library/SMS/sms.db-wal in the backup %1 holds %2 MB beside an sms.db of %3 MB, far more "
                             "than a phone writes, so no message was written into the backup.")
                  .arg(fx.backupDir().absolutePath())
                  .arg(size >> 20)
                  .arg(dbSize >> 20)
                  .toStdString());
    const auto after = folderSnapshot(fx.backupDir().absolutePath());
    EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
}

// The road to a phone: the backup cached, merged into from that cache, and
// cached again into the same folder before the next read. The log the
// first cache copied is gone from the backup and its catalogue, and from
// the cache with it: the next read finds the merged sms.db alone.
TEST_F(IOS6RestoreMessagesThreadSideFiles, AfterAMergeTheCacheKeepsNoLogTheCatalogueNoLongerLists)
{
    MergeBackupFixture fx(dir.filePath(QStringLiteral("road")), MergeBackupFixture::OwnSmsDb());
    const PhoneSmsDbFiles::Made made =
        PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), Release::IOS9, QStringLiteral("B"), 50, 30);
    QList<BackupGenerator::File> sides;
    for (const char *suffix : {"-wal", "-shm"})
        sides << BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db") + QLatin1String(suffix),
                                       readWholeFile(fx.cachedSmsDb() + QLatin1String(suffix)));
    fx.writeBackup(BackupGenerator::Options(), sides);
    const QDir cache(dir.filePath(QStringLiteral("road-cache")));
    const auto cacheBackup = [&] {
        BackupManifest manifest(fx.backupDir().absolutePath());
        manifest.loadInfo();
        manifest.loadFiles();
        RecordingProgress progress;
        ITunesCacheSMSThread thread(&manifest, cache, &progress);
        EXPECT_TRUE(progress.runWorker(thread));
        EXPECT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    };
    const QString cachedLog = IOS6SmsDbFixture::smsDbPath(cache) + QStringLiteral("-wal");
    // Cached, and merged into straight away (the cache not read, so that
    // no reader of it folds the log in meanwhile).
    cacheBackup();
    ASSERT_TRUE(QFileInfo::exists(cachedLog));
    Chosen chosen(10);
    {
        IOS6MessageDb source(cache, QString(), false);
        RecordingProgress progress;
        IOS6RestoreMessagesThread worker(QString(), chosen.list, &source, fx.backupDir(), &progress);
        ASSERT_TRUE(progress.runWorker(worker));
        ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    }
    cacheBackup();
    EXPECT_FALSE(QFileInfo::exists(cachedLog));
    try {
        IOS6MessageDb db(cache, QString(), false);
        MsgDataSet set = MsgDataSet::create();
        db.messages(set, 0);
        db.close();
        QStringList guids;
        for (const _MsgMessage *m : set.messageList())
            guids << m->guid;
        EXPECT_EQ(lines(sorted(guids)), lines(sorted(made.visible + chosen.guids)));
    } catch (const std::exception &e) {
        ADD_FAILURE() << "the cache cannot be read after the merge: " << e.what();
    }
}

// Cancel while the engine checks the backup's sms.db (a second at a million
// messages): the check asks the dialog between its steps and stops there,
// before anything else is made; nothing is posted, and the backup and the
// cache are as they were.
TEST_F(IOS6RestoreMessagesThreadSideFiles, ACancelInsideTheCheckStopsIt)
{
    MergeBackupFixture fx(dir.filePath(QStringLiteral("cancel")), MergeBackupFixture::OwnSmsDb());
    writeFoldedSmsDb(fx.cachedSmsDb(), 3000);
    fx.writeBackup();
    const auto backupBefore = folderSnapshot(fx.backupDir().absolutePath());
    const QString cacheFolder = QFileInfo(fx.cachedSmsDb()).absolutePath();
    const auto cacheBefore = folderSnapshot(cacheFolder);

    // The first read of the flag comes once the files are read, the next
    // ones from inside the check.
    constexpr int kCancelledAt = 3;
    bool copyMadeAtCancel = true;
    bool checking = false;
    RecordingProgress progress;
    progress.cancelAfterChecks(kCancelledAt - 1);
    progress.setCheckWatcher([&](int n) {
        if (n != kCancelledAt)
            return;
        const QStringList copies = QDir(cacheFolder).entryList({QStringLiteral("sms.db*")}, QDir::Files);
        copyMadeAtCancel = std::any_of(copies.cbegin(), copies.cend(), [](const QString &name) {
            return name.size() > 6 && name.at(6).isDigit() && !name.contains(QLatin1String("-backup"));
        });
        checking = std::any_of(copies.cbegin(), copies.cend(),
                               [](const QString &name) { return name.endsWith(QLatin1String("-backup")); });
    });
    Chosen chosen(10);
    IOS6MessageDb source(fx.cacheDir(), QString(), false);
    IOS6RestoreMessagesThread worker(QString(), chosen.list, &source, fx.backupDir(), &progress);
    ASSERT_TRUE(progress.runWorker(worker));
    EXPECT_TRUE(checking) << "the backup's sms.db was read into its copy";
    EXPECT_FALSE(copyMadeAtCancel) << "the merge went past its check before it heard the cancel";
    // Once heard, the cancel ends the run: the flag is read a time or two
    // more on the way out, no more.
    EXPECT_LE(progress.cancelChecks(), kCancelledAt + 2);
    EXPECT_EQ(progress.endings(), 0) << progress.errorText().toStdString();
    const auto backupAfter = folderSnapshot(fx.backupDir().absolutePath());
    EXPECT_EQ(backupBefore, backupAfter) << snapshotDifference(backupBefore, backupAfter).toStdString();
    const auto cacheAfter = folderSnapshot(cacheFolder);
    EXPECT_EQ(cacheBefore, cacheAfter) << snapshotDifference(cacheBefore, cacheAfter).toStdString();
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
