// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "ExportFileReader.h"
#include "ExportOutput.h"
#include "FileBytes.h"
#include "ThrownText.h"

namespace
{

TEST(ExportOutputTest, FreePathsWithinOneRun)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    ExportOutput output;
    struct Case
    {
        const char *base;
        const char *expected;
    };
    // Each name is staged once given; letter case does not make a name new.
    const QList<Case> cases = {
        {"Ann", "Ann.html"},    {"Ann", "Ann(1).html"},        {"ANN", "ANN(2).html"},
        {"Ann", "Ann(3).html"}, {"J. Smith", "J. Smith.html"}, {"J. Smith", "J. Smith(1).html"},
    };
    for (const Case &c : cases) {
        const QString path = output.freePath(folder, QString::fromUtf8(c.base), QStringLiteral(".html"));
        EXPECT_EQ(QFileInfo(path).fileName(), QString::fromUtf8(c.expected)) << c.base;
        output.stage(path);
    }
    // A file that was there before the run is no reason for another name: it is replaced.
    writeWholeFile(folder.filePath("Bob.html"), "old");
    EXPECT_EQ(QFileInfo(output.freePath(folder, "Bob", ".html")).fileName(), QStringLiteral("Bob.html"));
}

TEST(ExportOutputTest, StagedFilesReplaceOnlyOnCommit)
{
    QTemporaryDir dir;
    const QString final = dir.filePath("out.csv");
    writeWholeFile(final, "old");
    // Someone's own file of the staging name is never touched.
    writeWholeFile(final + ".part", "theirs");
    ExportOutput output;
    const QString part = output.stage(final);
    EXPECT_EQ(part, final + ".part2");
    writeWholeFile(part, "new");
    EXPECT_EQ(readExportedFile(final), QByteArray("old"));
    output.commit();
    EXPECT_EQ(readExportedFile(final), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_EQ(readExportedFile(final + ".part"), QByteArray("theirs"));
    // Nothing left to discard after a commit of files that replaced older ones.
    EXPECT_TRUE(output.discard());
    EXPECT_EQ(readExportedFile(final), QByteArray("new"));
}

TEST(ExportOutputTest, DiscardRemovesWhatTheRunMadeOnly)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath("existing");
    ASSERT_TRUE(QDir().mkpath(existing));
    writeWholeFile(existing + "/mine.txt", "mine");
    writeWholeFile(dir.filePath("picture.png"), "picture");

    ExportOutput output;
    output.makeFolder(existing); // there already: not the run's
    output.makeFolder(existing + "/made/deeper");
    writeWholeFile(output.stage(existing + "/a.html"), "a");
    EXPECT_TRUE(output.copyNew(dir.filePath("picture.png"), existing + "/picture.png"));
    EXPECT_FALSE(output.copyNew(dir.filePath("picture.png"), existing + "/mine.txt"));
    EXPECT_EQ(readExportedFile(existing + "/mine.txt"), QByteArray("mine"));

    EXPECT_TRUE(output.discard());
    EXPECT_EQ(QDir(existing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"mine.txt"});
}

TEST(ExportOutputTest, FolderErrors)
{
    QTemporaryDir dir;
    writeWholeFile(dir.filePath("file"), "x");
    ExportOutput output;
    // The folder asked for and why it cannot be had.
    for (const QString &folder : {dir.filePath("file"), dir.filePath("file/below")})
        EXPECT_EQ(thrownText([&] { output.makeFolder(folder); }).toStdString(),
                  QStringLiteral("can not create folder %1. Not a directory").arg(folder).toStdString());
    // A folder the user may not write into (root may write anywhere).
    if (::geteuid() != 0) {
        ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
        ASSERT_TRUE(QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_EQ(thrownText([&] { output.makeFolder(dir.filePath("locked/new")); }).toStdString(),
                  QStringLiteral("can not create folder %1. Permission denied")
                      .arg(dir.filePath("locked/new"))
                      .toStdString());
        QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EXPECT_TRUE(output.discard());
    EXPECT_EQ(readExportedFile(dir.filePath("file")), QByteArray("x"));
}

TEST(ExportOutputTest, FailedCommitIsAnErrorAndDiscardTakesBackTheNewFiles)
{
    QTemporaryDir dir;
    ExportOutput output;
    const QString first = dir.filePath("first.pdf");
    const QString blocked = dir.filePath("blocked.pdf");
    ASSERT_TRUE(QDir().mkpath(blocked)); // a folder stands where the file should go
    writeWholeFile(output.stage(first), "1");
    writeWholeFile(output.stage(blocked), "2");
    EXPECT_THROW(output.commit(), std::runtime_error);
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_TRUE(output.discard());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"blocked.pdf"});
}

// A run killed half way, as no handler hears: the next run takes its part
// files away (any target's), and takes the plain part name again. A file of
// that name the program did not make, or that is no longer the one it
// made, stays.
TEST(ExportOutputTest, TheNextRunRemovesThePartFilesOfARunThatWasKilled)
{
    QTemporaryDir dir;
    const QString final = dir.filePath("out.csv");
    const QString other = dir.filePath("other.html");
    const QString replaced = dir.filePath("replaced.html");
    writeWholeFile(dir.filePath("theirs.csv.part"), "theirs");
    const pid_t child = ::fork();
    if (child == 0) {
        ExportOutput output;
        for (const QString &path : {final, other, replaced})
            writeWholeFile(output.stage(path), "half of it");
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // A file of the user's now where a part file of the killed run was.
    writeWholeFile(replaced + ".mine", "the user's own");
    ASSERT_EQ(
        ::rename(QFile::encodeName(replaced + ".mine").constData(), QFile::encodeName(replaced + ".part").constData()),
        0);

    ExportOutput output;
    EXPECT_EQ(output.stage(final), final + ".part");
    EXPECT_FALSE(QFile::exists(other + ".part"));
    EXPECT_EQ(readExportedFile(replaced + ".part"), QByteArray("the user's own"));
    EXPECT_EQ(readExportedFile(dir.filePath("theirs.csv.part")), QByteArray("theirs"));
    EXPECT_TRUE(output.discard());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"replaced.html.part", "theirs.csv.part"}));
}

// Another copy of the program exporting to the same file at the same time
// keeps its part file; the next run after it has ended takes the name.
TEST(ExportOutputTest, APartFileOfARunStillGoingIsLeftAlone)
{
    QTemporaryDir dir;
    const QString final = dir.filePath("out.csv");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ExportOutput output;
        writeWholeFile(output.stage(final), "theirs, going on");
        const char c = 'r';
        // A child that cannot say it is ready ends, which the test reads as
        // the end of the pipe.
        if (::write(ready[1], &c, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    const ssize_t got = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    if (got != 1)
        ::kill(child, SIGKILL);
    ASSERT_EQ(got, 1);
    {
        ExportOutput output;
        EXPECT_EQ(output.stage(final), final + ".part2");
        EXPECT_EQ(readExportedFile(final + ".part"), QByteArray("theirs, going on"));
        EXPECT_TRUE(output.discard());
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ExportOutput output;
    EXPECT_EQ(output.stage(final), final + ".part");
    EXPECT_TRUE(output.discard());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

} // namespace
