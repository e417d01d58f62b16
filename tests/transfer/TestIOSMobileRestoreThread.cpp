// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "DeviceStackFixture.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "IOSDevice.h"
#include "IOSMobileRestoreThread.h"
#include "LockHolder.h"
#include "MbdbFile.h"
#include "MobileDeviceFramework.h"
#include "RecordingProgress.h"
#include "ServiceUrlScope.h"
#include "StoredFileState.h"
#include "ThreadedSuite.h"
#include "ToolStandIn.h"
#include "backup2tool.h"

namespace
{

// Each test gets a fake phone holding smsDb and a fresh temporary root that backups are written to
// and restored from.
class IOSMobileRestoreThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        handle = startPhoneWithSmsDb(fake, receiver, smsDb);
        ASSERT_FALSE(handle.isNull());
        ASSERT_TRUE(root.isValid());
    }

    // The runner starts the shipped tool, which restores over the fake
    // ("phone"), or a stand-in for the tool: one that refuses ("findmy",
    // "full") or takes long ("slow", until it is stopped; "ticking", 1.2 s).
    void useToolOf(const QString &id)
    {
        // "findmy" and "full" write a refusal and exit with 1, and their texts are the ones
        // restoreErrorText turns into instructions. "phone" is not listed, so the shipped tool
        // runs.
        standIn.useFor(
            id,
            {
                {QStringLiteral("findmy"), {{}, "Error: Find My iPhone must be disabled", 1, 0, 0}},
                {QStringLiteral("full"),
                 {{},
                  "Error: Insufficient free disk space on device to restore (2147483648 bytes free of 3221225472)",
                  1,
                  0,
                  0}},
                {QStringLiteral("slow"), {{}, {}, 0, 0, -1}},
                {QStringLiteral("ticking"), {"Restore finished.", {}, 0, 0, 1.2}},
            });
    }
    IOSDevice device(const QString &id)
    {
        useToolOf(id);
        IOSDevice d;
        d.uniqueDeviceId = id;
        d.productVersion = QStringLiteral("8.1");
        d.handle = handle;
        return d;
    }
    // The restores the phone saw.
    qsizetype restoresSeen() const
    {
        return fake.journal().filter(QStringLiteral("mobilebackup2 phone Restore")).size();
    }
    // A backup of the device in the root, taken by the tool itself.
    void backUp(const QString &id)
    {
        useToolOf(id);
        backup2tool tool(handle, id, QDir(root.path()));
        backup2tool_param request;
        request.op = 0;
        ASSERT_NO_THROW(tool.run(request));
    }
    // The ASSERT in this helper returns only from the helper. The caller then checks the recorded
    // result.
    void restore(RecordingProgress &progress, const QString &id)
    {
        IOSDevice d = device(id);
        IOSMobileRestoreThread worker(&d, QDir(root.path()), &progress);
        ASSERT_TRUE(progress.runWorker(worker));
    }

    // The filler differs from the backup test's, so a restored file matches only this database.
    const QByteArray smsDb = QByteArray("SQLite format 3\0", 16) + QByteArray(3000, 'r');
    EnglishTexts english;
    FakePhoneSetup fake;
    DeviceReceiver receiver;
    BackupToolStandIn standIn;
    DeviceHandle handle;
    QTemporaryDir root;
};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(IOSMobileRestoreThreadTest, kWaitsUnseen);

TEST_F(IOSMobileRestoreThreadTest, TheBackupGoesBackToTheDevice)
{
    // The phone's sms.db is deleted first, so the file found afterwards can only have come back
    // from the backup.
    backUp(QStringLiteral("phone"));
    ASSERT_TRUE(QFile::remove(fake.smsDbOf(QStringLiteral("phone"))));
    RecordingProgress progress;
    restore(progress, QStringLiteral("phone"));
    EXPECT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    EXPECT_EQ(progress.endings(), 1);
    EXPECT_EQ(progress.statuses().value(0), QStringLiteral("Restoring iPhone..."));
    EXPECT_EQ(restoresSeen(), 1);
    QFile restored(fake.smsDbOf(QStringLiteral("phone")));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), smsDb);
}

// restoreErrorText is static and is tried on the text alone. ServiceUrlScope sets the base that
// the help link is built on.
TEST_F(IOSMobileRestoreThreadTest, TheToolsKnownRefusalsBecomeInstructions)
{
    ServiceUrlScope service(QStringLiteral("http://help.example.test"));
    const QString help =
        QStringLiteral("Please follow <a href=\"http://help.example.test/guides/how-to-disable-find-my-iphone.html\"> "
                       "this tutorial</a> to disable \"Find my iPhone\" first and then restart your "
                       "iPhone to try again.<br/><br/>");
    const QString space =
        QStringLiteral("%1 GB free disk space on your device is required restore data.  Please remove "
                       "some camera roll videos from your device to computer to free up disk space "
                       "first and then try again.");
    const QString note = QStringLiteral("<br/><br/>Note: You can restart your device to try again.");
    const struct
    {
        const char *name;
        QString toolText;
        QString shown;
    } cases[] = {
        {"find my iPhone", QStringLiteral("Error: find my iphone MUST be disabled to restore"), help},
        {"3 GiB needed",
         QStringLiteral("Insufficient free disk space on device to restore (2147483648 bytes free of 3221225472)"),
         space.arg(QStringLiteral("3"))},
        {"1.4 GiB needed", QStringLiteral("insufficient FREE disk space on device to restore (1 of 1503238553)"),
         space.arg(QStringLiteral("1"))},
        {"12 GiB needed", QStringLiteral("Insufficient free disk space on device to restore (1 x 12884901888)"),
         space.arg(QStringLiteral("1e+01"))},
        {"a count beyond 64 bits",
         QStringLiteral("Insufficient free disk space on device to restore (1 x 99999999999999999999999)"),
         QStringLiteral("Insufficient free disk space on device to restore (1 x 99999999999999999999999)") + note},
        {"anything else, escaped", QStringLiteral("Error: <b>busy</b> & more"),
         QStringLiteral("Error: &lt;b&gt;busy&lt;/b&gt; &amp; more") + note},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IOSMobileRestoreThread::restoreErrorText(c.toolText), c.shown);
    }
}

TEST_F(IOSMobileRestoreThreadTest, AFailureIsShownAndTheBackupStays)
{
    const struct
    {
        const char *id;
        const char *shown;
    } cases[] = {
        {"findmy", "this tutorial</a>"},
        {"full", "3 GB free disk space"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        QDir().mkpath(root.filePath(QString::fromUtf8(c.id)));
        const QString marker = root.filePath(QString::fromUtf8(c.id) + QStringLiteral("/Manifest.plist"));
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        RecordingProgress progress;
        restore(progress, QString::fromUtf8(c.id));
        EXPECT_EQ(progress.result(), 0);
        EXPECT_EQ(progress.endings(), 1);
        EXPECT_TRUE(progress.errorText().contains(QLatin1String(c.shown))) << progress.errorText().toStdString();
        EXPECT_TRUE(QFileInfo::exists(marker));
    }
}

TEST_F(IOSMobileRestoreThreadTest, CancelStopsTheToolAndPostsNothing)
{
    backUp(QStringLiteral("phone"));
    QDir(root.path()).rename(QStringLiteral("phone"), QStringLiteral("slow"));
    RecordingProgress progress;
    QTimer::singleShot(500, &progress, &RecordingProgress::cancel);
    QElapsedTimer clock;
    clock.start();
    restore(progress, QStringLiteral("slow"));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(progress.result(), 0);
    EXPECT_EQ(progress.endings(), 0);
    EXPECT_EQ(progress.postsAfterEnd(), 0);
    // Cancelling a restore keeps the backup.
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("slow/Manifest.plist"))));
}

TEST_F(IOSMobileRestoreThreadTest, TheDialogMayGoBeforeTheWorker)
{
    // Whichever of the two its caller declares first, nothing of a finished
    // run is left to reach a dialog that is gone.
    backUp(QStringLiteral("ticking"));
    IOSDevice d = device(QStringLiteral("ticking"));
    auto progress = std::make_unique<RecordingProgress>();
    IOSMobileRestoreThread worker(&d, QDir(root.path()), progress.get());
    worker.start();
    worker.wait();
    progress.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(worker.isFinished());
}

// The restore of a backup that messages were merged into sends it only as
// the merge left it: written by another program since (a new backup of the
// phone, a log put back beside its sms.db), it is not sent, and the user is
// told why.
TEST_F(IOSMobileRestoreThreadTest, ABackupChangedSinceTheMergeIsNotSent)
{
    // This is the hashed name under which the backup stores sms.db-wal. An empty StoredFileState
    // recorded for it means the file must not exist.
    const QString logName = mbdbFileId(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db-wal"));
    const struct
    {
        const char *name;
        std::function<void(const QDir &)> change;
        QString changed;
    } cases[] = {
        {"as the merge left it", [](const QDir &) {}, QString()},
        {"the catalogue written again",
         [](const QDir &f) { writeWholeFile(f.filePath(QStringLiteral("Manifest.mbdb")), "mbdb\5\0 another"); },
         QStringLiteral("Manifest.mbdb")},
        {"a log put beside the sms.db",
         [&](const QDir &f) { writeWholeFile(f.filePath(logName), "a log of another file"); }, logName},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backUp(QStringLiteral("phone"));
        const QDir folder(root.filePath(QStringLiteral("phone")));
        StoredFileStates written;
        // The state of every file is recorded right after the tool's backup, standing in for what
        // a merge left behind.
        for (const QString &name : folder.entryList(QDir::Files))
            written.append({name, readStoredFile(folder.filePath(name))});
        written.append({logName, StoredFileState()});
        // Besides the log entry, at least two real files must have been recorded, or the check
        // would have nothing to compare.
        ASSERT_GT(written.size(), 2);
        c.change(folder);
        const qsizetype restoresBefore = restoresSeen();

        IOSDevice d = device(QStringLiteral("phone"));
        RecordingProgress progress;
        IOSMobileRestoreThread worker(&d, QDir(root.path()), &progress);
        // The expected states are given before the run. The worker compares them with the folder
        // and names the first one that differs.
        worker.expectBackup(written);
        ASSERT_TRUE(progress.runWorker(worker));
        const qsizetype restores = restoresSeen() - restoresBefore;
        if (c.changed.isEmpty()) {
            EXPECT_EQ(progress.result(), 1) << progress.errorText().toStdString();
            EXPECT_EQ(restores, 1);
        } else {
            EXPECT_EQ(progress.result(), 0);
            EXPECT_EQ(progress.errorText().toStdString(),
                      QStringLiteral("The backup in %1 was changed by another program after the messages were "
                                     "written into it (%2). Nothing was sent to the iPhone: transfer the messages "
                                     "again.")
                          .arg(folder.absolutePath(), c.changed)
                          .toStdString());
            EXPECT_EQ(restores, 0);
        }
        // The log is removed so that the next iteration's backup starts without it.
        QFile::remove(folder.filePath(logName));
    }
}

// While another copy of the program holds the backup, the restore waits and
// says so; Cancel ends the wait, and nothing is sent.
TEST_F(IOSMobileRestoreThreadTest, ABackupAnotherCopyHoldsIsWaitedForAndTheWaitCanBeCancelled)
{
    // While the lock is held, the restore reaches only its wait message. Cancelling there leaves
    // exactly two statuses, no ending, and no new restore.
    backUp(QStringLiteral("phone"));
    const QDir folder(root.filePath(QStringLiteral("phone")));
    LockHolder other(folder);
    ASSERT_TRUE(other.held());
    const qsizetype restoresBefore = restoresSeen();
    IOSDevice d = device(QStringLiteral("phone"));
    RecordingProgress progress;
    progress.setPostWatcher([&](const RecordingProgress::Post &p) {
        if (p.text.startsWith(QLatin1String("Another copy of this program is changing the backup")))
            progress.cancel();
    });
    IOSMobileRestoreThread worker(&d, QDir(root.path()), &progress);
    ASSERT_TRUE(progress.runWorker(worker));
    EXPECT_EQ(progress.statuses(),
              QStringList({QStringLiteral("Restoring iPhone..."),
                           QStringLiteral("Another copy of this program is changing the backup in %1. Waiting for it "
                                          "to finish...")
                               .arg(folder.absolutePath())}));
    EXPECT_EQ(progress.result(), 0);
    EXPECT_EQ(progress.endings(), 0);
    EXPECT_EQ(restoresSeen(), restoresBefore);
}

} // namespace
