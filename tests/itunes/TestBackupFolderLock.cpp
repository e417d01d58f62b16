// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include "BackupFolderLock.h"
#include "FileBytes.h"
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

// The lock is the folder's: every path that leads to it finds it taken,
// whatever the path and whichever copy took it, and the folder gets no file
// of the lock's.
TEST(BackupFolderLock, EveryPathToTheFolderFindsTheOneLockAndTheFolderGetsNoFile)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real/backup"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link"))));
    const auto snapshot = folderSnapshot(real);
    {
        LockHolder other{QDir(real)};
        ASSERT_TRUE(other.held());
        for (const QString &path : {dir.filePath(QStringLiteral("link/backup")), real + QStringLiteral("/../backup")}) {
            SCOPED_TRACE(path.toStdString());
            BackupFolderLock lock{QDir(path)};
            EXPECT_EQ(lock.tryLock(), Result::Busy);
        }
        BackupFolderLock parent{QDir(dir.filePath(QStringLiteral("real")))};
        EXPECT_EQ(parent.tryLock(), Result::Held) << "another folder";
    }
    BackupFolderLock lock{QDir(dir.filePath(QStringLiteral("link/backup")))};
    EXPECT_EQ(lock.tryLock(), Result::Held);
    EXPECT_EQ(folderSnapshot(real), snapshot);

    BackupFolderLock missing{QDir(dir.filePath(QStringLiteral("not-made")))};
    EXPECT_EQ(missing.tryLock(), Result::Unavailable);
    EXPECT_EQ(missing.error(), QStringLiteral("No such file or directory"));
}

// A copy of the program that reaches the backup through a bind mount, as one
// whose data folder sees the backup under another path does: one lock.
TEST(BackupFolderLock, ACopyReachingTheFolderThroughABindMountFindsTheOneLock)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("backup"));
    ASSERT_TRUE(QDir().mkpath(real));
    writeWholeFile(real + QStringLiteral("/Manifest.mbdb"), "catalogue");
    const QString bound = dir.filePath(QStringLiteral("elsewhere"));
    LockHolder other(QDir(real), bound);
    if (!other.bound())
        GTEST_SKIP() << "this process may not make a mount namespace of its own (it needs root)";
    ASSERT_TRUE(other.held());
    EXPECT_TRUE(QDir(bound).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << "the mount is the other process's alone, this one reaches the folder by its own path";
    BackupFolderLock lock{QDir(real)};
    EXPECT_EQ(lock.tryLock(), Result::Busy);
    other.kill();
    EXPECT_EQ(lock.tryLock(), Result::Held);
}

} // namespace
