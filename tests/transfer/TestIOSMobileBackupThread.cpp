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

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <unistd.h>

#include "AppFolders.h"
#include "AppHomeFixture.h"
#include "BackupManifest.h"
#include "DeviceStackFixture.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "IOSDevice.h"
#include "IOSMobileBackupThread.h"
#include "LockHolder.h"
#include "MobileDeviceFramework.h"
#include "PrivateFiles.h"
#include "PrivateModes.h"
#include "RecordingProgress.h"
#include "TempBackupRoot.h"
#include "ThreadedSuite.h"
#include "ToolStandIn.h"

namespace
{

// Builds the smallest Status.plist the backup check reads: one dict whose SnapshotState is the
// given text, pasted in unescaped, so "Finished" and "finished" stay distinct.
QByteArray statusPlist(const char *state)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>SnapshotState</key><string>")
        + state + "</string></dict></plist>\n";
}

// A null version leaves the ProductVersion key out entirely; this differs from an empty string and
// gives the "of no version" case its meaning. The UniqueDeviceID is always "phone".
QByteArray manifestPlist(const char *version)
{
    const QByteArray entry =
        version ? QByteArray("<key>ProductVersion</key><string>") + version + "</string>" : QByteArray();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Lockdown</key><dict>"
           "<key>UniqueDeviceID</key><string>phone</string>"
        + entry + "</dict></dict></plist>\n";
}

// Each test gets a fresh temporary volume, remembered as the backup choice, and a fake phone
// holding smsDb. Members are destroyed in reverse order, so the handle goes before the fake it
// points into.
class IOSMobileBackupThreadTest : public ::testing::Test
{
protected:
    // The ASSERTs here end SetUp early, and gtest then skips the test body.
    void SetUp() override
    {
        // Backups go to a folder of the test's own, remembered as the choice.
        ASSERT_TRUE(volume.isValid());
        // This must come before any IOSMobileBackupThread is built, because the tests expect
        // worker.backupDir() to already equal root().
        AppHomeFixture::rememberTempBackupRoot(volume.path());

        // A null handle means the fake phone did not come up, and nothing after it could run.
        handle = startPhoneWithSmsDb(fake, receiver, smsDb);
        ASSERT_FALSE(handle.isNull());
    }

    // The phone; its backup is made by the shipped tool over the fake
    // ("phone") or by a stand-in for the tool: one that takes long
    // ("slow", until it is stopped; "ticking", 1.2 s) or fails ("failing").
    IOSDevice device(const QString &id)
    {
        // Only the three named ids are replaced. "phone" is not in the table, so it runs the
        // shipped tool against the fake. The last field is the run time in seconds, and -1 runs
        // until the tool is stopped.
        standIn.useFor(id,
                       {
                           {QStringLiteral("slow"), {{}, {}, 0, 0, -1}},
                           {QStringLiteral("ticking"), {"Backup finished.", {}, 0, 0, 1.2}},
                           {QStringLiteral("failing"), {{}, "Error: <b>disk</b> & more", 1, 0, 0}},
                       });
        // The device shares the fixture's handle. The name contains an apostrophe, so it reaches
        // the worker as it stands.
        IOSDevice d;
        d.uniqueDeviceId = id;
        d.deviceName = QStringLiteral("Kim's phone");
        d.productVersion = QStringLiteral("8.1");
        d.handle = handle;
        return d;
    }
    // The backup root is the temporary volume plus kTempBackupFolderName, and each device's backup
    // is a folder in it named by its identifier.
    QString root() const { return volume.path() + QLatin1Char('/') + QLatin1String(kTempBackupFolderName); }
    QString folderOf(const QString &id) const { return root() + QLatin1Char('/') + id; }

    void writeFile(const QString &path, const QByteArray &bytes) const
    {
        // Parent folders are made first, so nested paths such as "other/Manifest.plist" or a
        // hashed file under a device folder can be written in one call.
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeWholeFile(path, bytes);
    }
    // An earlier backup of the device, with a marker file that shows whether
    // the folder stayed.
    void earlierBackup(const QString &id, const QByteArray &status, const QByteArray &manifest, bool mbdb = true) const
    {
        // A null QByteArray skips that file, while an empty but non-null one would still write an
        // empty file. The test tables rely on this to leave a file out.
        const QString folder = folderOf(id);
        if (!status.isNull())
            writeFile(folder + QStringLiteral("/Status.plist"), status);
        if (!manifest.isNull())
            writeFile(folder + QStringLiteral("/Manifest.plist"), manifest);
        // The length 6 is given explicitly because the bytes contain a NUL, which would otherwise
        // end the literal early.
        if (mbdb)
            writeFile(folder + QStringLiteral("/Manifest.mbdb"), QByteArray("mbdb\x05\x00", 6));
        // The marker is written whatever else was skipped. Later checks read its presence as "the
        // old folder was kept" and its absence as "it was removed and rebuilt".
        writeFile(folder + QStringLiteral("/marker"), "earlier");
    }

    // The 16-byte header holds a NUL, so the length is passed. The 3000 filler bytes make a
    // database body that can be told apart from the restore test's.
    const QByteArray smsDb = QByteArray("SQLite format 3\0", 16) + QByteArray(3000, 'm');
    EnglishTexts english;
    QTemporaryDir volume;
    FakePhoneSetup fake;
    DeviceReceiver receiver;
    BackupToolStandIn standIn;
    DeviceHandle handle;
};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(IOSMobileBackupThreadTest, kWaitsUnseen);

// The backup succeeds with result 1, ends once, and posts no success text. The journal line proves
// the tool really talked to the fake, and the manifest must load with the device's version.
TEST_F(IOSMobileBackupThreadTest, ABackupLandsInTheTemporaryRoot)
{
    IOSDevice d = device(QStringLiteral("phone"));
    RecordingProgress progress;
    IOSMobileBackupThread worker(&d, &progress);
    // The target folder is fixed when the worker is built, before it runs.
    EXPECT_EQ(worker.backupDir().absolutePath(), root());
    ASSERT_TRUE(progress.runWorker(worker));

    EXPECT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    EXPECT_EQ(progress.endings(), 1);
    EXPECT_EQ(progress.successText(), QString());
    EXPECT_EQ(progress.statuses().value(0), QStringLiteral("Backing up iPhone..."));
    EXPECT_TRUE(fake.journal().contains(QStringLiteral("mobilebackup2 phone Backup")));
    BackupManifest manifest(worker.backupDir().absoluteFilePath(d.uniqueDeviceId));
    ASSERT_NO_THROW(manifest.loadInfo());
    EXPECT_EQ(manifest.info.productVersion, QStringLiteral("8.1"));
    EXPECT_NO_THROW(manifest.loadFiles());
}

// The root is opened to group and others with read and enter bits through Qt's flag values, and
// the marker is made readable to them. After the run, nothing under the root may be left open to
// others.
TEST_F(IOSMobileBackupThreadTest, TheBackupOfAPhoneIsTheUsersAlone)
{
    // Whatever the tool writes, and an earlier backup it brings up to date
    // that an earlier version left open to others.
    IOSDevice d = device(QStringLiteral("phone"));
    earlierBackup(QStringLiteral("phone"), statusPlist("finished"), manifestPlist("8.1"));
    ASSERT_TRUE(QFile::setPermissions(root(), QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(QFile::setPermissions(folderOf(QStringLiteral("phone")) + QStringLiteral("/marker"),
                                      QFileDevice::Permissions(0x6644)));
    RecordingProgress progress;
    IOSMobileBackupThread worker(&d, &progress);
    ASSERT_TRUE(progress.runWorker(worker));
    ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(folderOf(QStringLiteral("phone")) + QStringLiteral("/marker")));
    // notPrivateEntries lists whatever under the root is not the user's alone; an empty string
    // means every entry passed.
    EXPECT_EQ(notPrivateEntries(root()), "");
    // The volume the folder lies on is not the program's.
    EXPECT_EQ(permissionBits(volume.path()), 0700) << "as the test made it";

    // A first backup into a root that is not there yet.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    // Once the root is removed, the worker must create it again, and create it private from the
    // start.
    RecordingProgress again;
    IOSMobileBackupThread first(&d, &again);
    ASSERT_TRUE(again.runWorker(first));
    ASSERT_EQ(again.result(), 1) << again.errorText().toStdString();
    EXPECT_EQ(notPrivateEntries(root()), "");
}

// Each row is checked twice: once through the static isReusableBackup, and once by a full run
// whose marker shows whether the folder was kept or rebuilt.
TEST_F(IOSMobileBackupThreadTest, OnlyACompleteBackupOfThisVersionIsBroughtUpToDate)
{
    // The case-sensitive match rejects "Finished", and the version must equal the device's "8.1"
    // exactly.
    const QByteArray finished = statusPlist("finished");
    const QByteArray sameVersion = manifestPlist("8.1");
    const struct
    {
        const char *name;
        QByteArray status;
        QByteArray manifest;
        bool mbdb;
        bool kept;
    } cases[] = {
        {"complete, of this version", finished, sameVersion, true, true},
        {"without Status.plist", QByteArray(), sameVersion, true, false},
        {"without Manifest.plist", finished, QByteArray(), true, false},
        {"without Manifest.mbdb", finished, sameVersion, false, false},
        {"a snapshot not finished", statusPlist("new"), sameVersion, true, false},
        {"a snapshot Finished", statusPlist("Finished"), sameVersion, true, false},
        {"of another version", finished, manifestPlist("7.1.2"), true, false},
        {"of no version", finished, manifestPlist(nullptr), true, false},
        {"a status that is no property list", QByteArray("garbage"), sameVersion, true, false},
    };
    // removeRecursively returns true when the folder is already gone, so the first row's ASSERT
    // holds before any backup exists.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(folderOf(QStringLiteral("phone"))).removeRecursively());
        earlierBackup(QStringLiteral("phone"), c.status, c.manifest, c.mbdb);
        EXPECT_EQ(IOSMobileBackupThread::isReusableBackup(folderOf(QStringLiteral("phone")), QStringLiteral("8.1")),
                  c.kept);

        IOSDevice d = device(QStringLiteral("phone"));
        RecordingProgress progress;
        IOSMobileBackupThread worker(&d, &progress);
        ASSERT_TRUE(progress.runWorker(worker));
        EXPECT_EQ(progress.result(), 1) << progress.errorText().toStdString();
        EXPECT_EQ(QFileInfo::exists(folderOf(QStringLiteral("phone")) + QStringLiteral("/marker")), c.kept);
        // Whether the old folder is kept or not, every run ends with a fresh Manifest.mbdb written
        // by the tool.
        EXPECT_TRUE(QFileInfo(folderOf(QStringLiteral("phone")) + QStringLiteral("/Manifest.mbdb")).isFile());
    }
}

// A plain file, or a link to a folder outside the root, stands where the device folder goes. It
// must be replaced by a real folder, and nothing may be written through the link.
TEST_F(IOSMobileBackupThreadTest, WhatStandsWhereTheBackupGoesIsRemovedButNotFollowed)
{
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("kept")), "kept");
    QDir().mkpath(root());
    const struct
    {
        const char *name;
        bool link;
    } cases[] = {{"a plain file", false}, {"a link to a folder elsewhere", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = folderOf(QStringLiteral("phone"));
        // Both forms are cleared at the start of each iteration, since the previous one left a
        // real folder there.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        if (c.link)
            ASSERT_TRUE(QFile::link(outside.path(), folder));
        else
            writeFile(folder, "not a backup");

        IOSDevice d = device(QStringLiteral("phone"));
        RecordingProgress progress;
        IOSMobileBackupThread worker(&d, &progress);
        ASSERT_TRUE(progress.runWorker(worker));
        EXPECT_EQ(progress.result(), 1) << progress.errorText().toStdString();
        EXPECT_FALSE(QFileInfo(folder).isSymLink());
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Manifest.plist")).isFile());
        // The outside folder must still hold only "kept", which shows the link was removed rather
        // than followed.
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept")});
    }
}

// What someone else put in the backup root's place between the choice and
// the backup is never written through: the stage says so and stops.
TEST_F(IOSMobileBackupThreadTest, ARootPutInPlaceByAnotherIsNotUsed)
{
    // Each planter runs after the worker is built and its backupDir is fixed, so the check must
    // happen when the worker runs, not when it is constructed.
    QTemporaryDir outside;
    const struct
    {
        const char *name;
        std::function<bool()> plant;
    } cases[] = {
        {"a link to a folder elsewhere", [&] { return QFile::link(outside.path(), root()); }},
        {"a file",
         [&] {
             writeFile(root(), "x");
             return true;
         }},
        {"a folder open to all, of another user's",
         [&] {
             // Only root can give a folder to another user id. For any other user, && stops at
             // geteuid and the case is skipped. The folder opened to all that is left behind is
             // removed by the next iteration's cleanup.
             return QDir().mkdir(root()) && QFile::setPermissions(root(), QFileDevice::Permissions(0x7777))
                 && ::geteuid() == 0 && ::lchown(QFile::encodeName(root()).constData(), 65534, 65534) == 0;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root()).removeRecursively();
        QFile::remove(root());
        IOSDevice d = device(QStringLiteral("phone"));
        RecordingProgress progress;
        IOSMobileBackupThread worker(&d, &progress);
        ASSERT_EQ(worker.backupDir().absolutePath(), root());
        if (!c.plant()) {
            // The only accepted reason for a planter to fail is that the test is not running as
            // root.
            EXPECT_NE(::geteuid(), 0u) << "only a user cannot hand a folder to another";
            continue;
        }
        ASSERT_TRUE(progress.runWorker(worker));
        // The stage fails with result 0 and names the root by path. No mobilebackup2 line appears,
        // nothing lands outside, and no device folder is made.
        EXPECT_EQ(progress.result(), 0);
        EXPECT_EQ(progress.errorText().toStdString(),
                  QStringLiteral("The folder %1 cannot hold the phone's backup: it must be a folder of your own that "
                                 "only you can open. Remove or rename it, then try again.")
                      .arg(root())
                      .toStdString());
        EXPECT_TRUE(fake.journal().filter(QStringLiteral("mobilebackup2")).isEmpty()) << "the tool never ran";
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        EXPECT_FALSE(QFileInfo::exists(folderOf(QStringLiteral("phone"))));
    }
}

// While another copy of the program merges into or restores from the
// device's backup, the backup stage waits and says so, and removes nothing
// of it, not even a backup it would not build on; Cancel ends the wait.
TEST_F(IOSMobileBackupThreadTest, ABackupAnotherCopyHoldsIsWaitedForAndNotRemoved)
{
    // "unfinished" is no property list, so this backup would not be reused. It must survive all
    // the same, because another copy holds it.
    earlierBackup(QStringLiteral("phone"), QByteArray("unfinished"), QByteArray());
    // LockHolder keeps the device folder's lock for as long as it lives, which is the whole test.
    LockHolder other{QDir(folderOf(QStringLiteral("phone")))};
    ASSERT_TRUE(other.held());
    IOSDevice d = device(QStringLiteral("phone"));
    RecordingProgress progress;
    // Cancelling as soon as the wait message is posted ends the wait; without it, the worker would
    // wait for a lock that is never released.
    progress.setPostWatcher([&](const RecordingProgress::Post &p) {
        if (p.text.startsWith(QLatin1String("Another copy of this program is changing the backup")))
            progress.cancel();
    });
    IOSMobileBackupThread worker(&d, &progress);
    ASSERT_TRUE(progress.runWorker(worker));
    // Status 0 is "Backing up iPhone...", and the wait message must be the second one.
    EXPECT_EQ(progress.statuses().value(1).toStdString(),
              QStringLiteral("Another copy of this program is changing the backup in %1. Waiting for it to finish...")
                  .arg(folderOf(QStringLiteral("phone")))
                  .toStdString());
    // A cancelled run posts no ending.
    EXPECT_EQ(progress.endings(), 0);
    EXPECT_EQ(readWholeFile(folderOf(QStringLiteral("phone")) + QStringLiteral("/marker")), "earlier");
    EXPECT_TRUE(fake.journal().filter(QStringLiteral("mobilebackup2")).isEmpty()) << "the tool never ran";
}

TEST_F(IOSMobileBackupThreadTest, AFailureRemovesTheBackupAndShowsTheToolsTextEscaped)
{
    earlierBackup(QStringLiteral("failing"), statusPlist("finished"), manifestPlist("8.1"));
    IOSDevice d = device(QStringLiteral("failing"));
    RecordingProgress progress;
    IOSMobileBackupThread worker(&d, &progress);
    ASSERT_TRUE(progress.runWorker(worker));

    EXPECT_EQ(progress.result(), 0);
    EXPECT_EQ(progress.endings(), 1);
    const QString error = progress.errorText();
    // The markup shows up only as entities, for example "<b>" as "&lt;b&gt;" and "&" as "&amp;",
    // so the error box cannot render the tool's text as HTML.
    EXPECT_TRUE(error.contains(QLatin1String("Error: &lt;b&gt;disk&lt;/b&gt; &amp; more"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("<b>")));
    EXPECT_TRUE(error.endsWith(QLatin1String("<br/><br/>Note: You can restart your device to try again.")));
    EXPECT_FALSE(QFileInfo::exists(folderOf(QStringLiteral("failing"))));
}

// Each identifier either points above the root, names the root itself, is empty, or holds a
// separator. Every one must be refused before any file is touched or the tool is run.
TEST_F(IOSMobileBackupThreadTest, AnIdentifierThatNamesNoSingleFolderTouchesNothing)
{
    // This unrelated backup must still be there afterwards, which shows that nothing under the
    // root was removed.
    writeFile(root() + QStringLiteral("/other/Manifest.plist"), "x");
    for (const char *id : {"..", ".", "", "a/b", "a/<b>&"}) {
        SCOPED_TRACE(id);
        IOSDevice d = device(QStringLiteral("phone"));
        d.uniqueDeviceId = QString::fromUtf8(id);
        RecordingProgress progress;
        IOSMobileBackupThread worker(&d, &progress);
        ASSERT_TRUE(progress.runWorker(worker));
        EXPECT_EQ(progress.result(), 0);
        EXPECT_TRUE(progress.errorText().contains(QLatin1String("cannot name a backup folder")));
        // Shown as the phone gave it, escaped once.
        EXPECT_TRUE(progress.errorText().startsWith(
            QStringLiteral("The device identifier \"%1\"").arg(QString::fromUtf8(id).toHtmlEscaped())))
            << progress.errorText().toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/other/Manifest.plist")));
    EXPECT_TRUE(fake.journal().filter(QStringLiteral("mobilebackup2")).isEmpty());
}

TEST_F(IOSMobileBackupThreadTest, CancelStopsTheToolAndPostsNothing)
{
    IOSDevice d = device(QStringLiteral("slow"));
    RecordingProgress progress;
    IOSMobileBackupThread worker(&d, &progress);
    QTimer::singleShot(500, &progress, &RecordingProgress::cancel);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(progress.runWorker(worker));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(progress.result(), 0);
    EXPECT_EQ(progress.endings(), 0);
    // Nothing may be posted to the dialog after the run has ended.
    EXPECT_EQ(progress.postsAfterEnd(), 0);
    // Made for the user alone before the tool began.
    EXPECT_EQ(permissionBits(root()), 0700);
}

TEST_F(IOSMobileBackupThreadTest, TheToolsProgressReachesTheDialog)
{
    IOSDevice d = device(QStringLiteral("ticking"));
    RecordingProgress progress;
    IOSMobileBackupThread worker(&d, &progress);
    ASSERT_TRUE(progress.runWorker(worker));
    ASSERT_EQ(progress.result(), 1);
    const QList<RecordingProgress::Post> updates = progress.updates();
    ASSERT_GE(updates.size(), 3);
    for (int i = 1; i < updates.size(); ++i) {
        EXPECT_EQ(updates[i].text, QString());
        EXPECT_EQ(updates[i].progressText, QString());
        EXPECT_GE(updates[i].progress, 0);
        EXPECT_LE(updates[i].progress, 99);
    }

    // The value is cut toward zero; what is no number leaves the bar alone.
    const struct
    {
        double pg;
        int posted;
    } cases[] = {
        {42.9, 42},  {0, 0}, {99.99, 99}, {-0.5, 0}, {std::nan(""), -1}, {std::numeric_limits<double>::infinity(), -1},
        {1e300, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pg);
        RecordingProgress direct;
        IOSMobileBackupThread other(&d, &direct);
        // The slot is called by name on a worker that never started. It lives in this thread, so
        // the call is direct and its one update is recorded before invokeMethod returns.
        ASSERT_TRUE(QMetaObject::invokeMethod(&other, "backupUpdate", Q_ARG(double, c.pg),
                                              Q_ARG(QString, QStringLiteral("a status")),
                                              Q_ARG(QString, QStringLiteral("3 seconds passed"))));
        ASSERT_EQ(direct.updates().size(), 1);
        EXPECT_EQ(direct.updates().first().progress, c.posted);
        // The status and elapsed-time texts passed in are dropped, and only the bar value is
        // posted.
        EXPECT_EQ(direct.updates().first().text, QString());
        EXPECT_EQ(direct.updates().first().progressText, QString());
    }
}

// The dialog is freed after the worker has finished but before queued events are delivered. Any
// event still aimed at it would reach freed memory during the two event calls below.
TEST_F(IOSMobileBackupThreadTest, TheDialogMayGoBeforeTheWorker)
{
    // Whichever of the two its caller declares first, nothing of a finished
    // run is left to reach a dialog that is gone.
    IOSDevice d = device(QStringLiteral("ticking"));
    auto progress = std::make_unique<RecordingProgress>();
    IOSMobileBackupThread worker(&d, progress.get());
    worker.start();
    worker.wait();
    progress.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(worker.isFinished());
}

} // namespace
