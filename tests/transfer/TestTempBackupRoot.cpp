// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "AppFolders.h"
#include "FileBytes.h"
#include "TempBackupRoot.h"

namespace
{

// The remembered choice is a file in the app data folder; these tests read and write it directly.
QString pathFile()
{
    return appDataDir().absoluteFilePath(QLatin1String(kTempBackupPathFileName));
}

// Overwrites the whole file, standing in for what an earlier run left.
void writePathFile(const QByteArray &bytes)
{
    writeWholeFile(pathFile(), bytes);
}

// True only when chmod succeeds; callers assert it or hand it back as a case's outcome.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Hands what stands at the path to another user; only root can.
bool giveToAnotherUser(const QString &path)
{
    // Changing an owner needs root, so any other user gets false without trying. lchown changes a
    // link itself, not what it points to, and both uid and gid become 65534.
    constexpr uid_t kNobody = 65534;
    return ::geteuid() == 0 && ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
}

class TempBackupRootTest : public ::testing::Test
{
protected:
    // Three volume folders and a fallback, all inside one temporary directory, so each test starts
    // from empty volumes.
    void SetUp() override
    {
        ASSERT_TRUE(volumes.isValid());
        for (const char *name : {"first", "second", "third"})
            ASSERT_TRUE(QDir(volumes.path()).mkdir(QLatin1String(name)));
        fallback = volumes.filePath(QStringLiteral("fallback"));
        ASSERT_TRUE(QDir().mkpath(fallback));
    }

    // The free space is the figure the test gives, not a measured one, so each case sets it
    // freely.
    TempBackupVolume volume(const char *name, quint64 freeBytes) const
    {
        return TempBackupVolume{volumes.filePath(QLatin1String(name)), freeBytes};
    }
    // The backup folder a choice leads to: kTempBackupFolderName inside the volume's root.
    QString backupRootIn(const char *name) const
    {
        return volumes.filePath(QLatin1String(name)) + QLatin1Char('/') + QLatin1String(kTempBackupFolderName);
    }
    // An empty list means choosing left nothing behind in any volume folder.
    QStringList leftovers() const
    {
        QStringList found;
        for (const char *name : {"first", "second", "third"})
            found += QDir(volumes.filePath(QLatin1String(name))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        return found;
    }

    QTemporaryDir volumes;
    QString fallback;
};

TEST_F(TempBackupRootTest, TheVolumeWithTheMostFreeSpaceIsChosen)
{
    // A path that does not exist and a plain file both stand for volumes that cannot be written.
    const QString noSuchVolume = volumes.filePath(QStringLiteral("gone"));
    QFile plain(volumes.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    // Worked cases: second's 20 beats 10 and 15. A tie keeps the earlier one. Zero free bytes
    // falls to the fallback. gone and plain are passed over despite 99 and 98, leaving third with
    // 1. An empty list gives the fallback.
    const struct
    {
        const char *name;
        QList<TempBackupVolume> volumes;
        QString chosen;
    } cases[] = {
        {"more free space wins",
         {volume("first", 10), volume("second", 20), volume("third", 15)},
         volume("second", 0).rootPath},
        {"on equal space the earlier stays", {volume("first", 20), volume("second", 20)}, volume("first", 0).rootPath},
        {"a volume without space is never taken", {volume("first", 0)}, fallback},
        {"a volume that cannot be written is skipped",
         {TempBackupVolume{noSuchVolume, 99}, TempBackupVolume{plain.fileName(), 98}, volume("third", 1)},
         volume("third", 0).rootPath},
        {"no volume at all", {}, fallback},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The chooser returns the volume's root, not the backup folder inside it.
        EXPECT_EQ(chooseTempBackupVolume(c.volumes, fallback).toStdString(), c.chosen.toStdString());
        // The test folders go again, and nothing is made where no volume is.
        EXPECT_EQ(leftovers(), QStringList());
        // A missing volume is not created by the probe.
        EXPECT_FALSE(QFileInfo::exists(noSuchVolume));
    }
}

// Where other users may write, or have put something of the backup's name,
// a phone's backup could be read or taken away; such a volume is passed
// over, also when it has the most free space.
TEST_F(TempBackupRootTest, AVolumeThatIsNotTheUsersAloneIsNeverChosen)
{
    // The planted link points here; it must stay empty after every case.
    QTemporaryDir outside;
    const QString second = volumes.filePath(QStringLiteral("second"));
    const QString planted = backupRootIn("second");
    const struct
    {
        const char *name;
        std::function<bool()> spoil;
    } cases[] = {
        {"a root anyone may write in (1777)", [&] { return setMode(second, 01777); }},
        {"a root its group may write in", [&] { return setMode(second, 0775); }},
        {"a link of the backup's name", [&] { return QFile::link(outside.path(), planted); }},
        {"a file of the backup's name",
         [&] {
             writeWholeFile(planted, "x");
             return true;
         }},
        {"a root of another user's", [&] { return giveToAnotherUser(second); }},
        {"a folder of the backup's name of another user's",
         [&] { return QDir().mkdir(planted) && setMode(planted, 0777) && giveToAnotherUser(planted); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // second is rebuilt for each case, so each spoiling starts from a plain folder.
        ASSERT_TRUE(QDir(second).removeRecursively() && QDir().mkdir(second));
        // Only the handing to another user can fail, and only when not running as root; that case
        // is then skipped.
        if (!c.spoil()) {
            EXPECT_NE(::geteuid(), 0u) << "only handing a folder to another user may fail, and only to a user";
            continue;
        }
        // second offers 100 bytes to first's 1 and is still passed over.
        EXPECT_EQ(chooseTempBackupVolume({volume("first", 1), volume("second", 100)}, fallback).toStdString(),
                  volume("first", 0).rootPath.toStdString());
        // A path file naming it, written by an earlier version, is chosen anew.
        writePathFile(second.toUtf8());
        EXPECT_EQ(tempBackupRoot({volume("first", 1)}, fallback).absolutePath().toStdString(),
                  backupRootIn("first").toStdString());
        EXPECT_EQ(readWholeFile(pathFile()).toStdString(), volume("first", 0).rootPath.toStdString());
        // With nothing else, not the fallback either when it is as open: the
        // user's own data folder.
        ASSERT_TRUE(setMode(fallback, 01777));
        EXPECT_EQ(chooseTempBackupVolume({volume("second", 100)}, fallback).toStdString(),
                  appDataDir().absolutePath().toStdString());
        // Restored so the next case starts with a usable fallback.
        ASSERT_TRUE(setMode(fallback, 0755));
        // Nothing was written through the link.
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST_F(TempBackupRootTest, TheChoiceIsRememberedUntilThePathFileGoes)
{
    const QString chosen = volumes.filePath(QStringLiteral("second"));
    EXPECT_EQ(tempBackupRoot({volume("first", 1), volume("second", 2)}, fallback).absolutePath().toStdString(),
              backupRootIn("second").toStdString());
    // The file holds the volume's root, not the backup folder.
    EXPECT_EQ(readWholeFile(pathFile()).toStdString(), chosen.toStdString());
    // Nothing is created beyond the path file.
    EXPECT_FALSE(QFileInfo::exists(backupRootIn("second")));

    // More space elsewhere does not move a remembered choice.
    EXPECT_EQ(tempBackupRoot({volume("first", 100), volume("third", 200)}, fallback).absolutePath().toStdString(),
              backupRootIn("second").toStdString());

    // Removing the file forgets the choice, so third's 200 beats first's 100.
    ASSERT_TRUE(QFile::remove(pathFile()));
    EXPECT_EQ(tempBackupRoot({volume("first", 100), volume("third", 200)}, fallback).absolutePath().toStdString(),
              backupRootIn("third").toStdString());
}

TEST_F(TempBackupRootTest, APathFileThatNamesNoFolderLeadsToANewChoice)
{
    const QString second = volumes.filePath(QStringLiteral("second"));
    const struct
    {
        const char *name;
        QByteArray content;
        const char *root; // volume taken
    } cases[] = {
        {"an absolute folder", second.toUtf8(), "second"},
        {"with a line end", second.toUtf8() + "\n", "second"},
        {"a drive letter", "d:/", "first"},
        {"a relative path", "second", "first"},
        {"a folder that is gone", volumes.filePath(QStringLiteral("gone")).toUtf8(), "first"},
        {"a file, not a folder", pathFile().toUtf8(), "first"},
        {"empty", QByteArray(), "first"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writePathFile(c.content);
        // Only first is offered, so a result in second can come only from the file, trailing line
        // end and all.
        EXPECT_EQ(tempBackupRoot({volume("first", 5)}, fallback).absolutePath().toStdString(),
                  backupRootIn(c.root).toStdString());
        // A new choice replaces what the file held.
        if (QLatin1String(c.root) == QLatin1String("first")) {
            EXPECT_EQ(readWholeFile(pathFile()).toStdString(), volumes.filePath(QStringLiteral("first")).toStdString());
        }
    }
}

TEST_F(TempBackupRootTest, WithoutAUsableVolumeTheFallbackIsTakenAndRemembered)
{
    // With no volume, the fallback's backup folder is returned and the fallback itself is
    // remembered, like any chosen volume.
    EXPECT_EQ(tempBackupRoot({}, fallback).absolutePath().toStdString(),
              (fallback + QLatin1Char('/') + QLatin1String(kTempBackupFolderName)).toStdString());
    EXPECT_EQ(readWholeFile(pathFile()).toStdString(), fallback.toStdString());
}

TEST_F(TempBackupRootTest, TheExistingRootIsOnlyOneRememberedAndThere)
{
    // Nothing remembered: nothing is chosen either.
    EXPECT_EQ(existingTempBackupRoot(), QString());
    // Asking does not create the path file.
    EXPECT_FALSE(QFileInfo::exists(pathFile()));

    writePathFile(volumes.filePath(QStringLiteral("first")).toUtf8());
    EXPECT_EQ(existingTempBackupRoot(), QString()) << "remembered, but no backup was taken there";
    // Only once the backup folder exists is it reported.
    ASSERT_TRUE(QDir().mkpath(backupRootIn("first")));
    EXPECT_EQ(existingTempBackupRoot(), backupRootIn("first"));
    // Reporting leaves the path file as it was written.
    EXPECT_EQ(readWholeFile(pathFile()), volumes.filePath(QStringLiteral("first")).toUtf8());
}

TEST_F(TempBackupRootTest, ClearingRemovesTheRootAndThePathFile)
{
    writePathFile(volumes.filePath(QStringLiteral("first")).toUtf8());
    const QString root = backupRootIn("first");
    // Nested folders, one hidden, and a file, so removal must go deep.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/phone/.hidden")));
    QFile stored(root + QStringLiteral("/phone/Manifest.plist"));
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
    stored.close();
    // A link inside goes as a link; what it points to stays.
    QTemporaryDir outside;
    QFile kept(outside.filePath(QStringLiteral("kept")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // A link inside the root pointing outside it.
    ASSERT_TRUE(QFile::link(outside.path(), root + QStringLiteral("/link")));

    // A marker: success must leave failed untouched.
    QString failed = QStringLiteral("(unset)");
    EXPECT_TRUE(clearTempBackupRoot(&failed));
    EXPECT_EQ(failed, QStringLiteral("(unset)"));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(QFileInfo::exists(pathFile()));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("kept"))));
    // The volume folder itself stays; only the backup folder goes.
    EXPECT_TRUE(QFileInfo(volumes.filePath(QStringLiteral("first"))).isDir());
}

TEST_F(TempBackupRootTest, WhatCannotBeRemovedIsNamed)
{
    // A plain file where the root folder should be is not a folder to clear.
    writePathFile(volumes.filePath(QStringLiteral("first")).toUtf8());
    // A plain file stands at the backup folder's path.
    QFile blocker(backupRootIn("first"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QString failed;
    // Clearing fails and names the path that could not go, and the path file is kept.
    EXPECT_FALSE(clearTempBackupRoot(&failed));
    EXPECT_EQ(failed.toStdString(), backupRootIn("first").toStdString());
    EXPECT_TRUE(QFileInfo::exists(pathFile()));
}

} // namespace
