// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "BackupManifest.h"
#include "CFType.h"
#include "DeviceStackFixture.h"
#include "MbdbFile.h"
#include "MobileDeviceFramework.h"
#include "TestClock.h"
#include "ThreadedSuite.h"
#include "ToolStandIn.h"
#include "backup2tool.h"

namespace
{

// Thirty gibibytes: the data in use that both fake phones report, and the first estimate case
// below, which gives 921 seconds.
const qint64 k30GiB = 30LL * 1024 * 1024 * 1024;

// The table pins the estimate down case by case. Nothing in use, more free than total, or under
// one MiB in use all give 60 seconds. Above that, 33 MiB gives 0, 34 MiB gives 1 and 30 GiB gives
// 921. The two extreme pairs check that total minus available neither wraps round nor breaks when
// the difference leaves qint64's range.
TEST(Backup2ToolEstimateTest, TheEstimateFollowsTheDataInUse)
{
    const qint64 mib = 1024 * 1024;
    const struct
    {
        const char *name;
        qint64 total;
        qint64 available;
        // The estimate expected from estimateSeconds for this total and available space.
        qint64 seconds;
    } cases[] = {
        {"30 GiB in use", k30GiB + 1000, 1000, 921},
        {"nothing in use", 5000, 5000, 60},
        {"more free than total", 10, 5000, 60},
        {"just under one MiB", mib - 1, 0, 60},
        {"33 MiB", 33 * mib, 0, 0},
        {"34 MiB", 34 * mib, 0, 1},
        {"overflowing difference", std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
         263882790666LL},
        {"underflowing difference", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backup2tool::estimateSeconds(c.total, c.available), c.seconds);
    }
}

// Progress is elapsed over estimate times 99, capped at 99: 460 of 921 seconds gives about 49.45,
// and 30 of 60 gives 49.5. A zero estimate gives 0 at the start and 99 at once after it, and a
// negative elapsed time gives 0.
TEST(Backup2ToolEstimateTest, ProgressGrowsToTheEstimateAndStopsAt99)
{
    const struct
    {
        qint64 elapsed;
        qint64 estimate;
        double progress;
    } cases[] = {
        {0, 921, 0},    {460, 921, 460.0 / 921 * 99},
        {921, 921, 99}, {5000, 921, 99},
        {30, 60, 49.5}, {0, 0, 0},
        {1, 0, 99},     {-5, 60, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_DOUBLE_EQ(backup2tool::progressAfter(c.elapsed, c.estimate), c.progress);
    }
    // Checks the 460-of-921 case against a plain figure, 49.45 lying within 0.1 of 49.4, so the
    // table's own formula cannot hide a wrong result.
    EXPECT_NEAR(backup2tool::progressAfter(460, 921), 49.4, 0.1);
}

TEST(Backup2ToolEstimateTest, FreeSpaceOfAFolderAndOfNone)
{
    QTemporaryDir dir;
    // The temporary folder exists, so its free space is a real count, above zero and below the
    // largest quint64.
    const quint64 free = diskFreeBytes(QDir(dir.path()));
    EXPECT_GT(free, 0u);
    EXPECT_LT(free, std::numeric_limits<quint64>::max());
    // A folder that does not exist gives the largest quint64, the value the check before it keeps
    // apart from a real reading.
    EXPECT_EQ(diskFreeBytes(QDir(QStringLiteral("/no/such/folder/anywhere"))), std::numeric_limits<quint64>::max());
}

// One update signal as the listener in run() records it: progress, then the two status texts.
struct Update
{
    double progress;
    QString status1;
    QString status2;
};

// The runner over the shipped tool and a fake phone ("phone"), and over
// stand-ins for the tool where what matters is how the runner takes what a
// tool does. Both phones say 30 GiB are in use, so that a backup is
// estimated at 921 seconds; "nodisk" refuses every connection, so that its
// disk cannot be read.
class Backup2ToolTest : public ::testing::Test
{
protected:
    // The first phone gets a message database, an address book and one photo under media, the
    // backup's three files. Its disk reports 30 GiB + 4096 bytes in total with 4096 free, so
    // exactly 30 GiB are in use.
    void SetUp() override
    {
        fake.writeHomeFile(kPhone, QStringLiteral("Library/SMS/sms.db"), smsDb);
        fake.writeHomeFile(kPhone, QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"), QByteArray("book"));
        fake.writeFile(QStringLiteral("media/DCIM/100APPLE/IMG_0001.JPG"), QByteArray(3000, 'j'));
        QJsonObject phone = fakePhone(kPhone, QStringLiteral("6.1.3"), QStringLiteral("10B329"));
        setPhoneValue(phone, "com.apple.disk_usage", "TotalDataCapacity", double(k30GiB) + 4096);
        setPhoneValue(phone, "com.apple.disk_usage", "AmountDataAvailable", 4096);
        // Maps the backup service's two domains to folders of the fake: HomeDomain to the phone's
        // var/mobile and MediaDomain to media. The manifest test looks its files up under these
        // domain names.
        setPhoneService(phone, "com.apple.mobilebackup2",
                        QJsonObject{{"domains",
                                     QJsonObject{{"HomeDomain", kPhone + QStringLiteral("/var/mobile")},
                                                 {"MediaDomain", "media"}}}});
        // The second phone is a copy of the first, with udid "nodisk" and lockdown set to refuse.
        QJsonObject noDisk = phone;
        noDisk.insert("udid", "nodisk");
        noDisk.insert("lockdown", "refuse");
        const QList<DeviceHandle> arrived = startFakePhones(fake, QJsonArray{phone, noDisk}, receiver);
        // The handles come in the order the phones were given, so the count is asserted before
        // both are indexed.
        ASSERT_EQ(arrived.size(), 2);
        handles.insert(kPhone, arrived[0]);
        handles.insert(QStringLiteral("nodisk"), arrived[1]);
        ASSERT_TRUE(root.isValid());
    }

    // Runs the tool on a thread of its own, as a worker would; the error text,
    // or an empty one.
    QString run(backup2tool &tool, int op, const std::function<void(const Update &)> &onUpdate = {})
    {
        // The connection lasts for this run only: its slot refers to this
        // call's onUpdate.
        const QMetaObject::Connection connection = QObject::connect(
            &tool, &backup2tool::update, &tool,
            [&](double pg, const QString &s1, const QString &s2) {
                // With the direct connection the slot runs on the worker thread, so the list is
                // guarded by the mutex and the count is atomic.
                const Update u{pg, s1, s2};
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    updates << u;
                }
                updateCount++;
                if (onUpdate)
                    onUpdate(u);
            },
            Qt::DirectConnection);
        // Written by the worker and read here only after join(), so it needs no lock.
        QString error;
        std::thread worker([&] {
            try {
                // Only std::runtime_error is caught; its text becomes the returned error, and a
                // run that throws nothing leaves the string empty.
                tool.run(backup2tool_param{op});
            } catch (const std::runtime_error &e) {
                error = QString::fromUtf8(e.what());
            }
        });
        // Joining before disconnecting means no update can reach the slot after this call's
        // onUpdate has gone out of scope.
        worker.join();
        QObject::disconnect(connection);
        return error;
    }

    QString toolLine(const QString &udid, bool backup) const
    {
        const QString folder = root.path();
        return backup ? QStringLiteral("-u %1 --backup --target %1 --root %2").arg(udid, folder)
                      : QStringLiteral("-u %1 --restore --target %1 --root %2 --source %1").arg(udid, folder);
    }

    const QString kPhone = QStringLiteral("3d5c0a7e9b1f24c68e0d7a3b5c9f1e2d4a6b8c0e");
    // The explicit length 16 keeps the NUL that ends the SQLite header; with the 10000 bytes after
    // it the database is 10016 bytes, the size the manifest must report.
    const QByteArray smsDb = QByteArray("SQLite format 3\0", 16) + QByteArray(10000, 'm');
    FakePhoneSetup fake;
    DeviceReceiver receiver;
    QHash<QString, DeviceHandle> handles;
    QTemporaryDir root;
    BackupToolStandIn standIn;
    std::mutex mutex;
    // Every update from every run on this fixture, guarded by mutex.
    QList<Update> updates;
    // Counts updates across all runs, so a test can compare it with the sum of its listeners'
    // counts.
    std::atomic<int> updateCount{0};
};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(Backup2ToolTest, kWaitsUnseen);

TEST_F(Backup2ToolTest, ABackupWritesAFolderTheBackupReaderOpens)
{
    backup2tool tool(handles.value(kPhone), kPhone, QDir(root.path()));
    EXPECT_EQ(run(tool, 0), QString());
    // The fake's journal shows that the tool reached the phone's backup service.
    EXPECT_TRUE(fake.journal().contains(QStringLiteral("mobilebackup2 %1 Backup").arg(kPhone)));

    // The backup lands in a folder named after the udid, under root.
    const QString folder = root.filePath(kPhone);
    BackupManifest manifest(folder);
    ASSERT_NO_THROW(manifest.loadInfo());
    EXPECT_EQ(manifest.info.uniqueDeviceId, kPhone);
    EXPECT_EQ(manifest.info.deviceName, QStringLiteral("Kim's iPhone"));
    EXPECT_EQ(manifest.info.productVersion, QStringLiteral("6.1.3"));
    EXPECT_FALSE(manifest.info.isEncrypted);
    EXPECT_EQ(CFType::fromPropertyListFile(folder + QStringLiteral("/Status.plist"))
                  .value(QStringLiteral("SnapshotState"))
                  .stringValue(),
              QStringLiteral("finished"));

    // Records are keyed by the file id made from domain and path. The database's record must carry
    // its size and the SHA-1 of its bytes.
    const QHash<QString, MbdbRecord> records = readMbdb(folder + QStringLiteral("/Manifest.mbdb"));
    const QString smsId = mbdbFileId(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"));
    ASSERT_TRUE(records.contains(smsId));
    EXPECT_EQ(records.value(smsId).size, quint64(smsDb.size()));
    EXPECT_EQ(records.value(smsId).dataHash.data, QCryptographicHash::hash(smsDb, QCryptographicHash::Sha1));
    EXPECT_TRUE(records.contains(mbdbFileId(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS"))));
    EXPECT_TRUE(
        records.contains(mbdbFileId(QStringLiteral("MediaDomain"), QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    EXPECT_EQ(records.size(), 10); // 3 files, 5 folders and the two domains' own
    // Each file is stored under its file id at the top of the backup folder, byte for byte.
    QFile stored(folder + QLatin1Char('/') + smsId);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), smsDb);
    EXPECT_NO_THROW(manifest.loadFiles());
}

TEST_F(Backup2ToolTest, ARestoreGivesTheFilesBackToTheDevice)
{
    backup2tool tool(handles.value(kPhone), kPhone, QDir(root.path()));
    ASSERT_EQ(run(tool, 0), QString());
    // With the database gone from the phone, only the restore can bring it back.
    ASSERT_TRUE(QFile::remove(fake.smsDbOf(kPhone)));
    EXPECT_EQ(run(tool, 1), QString());
    EXPECT_TRUE(fake.journal().contains(QStringLiteral("mobilebackup2 %1 Restore").arg(kPhone)));
    QFile restored(fake.smsDbOf(kPhone));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), smsDb);

    // Without a backup in the folder the restore fails.
    QDir(root.filePath(kPhone)).removeRecursively();
    // The restore throws, and run() hands back its text.
    EXPECT_TRUE(run(tool, 1).contains(QLatin1String("error: there is no backup of")));
}

TEST_F(Backup2ToolTest, ProgressIsReportedAtEveryPollAndStaysAt99)
{
    standIn.use({"Backup finished.", {}, 0, 0, 1.5});
    // The runner reads this clock, so each callback can move time by a fixed step.
    TestClock clock(QDateTime(QDate(2014, 3, 1), QTime(10, 0), Qt::UTC));
    backup2tool tool(handles.value(kPhone), kPhone, QDir(root.path()));
    // Each poll finds five minutes more passed.
    EXPECT_EQ(run(tool, 0, [&](const Update &) { clock.advanceSecs(300); }), QString());

    // At 300 s per poll against an estimate of 921 s, updates 0 to 3 give 0, 32.25, 64.5 and about
    // 96.7. Update 4, at 1200 s, is the first capped at 99, so five updates make sure the cap is
    // reached.
    ASSERT_GE(updates.size(), 5);
    for (int i = 0; i < updates.size(); ++i) {
        SCOPED_TRACE(i);
        const qint64 elapsed = 300 * i;
        EXPECT_DOUBLE_EQ(updates[i].progress, qMin(99.0, double(elapsed) / 921 * 99));
        EXPECT_TRUE(updates[i].status1.isEmpty());
        // The second status text counts the seconds passed on the test clock; the first stays
        // empty.
        EXPECT_EQ(updates[i].status2, QStringLiteral("%1 seconds passed").arg(elapsed));
    }
    EXPECT_DOUBLE_EQ(updates.last().progress, 99.0);
    // The tool keeps the last progress it reported after the run has ended.
    EXPECT_DOUBLE_EQ(tool.progress(), 99.0);
}

TEST_F(Backup2ToolTest, EachRunOfOneToolReachesOnlyItsOwnListener)
{
    // The tool takes long enough for every run to report progress.
    standIn.use({"Backup finished.", {}, 0, 0, 1.5});
    backup2tool tool(handles.value(kPhone), kPhone, QDir(root.path()));
    int first = 0;
    int second = 0;
    EXPECT_EQ(run(tool, 0, [&](const Update &) { ++first; }), QString());
    // Saved before the second run, so the check afterwards shows the first listener heard nothing
    // once its run had ended.
    const int firstAfterItsRun = first;
    EXPECT_EQ(run(tool, 0, [&](const Update &) { ++second; }), QString());
    EXPECT_GE(firstAfterItsRun, 1);
    EXPECT_EQ(first, firstAfterItsRun);
    EXPECT_GE(second, 1);
    // Every update reached exactly one of the two listeners.
    EXPECT_EQ(updateCount.load(), first + second);
}

TEST_F(Backup2ToolTest, AnUnreadableDeviceIsEstimatedAtAMinute)
{
    standIn.use({"Backup finished.", {}, 0, 0, 1});
    TestClock clock(QDateTime(QDate(2014, 3, 1), QTime(10, 0), Qt::UTC));
    // The "nodisk" phone refuses lockdown, so its disk cannot be read and the estimate falls back
    // to 60 seconds.
    backup2tool tool(handles.value(QStringLiteral("nodisk")), QStringLiteral("nodisk"), QDir(root.path()));
    EXPECT_EQ(run(tool, 0, [&](const Update &) { clock.advanceSecs(30); }), QString());
    ASSERT_GE(updates.size(), 3);
    // At 30 s per poll, update 1 is 30 / 60 * 99 = 49.5, and update 2 at 60 s reaches the cap of
    // 99.
    EXPECT_DOUBLE_EQ(updates[1].progress, 49.5);
    EXPECT_DOUBLE_EQ(updates[2].progress, 99.0);
}

TEST_F(Backup2ToolTest, ACancelStopsTheToolAndReturns)
{
    standIn.use({{}, {}, 0, 0, -1});
    backup2tool tool(handles.value(kPhone), kPhone, QDir(root.path()));
    QElapsedTimer timer;
    timer.start();
    // Keeps this text if the run never ends, so a hang shows as a failure instead of an empty
    // error.
    QString error = QStringLiteral("(still running)");
    std::thread worker([&] {
        try {
            // Connected on the worker thread; the slot only counts, so the test thread can poll
            // the atomic.
            QObject::connect(
                &tool, &backup2tool::update, &tool, [&](double, const QString &, const QString &) { updateCount++; },
                Qt::DirectConnection);
            tool.run(backup2tool_param{0});
            error.clear();
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
        }
    });
    // The cancel comes from this thread, as the dialog's would, once the
    // tool runs and has been polled.
    while ((updateCount.load() < 1 || !standIn.calls().contains(toolLine(kPhone, true))) && timer.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tool.cancel();
    worker.join();
    // A cancelled run returns without throwing.
    EXPECT_EQ(error, QString());
    EXPECT_EQ(standIn.calls(), QStringList(toolLine(kPhone, true)));
}

TEST_F(Backup2ToolTest, ACancelBeforeTheRunStartsIsNotLost)
{
    // The dialog's Cancel can land after the worker's last check and before
    // run(): the tool must still stop at once instead of running to its end.
    standIn.use({{}, {}, 0, 0, -1});
    backup2tool tool(handles.value(kPhone), kPhone, QDir(root.path()));
    // The cancel is set before run() is called at all.
    tool.cancel();
    QElapsedTimer timer;
    timer.start();
    EXPECT_NO_THROW(tool.run(backup2tool_param{0}));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(standIn.calls().contains(QStringLiteral("finished")));
}

TEST_F(Backup2ToolTest, ACancelStopsOnlyTheRunItReached)
{
    standIn.use({"Backup finished.", {}, 0, 0, 1});
    backup2tool tool(handles.value(kPhone), kPhone, QDir(root.path()));
    // The first run takes up this cancel and ends early.
    tool.cancel();
    EXPECT_NO_THROW(tool.run(backup2tool_param{0}));
    EXPECT_FALSE(standIn.calls().contains(QStringLiteral("finished")));
    // The next run on the same runner goes to its end.
    EXPECT_NO_THROW(tool.run(backup2tool_param{0}));
    EXPECT_TRUE(standIn.calls().contains(QStringLiteral("finished")));
}

TEST_F(Backup2ToolTest, FailuresBecomeErrorsWithTheToolsOutput)
{
    const struct
    {
        const char *name;
        ToolStandIn tool;
        int op;
        QString error; // empty: success
    } cases[] = {
        // What the tool reports: its standard error, when it wrote there,
        // else all it wrote, without blank lines.
        {"find my",
         {{}, "Error: Find My iPhone must be disabled", 1, 0, 0},
         1,
         QStringLiteral("Error: Find My iPhone must be disabled")},
        // Any letter case counts, on either channel, whatever the exit code.
        {"shouting",
         {"Backup ERROR 17\nBackup of 3 files finished.", {}, 0, 0, 0},
         0,
         QStringLiteral("Backup ERROR 17\nBackup of 3 files finished.")},
        // An exit code other than 0 is a failure even without the word.
        {"exit 3", {"All fine", {}, 3, 0, 0}, 0, QStringLiteral("AppleMobileBackup ended with exit code 3.\nAll fine")},
        {"exit 4", {{}, {}, 4, 0, 0}, 0, QStringLiteral("AppleMobileBackup ended with exit code 4.")},
        {"fine", {"All fine", {}, 0, 0, 0}, 0, QString()},
        {"an unknown operation", {"All fine", {}, 0, 0, 0}, 2, QStringLiteral("unknown backup2tool_op.")},
        {"a negative operation", {"All fine", {}, 0, 0, 0}, -1, QStringLiteral("unknown backup2tool_op.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        standIn.use(c.tool);
        backup2tool tool(handles.value(kPhone), kPhone, QDir(root.path()));
        EXPECT_EQ(run(tool, c.op), c.error);
    }
}

TEST_F(Backup2ToolTest, AToolThatCannotStartIsAnError)
{
    QTemporaryDir empty;
    // Points the tool folder at an empty directory, so the path resolves there but nothing can be
    // started.
    qputenv(kMobileDeviceDirVariable, empty.path().toUtf8());
    EXPECT_EQ(backup2tool::toolPath(), empty.path() + QStringLiteral("/AppleMobileBackup"));
    backup2tool tool(handles.value(kPhone), kPhone, QDir(root.path()));
    EXPECT_EQ(run(tool, 0), QStringLiteral("can not start AppleMobileBackup process."));

    // Without the variable, the program's own tool, in its helper folder:
    // where the build puts it from the program's folder (for the test
    // runner, which is not in the program's folder, a folder that does not
    // exist).
    qunsetenv(kMobileDeviceDirVariable);
    // The helper folder's path relative to the program folder, applied below to the test runner's
    // own folder.
    const QString helperFromProgram =
        QDir(QStringLiteral(LARKSPAN_PROGRAM_DIR)).relativeFilePath(QStringLiteral(LARKSPAN_HELPER_DIR));
    EXPECT_EQ(backup2tool::toolPath(),
              QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(helperFromProgram))
                  + QStringLiteral("/AppleMobileBackup"));
}

} // namespace
