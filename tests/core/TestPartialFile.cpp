// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include "FileBytes.h"
#include "PartialFile.h"

namespace
{

// Lists every entry in the folder, including hidden ones but not "." or "..", sorted by name. A
// test can then compare the whole result with just "target.db" and so catch any partial file or
// companion file left beside it.
QStringList entriesOf(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A PartialFile that goes out of scope without commit() must remove its own file and the
// "-journal", "-wal" and "-shm" files written beside it, and the old target must keep its bytes.
TEST(PartialFileTest, AnUncommittedFileGoesWithItsJournalsAndLeavesTheTargetAlone)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target.db"));
    writeWholeFile(target, "old");
    {
        PartialFile part(target);
        EXPECT_NE(part.path(), target);
        EXPECT_EQ(QFileInfo(part.path()).path(), QFileInfo(target).path());
        EXPECT_TRUE(QFile::exists(part.path()));
        // The empty suffix writes the partial file itself; the other three create companion files
        // next to it.
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            writeWholeFile(part.path() + QLatin1String(suffix), "new");
    }
    EXPECT_EQ(entriesOf(dir), QStringList{QStringLiteral("target.db")});
    EXPECT_EQ(readWholeFile(target), QByteArray("old"));
}

// The loop runs once without and once with an existing target. Each round gets a fresh folder, so
// one round's files cannot affect the next.
TEST(PartialFileTest, CommitPutsTheFileInPlaceWithOrWithoutAnEarlierOne)
{
    for (const bool earlier : {false, true}) {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target.db"));
        if (earlier)
            writeWholeFile(target, "old");
        {
            PartialFile part(target);
            writeWholeFile(part.path(), "new");
            part.commit();
        }
        EXPECT_EQ(entriesOf(dir), QStringList{QStringLiteral("target.db")}) << "earlier file: " << earlier;
        EXPECT_EQ(readWholeFile(target), QByteArray("new")) << "earlier file: " << earlier;
    }
}

TEST(PartialFileTest, FailuresNameTheTarget)
{
    QTemporaryDir dir;
    // No folder to create the file in.
    const QString unreachable = dir.filePath(QStringLiteral("missing/target.db"));
    try {
        PartialFile part(unreachable);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        // rfind with a start position of 0 can only match at index 0, so this checks that the
        // message begins with "can not create <target>. ".
        EXPECT_EQ(std::string(e.what()).rfind(QStringLiteral("can not create %1. ").arg(unreachable).toStdString(), 0),
                  0u)
            << e.what();
    }
    // A folder in the target's place cannot be replaced by a file.
    const QString folder = dir.filePath(QStringLiteral("target.db"));
    // Making a child inside the folder leaves a non-empty folder where the target file would go.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    {
        PartialFile part(folder);
        // The failed commit is caught here. When part leaves scope it still removes its partial
        // file, which the entry check below confirms.
        EXPECT_THROW(part.commit(), std::runtime_error);
    }
    EXPECT_EQ(entriesOf(dir), QStringList{QStringLiteral("target.db")});
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

} // namespace
