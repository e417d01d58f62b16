// SPDX-License-Identifier: GPL-3.0-or-later
// What the error box of a device backup or restore shows when the backup
// tool's idevicebackup2 dies: one line naming it and how it ended.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include "AppHomeFixture.h"
#include "DeviceStackFixture.h"
#include "EnglishTexts.h"
#include "IOSDevice.h"
#include "IOSMobileBackupThread.h"
#include "IOSMobileRestoreThread.h"
#include "MobileDeviceFramework.h"
#include "RecordingProgress.h"
#include "TempBackupRoot.h"
#include "ThreadedSuite.h"
#include "ToolStandIn.h"

namespace
{

// The identifier names both the backup folder and the device in the expected error text.
const QString kUdid = QStringLiteral("00008020-001C2D3E4F5A6B7C");

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(IOSMobileToolEnding, kRunsTheFakePhone);

// A fake idevicebackup2 placed first on PATH prints one line and then dies by SIGSEGV. Both the
// backup and the restore must report this as one line naming the program and signal 11.
TEST(IOSMobileToolEnding, TheErrorBoxSaysInOneLineWhichProgramDiedAndHow)
{
    const EnglishTexts english;
    ASSERT_TRUE(english.loaded());
    QTemporaryDir bin;
    QTemporaryDir volume;
    ASSERT_TRUE(bin.isValid() && volume.isValid());
    // The root must be remembered before the backup worker is built, since the worker fixes its
    // folder at construction.
    AppHomeFixture::rememberTempBackupRoot(volume.path());
    const QDir root(QDir(volume.path()).absoluteFilePath(QLatin1String(kTempBackupFolderName)));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    qputenv(kMobileDeviceDirVariable, QFile::encodeName(deviceStackDir()));
    ASSERT_TRUE(writeToolStandIn(bin.filePath(QStringLiteral("idevicebackup2")), "Starting backup...", 0, SIGSEGV));

    IOSDevice device;
    device.uniqueDeviceId = kUdid;
    device.productVersion = QStringLiteral("9.3.6");
    const struct
    {
        const char *what;
        std::function<std::unique_ptr<QThread>(RecordingProgress &)> worker;
    } cases[] = {
        {"backup of", [&](RecordingProgress &p) { return std::make_unique<IOSMobileBackupThread>(&device, &p); }},
        {"restore of 00008020-001C2D3E4F5A6B7C to",
         [&](RecordingProgress &p) {
             // The failed backup took its folder away; the restore needs one.
             root.mkpath(kUdid);
             // The restore is labelled "restore of <id> to <id>", so its expected text repeats the
             // identifier.
             return std::make_unique<IOSMobileRestoreThread>(&device, root, &p);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingProgress progress;
        const std::unique_ptr<QThread> worker = c.worker(progress);
        ASSERT_TRUE(progress.runWorker(*worker));
        EXPECT_EQ(progress.result(), 0);
        EXPECT_EQ(progress.errorText().toStdString(),
                  "error: the " + std::string(c.what) + " " + kUdid.toStdString()
                      + " failed (idevicebackup2 ended with signal 11)<br/><br/>Note: You can restart your device "
                        "to try again.");
    }
    qputenv("PATH", path);
    qunsetenv(kMobileDeviceDirVariable);
}

} // namespace
