// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "BackupFolders.h"
#include "BackupGenerator.h"
#include "LaterIosBackup.h"

TEST(BackupFolders, RootLiesInTheDataHomeAndIsNeverCreated)
{
    // Every test has a fresh home and data home of its own; a Windows-style
    // roaming folder in the home is not where the backups are.
    const QDir home(QDir::homePath());
    ASSERT_TRUE(home.mkpath("AppData/Roaming"));
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(dataHome.isEmpty());
    EXPECT_EQ(itunesBackupRoot().absolutePath(), QDir(dataHome).absoluteFilePath("Apple Computer/MobileSync/Backup"));
    EXPECT_FALSE(itunesBackupRoot().exists());
}

TEST(BackupFolders, WithoutADataHomeTheRootIsUnderDotLocalShare)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_HOME");
    const QString root = itunesBackupRoot().absolutePath();
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_EQ(root, QDir::home().absoluteFilePath(".local/share/Apple Computer/MobileSync/Backup"));
}

namespace
{

struct LaterCase
{
    const char *name = nullptr;
    LaterIosBackup::Info info;
    const char *expected = nullptr; // %1 stands for the date of the backup as the list shows dates
};

} // namespace

// What iOS 10 and later leave in a backup folder is named by its Info.plist.
TEST(BackupFolders, ABackupOfLaterIosIsNamedFromItsInfoPlist)
{
    const QDateTime date(QDate(2021, 3, 4), QTime(10, 0), Qt::UTC);
    const QString shown = QLocale::system().toString(date.toLocalTime(), QLocale::ShortFormat);
    LaterIosBackup::Info full;
    LaterIosBackup::Info displayOnly;
    displayOnly.deviceName.clear();
    displayOnly.displayName = QStringLiteral("Ann's iPad");
    LaterIosBackup::Info noInfo;
    noInfo.writeInfoPlist = false;
    LaterIosBackup::Info markup;
    markup.deviceName = QStringLiteral("<b>Bob</b> & \"Co\"");
    markup.productVersion = QStringLiteral("17.2.1");
    const LaterCase cases[] = {
        {"Full", full,
         "The iTunes Backup of \"Ann's iPhone\" made on %1 with iOS 14.4 cannot be loaded: this program reads backups "
         "of iOS 5 to 9."},
        {"DisplayNameOnly", displayOnly,
         "The iTunes Backup of \"Ann's iPad\" made on %1 with iOS 14.4 cannot be loaded: this program reads backups of "
         "iOS 5 to 9."},
        {"NoInfoPlist", noInfo,
         "The iTunes Backup of \"00008030-001A2B3C4D5E6F70\" with iOS 10 or later cannot be loaded: this program "
         "reads backups of iOS 5 to 9."},
        {"Markup", markup,
         "The iTunes Backup of \"<b>Bob</b> & \"Co\"\" made on %1 with iOS 17.2.1 cannot be loaded: this program "
         "reads backups of iOS 5 to 9."},
    };
    QTemporaryDir dir;
    for (const LaterCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder =
            LaterIosBackup::write(dir.filePath(QStringLiteral("%1/00008030-001A2B3C4D5E6F70").arg(c.name)), c.info);
        EXPECT_TRUE(isLaterIosBackup(folder));
        EXPECT_EQ(laterIosBackupNote(folder), QString::fromUtf8(c.expected).arg(shown));
    }
}

TEST(BackupFolders, OnlyAFolderWithManifestDbAndNoManifestMbdbIsOfLaterIos)
{
    QTemporaryDir dir;
    const QString later = LaterIosBackup::write(dir.filePath("later"));
    EXPECT_TRUE(isLaterIosBackup(later));
    // A folder with both catalogues is read by its Manifest.mbdb.
    const QString both = LaterIosBackup::write(dir.filePath("both"));
    BackupGenerator::write(both, {BackupGenerator::folder("HomeDomain", "Library")});
    EXPECT_FALSE(isLaterIosBackup(both));
    const QString older = dir.filePath("older");
    BackupGenerator::write(older, {BackupGenerator::folder("HomeDomain", "Library")});
    EXPECT_FALSE(isLaterIosBackup(older));
    EXPECT_FALSE(isLaterIosBackup(dir.filePath("missing")));
    // A folder named Manifest.db is no catalogue.
    QDir(dir.path()).mkpath("odd/Manifest.db");
    EXPECT_FALSE(isLaterIosBackup(dir.filePath("odd")));
}
