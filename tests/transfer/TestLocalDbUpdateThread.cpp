// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "AppFolders.h"
#include "DbInspect.h"
#include "EnglishTexts.h"
#include "IOS6SmsDbFixture.h"
#include "LocalDbUpdateThread.h"
#include "MessageIdentity.h"
#include "OldLocalDbFixture.h"
#include "RecordingProgress.h"
#include "Sqlite3DB.h"
#include "ThreadedSuite.h"

namespace
{

// Seconds from 1970-01-01 to 2001-01-01.
constexpr qint64 kOffset = 978307200;

// Fixture for the local database update worker: every test writes its inputs into the folder
// returned by localDatabasesDir() and then checks what the worker left in that same folder.
class LocalDbUpdateThreadTest : public ::testing::Test
{
protected:
    // The folder is fetched again for each test, so each test starts from whatever
    // localDatabasesDir() gives at that moment.
    void SetUp() override { folder = localDatabasesDir(); }

    QString path(const QString &name) const { return folder.absoluteFilePath(name); }
    // The converted database sits inside a folder named like the old file;
    // IOS6SmsDbFixture::smsDbPath picks the database path inside that folder.
    QString smsDb(const QString &name) const { return IOS6SmsDbFixture::smsDbPath(QDir(path(name))); }

    // Four rows of one correspondent, a duplicate of the first among them.
    void writeOld(const QString &name)
    {
        // The rows are written under LocalDbUpdateThread::bodyKey(), the key the worker class
        // itself exposes, so the worker can read back the bodies the fixture stores.
        OldLocalDbFixture old(path(name), LocalDbUpdateThread::bodyKey());
        // Dates are kOffset plus seconds, which puts them 1000, 2000 and 3000 seconds after
        // 2001-01-01; the converted rows in the first test expect exactly 1000, 2000 and 3000 as
        // dates. The last argument comes out as is_from_me: 0 here, 1 for the next two rows.
        old.add(QStringLiteral("+1 (555) 000-0001"), QStringLiteral("Hello \u2713"), QStringLiteral("Ann"),
                kOffset + 1000, 0);
        old.add(QStringLiteral("+1 (555) 000-0001"), QStringLiteral("Bye"), QStringLiteral("Ann"), kOffset + 2000, 1);
        // A null body: the converted message is expected with empty text.
        old.add(QStringLiteral("+1 (555) 000-0001"), QString(), QStringLiteral("Ann"), kOffset + 3000, 1);
        // Same number, body, name and date as the first row, so only three of the four rows
        // survive conversion.
        old.add(QStringLiteral("+1 (555) 000-0001"), QStringLiteral("Hello \u2713"), QStringLiteral("Ann"),
                kOffset + 1000, 0);
    }
    void run(RecordingProgress &progress)
    {
        LocalDbUpdateThread worker(&progress);
        // Because ASSERT_TRUE sits in a helper, a failure returns from run() only; the calling
        // test goes on and fails on its own later checks.
        ASSERT_TRUE(progress.runWorker(worker));
    }

    QDir folder;
    EnglishTexts english;
};

LARKSPAN_THREADED_SUITE(LocalDbUpdateThreadTest);

TEST_F(LocalDbUpdateThreadTest, AnOldFileBecomesAFolderWithTheConvertedMessages)
{
    writeOld(QStringLiteral("abc"));
    RecordingProgress progress;
    run(progress);
    EXPECT_EQ(progress.result(), 1);
    EXPECT_EQ(progress.successText(), QStringLiteral("Successfully updated local database. Please restart software."));
    EXPECT_EQ(progress.statuses(), QStringList{QStringLiteral("Updating local database 'abc'...")});
    // Four old rows give steps of 100 / 4 = 25, from 0 to 100, and the second update reports the
    // first row as "SMS: 1/4".
    EXPECT_EQ(progress.progressValues(), QList<int>({0, 25, 50, 75, 100}));
    EXPECT_EQ(progress.updates().at(1).progressText, QStringLiteral("SMS: 1/4"));

    EXPECT_TRUE(QFileInfo(path("abc")).isDir());
    EXPECT_TRUE(QFileInfo::exists(smsDb("abc")));
    // QDir::Hidden is included so that a hidden leftover would also make the list non-empty.
    EXPECT_TRUE(folder.entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "neither the old file nor its temporary name";

    const QString db = smsDb("abc");
    // The number "+1 (555) 000-0001" is expected as "+15550000001" in the handle, chat id and chat
    // guid alike.
    EXPECT_EQ(queryRows(db, "select id, service, _ct_name, country from handle"),
              QStringList{"+15550000001|SMS|Ann|NULL"});
    // _last is 3000, the date of the latest message, and group_id is the guid derived from the
    // chat guid's bytes.
    EXPECT_EQ(queryRows(db,
                        "select guid, style, state, chat_identifier, service_name, account_login, _last, group_id "
                        "from chat"),
              QStringList{QStringLiteral("SMS;-;+15550000001|45|3|+15550000001|SMS|E:|3000|%1")
                              .arg(guidFromData("SMS;-;+15550000001"))});
    // date_read and date_delivered are expected to equal date for every converted message.
    EXPECT_EQ(queryRows(db,
                        "select text, date, date_read, date_delivered, is_from_me, is_sent, is_read, is_finished, "
                        "is_prepared, is_delivered, was_data_detected, version, type, service, account, replace, "
                        "error from message order by date"),
              QStringList({QStringLiteral("Hello \u2713|1000|1000|1000|0|1|1|1|1|0|1|10|0|SMS|e:|0|0"),
                           QStringLiteral("Bye|2000|2000|2000|1|1|1|1|1|0|1|10|0|SMS|e:|0|0"),
                           QStringLiteral("|3000|3000|3000|1|1|1|1|1|0|1|10|0|SMS|e:|0|0")}));
    // The guid follows from the fingerprint, which is stored with it.
    for (const QString &row : queryRows(db, "select guid, logic_hash from message")) {
        // queryRows joins the columns of a row with '|', so splitting gives guid and logic_hash
        // back.
        const QStringList parts = row.split(QLatin1Char('|'));
        EXPECT_EQ(parts.at(0), guidFromData(parts.at(1).toUtf8()));
    }
}

TEST_F(LocalDbUpdateThreadTest, ARerunOverTheSameRowsAddsNothing)
{
    writeOld(QStringLiteral("abc"));
    RecordingProgress first;
    run(first);
    // Row counts after the first run are kept to compare with the second.
    const QMap<QString, qint64> counts = tableRowCounts(smsDb("abc"));
    // A run that stopped after the move left the file under its temporary name.
    writeOld(QStringLiteral("abc.__tmp"));
    RecordingProgress again;
    run(again);
    EXPECT_EQ(again.result(), 1);
    EXPECT_EQ(tableRowCounts(smsDb("abc")), counts);
    EXPECT_FALSE(QFileInfo::exists(path("abc.__tmp")));
}

TEST_F(LocalDbUpdateThreadTest, FolderNamesFollowTheFileNames)
{
    struct Case
    {
        QString file;
        QString folder;
    };
    // The ".__tmp" suffix is dropped whatever its case; any other extension such as ".db" stays in
    // the folder name.
    const QList<Case> cases = {
        {"abc", "abc"}, {"abc.db", "abc.db"}, {"x.__tmp", "x"}, {"y.__TMP", "y"}, {"z.db.__Tmp", "z.db"}};
    for (const Case &c : cases)
        writeOld(c.file);
    RecordingProgress progress;
    run(progress);
    EXPECT_EQ(progress.result(), 1);
    for (const Case &c : cases) {
        EXPECT_TRUE(QFileInfo::exists(smsDb(c.folder))) << c.file.toStdString();
        // Each file gives three messages: the duplicate fourth row is dropped per file.
        EXPECT_EQ(tableRowCounts(smsDb(c.folder)).value("message"), 3) << c.file.toStdString();
    }
    EXPECT_TRUE(folder.entryList(QDir::Files).isEmpty());
}

TEST_F(LocalDbUpdateThreadTest, AFileThatIsNoOldDatabaseStopsTheRunUnderItsTemporaryName)
{
    {
        QFile notes(path("notes"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("just some notes, not a database at all");
    }
    {
        // A database, but without view_sms.
        Sqlite3DB other;
        other.openThrow(path("other"), Sqlite3DB::ReadWriteCreate);
        other.executeThrow("create table t(x)");
    }
    // Each run stops at the first file it cannot read. The loop expects "notes" to be met before
    // "other" and removes each leftover temporary file so the next run reaches the next file.
    for (const char *name : {"notes", "other"}) {
        RecordingProgress progress;
        run(progress);
        EXPECT_EQ(progress.result(), 0) << name;
        // endings() counts how often the run was ended; one failed file ends it once.
        EXPECT_EQ(progress.endings(), 1);
        EXPECT_FALSE(progress.errorText().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(path(QLatin1String(name) + QStringLiteral(".__tmp")))) << name;
        EXPECT_FALSE(QFileInfo::exists(path(name))) << "no empty local database is made of it";
        QFile::remove(path(QLatin1String(name) + QStringLiteral(".__tmp")));
    }
}

TEST_F(LocalDbUpdateThreadTest, AFailedMoveEndsTheRunWithItsText)
{
    writeOld(QStringLiteral("abc"));
    // A folder already under the temporary name makes the rename fail before any conversion.
    ASSERT_TRUE(folder.mkdir(QStringLiteral("abc.__tmp")));
    RecordingProgress progress;
    run(progress);
    EXPECT_EQ(progress.result(), 0);
    // The error text names the original file's path, not the temporary name.
    EXPECT_EQ(progress.errorText(), QStringLiteral("can not rename %1.").arg(path("abc")));
    EXPECT_TRUE(QFileInfo(path("abc")).isFile()) << "files not handled stay as they are";
}

TEST_F(LocalDbUpdateThreadTest, FoldersAndHiddenFilesAreLeftAlone)
{
    // A folder and a dot-file in the data folder: neither gets a status line, and the run still
    // succeeds with result 1.
    ASSERT_TRUE(folder.mkpath(QStringLiteral("current")));
    writeOld(QStringLiteral(".hidden"));
    RecordingProgress progress;
    run(progress);
    EXPECT_EQ(progress.result(), 1);
    EXPECT_EQ(progress.statuses(), QStringList());
    EXPECT_TRUE(QFileInfo(path(".hidden")).isFile());
    EXPECT_TRUE(QDir(path("current")).isEmpty());
}

} // namespace
