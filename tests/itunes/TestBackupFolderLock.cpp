// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include "BackupFolderLock.h"
#include "FolderSnapshot.h"
#include "LockHolder.h"
#include "ThreadedSuite.h"

namespace
{

using Result = BackupFolderLock::Result;

LARKSPAN_THREADED_SUITE(BackupFolderLock);

TEST(BackupFolderLock, AnotherCopyFindsItBusyUntilTheHolderIsGone)
{
    QTemporaryDir dir;
    const QDir folder(dir.filePath(QStringLiteral("backup")));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    LockHolder other(folder);
    ASSERT_TRUE(other.held());
    {
        BackupFolderLock lock(folder);
        EXPECT_EQ(lock.tryLock(), Result::Busy);
        EXPECT_FALSE(lock.isHeld());
    }
    // Killed, as a copy of the program may be at any moment: its lock goes
    // with it, and nothing is left to clean up.
    other.kill();
    BackupFolderLock lock(folder);
    EXPECT_EQ(lock.tryLock(), Result::Held);
    // And now the other way round.
    LockHolder late(folder);
    EXPECT_FALSE(late.held());
}

TEST(BackupFolderLock, TheHoldingThreadTakesItAgainAnotherThreadDoesNot)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    BackupFolderLock outer(folder);
    ASSERT_EQ(outer.tryLock(), Result::Held);
    {
        BackupFolderLock inner(folder);
        EXPECT_EQ(inner.tryLock(), Result::Held);
    }
    Result fromOther = Result::Held;
    std::thread([&] {
        BackupFolderLock lock(folder);
        fromOther = lock.tryLock();
    }).join();
    EXPECT_EQ(fromOther, Result::Busy) << "the inner one let go; the outer one holds it still";
    outer.unlock();
    std::thread([&] {
        BackupFolderLock lock(folder);
        fromOther = lock.tryLock();
    }).join();
    EXPECT_EQ(fromOther, Result::Held);
}

TEST(BackupFolderLock, EveryPathToTheFolderHasTheOneLockAndTheFolderGetsNoFile)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real/backup"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link"))));
    const QString path = BackupFolderLock::lockFilePath(QDir(real));
    EXPECT_EQ(BackupFolderLock::lockFilePath(QDir(dir.filePath(QStringLiteral("link/backup")))), path);
    EXPECT_EQ(BackupFolderLock::lockFilePath(QDir(real + QStringLiteral("/../backup"))), path);
    EXPECT_NE(BackupFolderLock::lockFilePath(QDir(dir.filePath(QStringLiteral("real")))), path);

    // A device backup's folder before the backup tool made it.
    const QString later = dir.filePath(QStringLiteral("link/later"));
    const QString before = BackupFolderLock::lockFilePath(QDir(later));
    ASSERT_TRUE(QDir().mkpath(later));
    EXPECT_EQ(BackupFolderLock::lockFilePath(QDir(later)), before);

    const auto snapshot = folderSnapshot(real);
    BackupFolderLock lock{QDir(real)};
    EXPECT_EQ(lock.tryLock(), Result::Held);
    EXPECT_EQ(folderSnapshot(real), snapshot);
    EXPECT_FALSE(path.startsWith(dir.path()));
}

} // namespace
