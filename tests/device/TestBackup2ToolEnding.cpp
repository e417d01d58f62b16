// SPDX-License-Identifier: GPL-3.0-or-later
// How the runner reports a backup tool that dies, and a restore the tool
// did without the phone's restart: the shipped tool (devicestack) over a
// stand-in for idevicebackup2, and a stand-in for the shipped tool itself.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include "DeviceStackFixture.h"
#include "LogCapture.h"
#include "MobileDeviceFramework.h"
#include "ThrownText.h"
#include "ToolStandIn.h"
#include "backup2tool.h"

namespace
{

const QString kUdid = QStringLiteral("00008020-001C2D3E4F5A6B7C");

// What idevicebackup2 says before it meets what it dies of.
const QByteArray kSaid = "Backup directory is \"/tmp/x\"\n"
                         "Started \"com.apple.mobilebackup2\" service on port 49514.\n"
                         "Negotiated Protocol Version 2.1\n"
                         "Starting backup...\n";

class Backup2ToolEndingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bin.isValid() && root.isValid());
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + m_path);
        qputenv(kMobileDeviceDirVariable, QFile::encodeName(deviceStackDir()));
    }
    void TearDown() override
    {
        qputenv("PATH", m_path);
        qunsetenv(kMobileDeviceDirVariable);
    }

    // A backup of the phone through the runner: the error, and the log.
    QString backUp(QStringList *log = nullptr)
    {
        LogCapture capture;
        backup2tool tool(DeviceHandle(), kUdid, QDir(root.path()));
        const QString error = thrownText([&] { tool.run(backup2tool_param{0}); });
        if (log)
            *log = capture.lines();
        return error;
    }

    QTemporaryDir bin;
    QTemporaryDir root;

private:
    QByteArray m_path;
};

} // namespace

TEST_F(Backup2ToolEndingTest, AnIdevicebackup2ThatDiesIsOneLineAndItsWordsAreLogged)
{
    const struct
    {
        const char *name;
        QByteArray said;
        int exitCode;
        int signal;
        QString error;
    } cases[] = {
        {"a crash", kSaid, 0, SIGSEGV,
         QStringLiteral("error: the backup of %1 failed (idevicebackup2 ended with signal 11)").arg(kUdid)},
        {"an abort", kSaid, 0, SIGABRT,
         QStringLiteral("error: the backup of %1 failed (idevicebackup2 ended with signal 6)").arg(kUdid)},
        // A failure it reports itself keeps its words; without any there is
        // nothing to follow the line.
        {"an exit code and words", "Starting backup...\nERROR: Could not receive from mobilebackup2 (-4)\n", 255, 0,
         QStringLiteral("error: the backup of %1 failed (idevicebackup2 ended with exit code 255):\nStarting "
                        "backup...\nERROR: Could not receive from mobilebackup2 (-4)")
             .arg(kUdid)},
        {"an exit code alone", "", 134, 0,
         QStringLiteral("error: the backup of %1 failed (idevicebackup2 ended with exit code 134)").arg(kUdid)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeToolStandIn(bin.filePath(QStringLiteral("idevicebackup2")), c.said, c.exitCode, c.signal));
        QStringList log;
        EXPECT_EQ(backUp(&log).toStdString(), c.error.toStdString());
        const QString logged = log.join(QLatin1Char('\n'));
        for (const QByteArray &line : c.said.split('\n'))
            EXPECT_TRUE(logged.contains(QString::fromLatin1(line))) << logged.toStdString();
    }
}

TEST_F(Backup2ToolEndingTest, ABackupToolThatDiesIsOneLineAndItsWordsAreLogged)
{
    QTemporaryDir tool;
    ASSERT_TRUE(tool.isValid());
    qputenv(kMobileDeviceDirVariable, QFile::encodeName(tool.path()));
    ASSERT_TRUE(writeToolStandIn(tool.filePath(QStringLiteral("AppleMobileBackup")), "Backup of the phone started", 0,
                                 SIGSEGV));
    QStringList log;
    EXPECT_EQ(backUp(&log).toStdString(), "AppleMobileBackup ended with signal 11.");
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QLatin1String("Backup of the phone started")))
        << log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Backup2ToolEndingTest, ARestoreDoneWithoutTheRestartReturnsAndSaysTheRestartIsPending)
{
    QTemporaryDir tool;
    ASSERT_TRUE(tool.isValid());
    qputenv(kMobileDeviceDirVariable, QFile::encodeName(tool.path()));
    ASSERT_TRUE(writeToolStandIn(tool.filePath(QStringLiteral("AppleMobileBackup")),
                                 "Restore of the phone finished; the phone could not be restarted",
                                 backup2tool::kRestoredNotRestarted));
    backup2tool runner(DeviceHandle(), kUdid, QDir(root.path()));
    // Only a restore ends so; a backup that does is a failure.
    const struct
    {
        int op;
        QString error;
        bool restartPending;
    } cases[] = {
        {0,
         QStringLiteral("AppleMobileBackup ended with exit code 3.\nRestore of the phone finished; the phone could "
                        "not be restarted"),
         false},
        {1, QStringLiteral("(no error)"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        EXPECT_EQ(thrownText([&] { runner.run(backup2tool_param{c.op}); }), c.error);
        EXPECT_EQ(runner.restartPending(), c.restartPending);
    }
    // A restore that restarted the phone leaves nothing pending from before.
    ASSERT_TRUE(writeToolStandIn(tool.filePath(QStringLiteral("AppleMobileBackup")), "Restore finished", 0));
    runner.run(backup2tool_param{1});
    EXPECT_FALSE(runner.restartPending());
}
