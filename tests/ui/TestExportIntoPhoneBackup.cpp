// SPDX-License-Identifier: GPL-3.0-or-later
// "Export SMS to iTunes Backup" into the backup of a phone whose sms.db is
// its own (SampleBackups::phoneSmsDb): the merge leaves the phone's file as
// it was but for the messages it adds.

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "DbInspect.h"
#include "DialogSteps.h"
#include "EnglishTexts.h"
#include "FolderSnapshot.h"
#include "LoadItunesBackupDlg.h"
#include "MainWindowProbe.h"
#include "MessageBoxAnswerer.h"
#include "ModalDialogDriver.h"
#include "PhoneDbTables.h"
#include "SampleBackups.h"
#include "SampleLocalDb.h"
#include "ServiceUrlScope.h"
#include "Sqlite3DB.h"
#include "ThreadedSuite.h"
#include "_LocalDBItemNode.h"

namespace
{

using DialogSteps::loadBackup;

// Joining the rows into one string makes a failing comparison show both tables line by line.
std::string lines(const QStringList &rows)
{
    return rows.join(QLatin1Char('\n')).toStdString();
}

class ExportIntoPhoneBackupTest : public ::testing::Test
{
protected:
    // Each test starts from a sample local database named "Archive", the one that exportInto
    // selects.
    void SetUp() override { SampleLocalDb::write(QStringLiteral("Archive")); }
    void TearDown() override
    {
        // The checks run before the window is destroyed. Every queued dialog step and box answer
        // must have been used, and no unplanned dialog may have appeared.
        EXPECT_EQ(driver.pendingSteps(), 0) << "dialogs that never came";
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(',').toStdString();
        EXPECT_EQ(boxes.pendingAnswers(), 0) << "boxes that never came";
        window.reset();
    }

    // Exports the whole local database into the backup from the tree's
    // menu, as a user does; the texts of the boxes shown.
    QStringList exportInto(const QString &folder)
    {
        window = std::make_unique<MainWindowProbe>();
        // Makes Archive the current node, so the tree's context entry acts on it.
        window->makeCurrent(window->findLocalDb(QStringLiteral("Archive")));
        // The dialog step and the box answer are queued before the entry is triggered, because
        // they are used while that call runs.
        driver.then<LoadItunesBackupDlg>(loadBackup(folder));
        boxes.click(QMessageBox::Ok);
        EXPECT_TRUE(window->triggerTreeContextEntry(QStringLiteral("Export SMS to iTunes Backup")));
        return boxes.texts();
    }

    EnglishTexts english;
    ServiceUrlScope url{QStringLiteral("http://help.example.test")};
    MessageBoxAnswerer boxes;
    ModalDialogDriver driver;
    std::unique_ptr<MainWindowProbe> window;
};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(ExportIntoPhoneBackupTest, kWaitsUnseen);

TEST_F(ExportIntoPhoneBackupTest, AnIOS9PhonesFileGainsTheMessagesAndNothingElse)
{
    const QString folder = SampleBackups::writeItunesBackup(
        QStringLiteral("nine"), SampleBackups::smsDbFiles(SampleBackups::phoneSmsDb(IOS9SmsDbFixture::IOS9)));
    const QString stored = SampleBackups::storedSmsDb(folder);
    // Snapshots taken before the export: the rows of tables the merge doesn't own, the schema, and
    // the phone's own messages keyed by guid.
    const QStringList unownedBefore = PhoneDbTables::unownedRows(stored);
    const QStringList schemaBefore = PhoneDbTables::schemaRows(stored);
    const QMap<QString, QString> ownBefore = PhoneDbTables::messagesByGuid(stored);
    // Preconditions: the phone's file starts with two messages and one row in deleted_messages.
    ASSERT_EQ(ownBefore.size(), 2);
    ASSERT_EQ(queryRows(stored, QStringLiteral("select count(*) from deleted_messages")), QStringList{"1"});

    // The six messages come from the Archive sample database.
    EXPECT_EQ(exportInto(folder), QStringList{"Successfully recovered 6 SMS to iPhone."});

    // deleted_messages and the phone's other tables, and its schema, are as
    // they were; its messages too, but for their rowids.
    EXPECT_EQ(lines(PhoneDbTables::unownedRows(stored)), lines(unownedBefore));
    EXPECT_EQ(lines(PhoneDbTables::schemaRows(stored)), lines(schemaBefore));
    const QMap<QString, QString> after = PhoneDbTables::messagesByGuid(stored);
    // Each of the phone's original messages must be unchanged apart from its rowid, looked up by
    // guid.
    for (auto it = ownBefore.cbegin(); it != ownBefore.cend(); ++it)
        EXPECT_EQ(after.value(it.key()).toStdString(), it.value().toStdString());
    // The database's six messages are there, the two with pictures marked
    // as the phone marks them.
    EXPECT_EQ(lines(queryRows(stored,
                              QStringLiteral("select guid, cache_has_attachments, cache_roomnames is null "
                                             "from message where guid like 'MSG-%' order by guid"))),
              lines({"MSG-1|0|1", "MSG-2|1|1", "MSG-3|0|1", "MSG-4|0|1", "MSG-5|1|1", "MSG-6|0|1"}));
}

TEST_F(ExportIntoPhoneBackupTest, APhonesFileWithATriggerTheMergeDoesNotKnowIsLeftAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    SampleBackups::writePhoneSmsDb(path, IOS9SmsDbFixture::IOS9);
    {
        Sqlite3DB db;
        db.openThrow(path, Sqlite3DB::ReadWrite);
        // A trigger on message that the merge has no knowledge of; its presence alone must make
        // the export refuse.
        db.executeThrow(Sqlite3Sql("CREATE TRIGGER count_sent AFTER INSERT ON message WHEN NEW.is_from_me BEGIN "
                                   "UPDATE _SqliteDatabaseProperties SET value = value + 1 WHERE key = "
                                   "'counter_out_all'; END"));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString folder =
        SampleBackups::writeItunesBackup(QStringLiteral("counting"), SampleBackups::smsDbFiles(f.readAll()));
    // A snapshot of the whole backup folder. It must be identical afterwards, proving the refusal
    // wrote nothing.
    const auto before = folderSnapshot(folder);

    const QStringList texts = exportInto(folder);

    // Exactly one box, the refusal, which also names the trigger.
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains(QLatin1String("it has a trigger this program does not know (count_sent). Nothing "
                                                "was changed.")))
        << texts[0].toStdString();
    const auto after = folderSnapshot(folder);
    EXPECT_EQ(after, before) << snapshotDifference(before, after).toStdString();
}

} // namespace
