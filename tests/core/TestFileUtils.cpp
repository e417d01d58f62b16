// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "FileBytes.h"
#include "FileUtils.h"

namespace
{

// Creates the parent folders first, so a nested relative path works in one call. The default
// single byte keeps the file non-empty.
void touch(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    writeWholeFile(path, bytes);
}

TEST(SanitizeFileName, RemovesForbiddenCharactersAndTrimsTheEnds)
{
    struct Case
    {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {" a/b:c*? ", "abc"},
        {"two words", "two words"},
        {"\\/:*?\"<>|", ""},
        {"  x  ", "x"},
        {"\tname\n", "name"},
        {QStringLiteral("Zoë: 1/2"), QStringLiteral("Zoë 12")},
        {"a < b > c", "a  b  c"},
        {"report.final.csv", "report.final.csv"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sanitizeFileName(c.in), c.out) << c.in.toStdString();
}

// The digest is taken over the UTF-8 bytes. "é" is two bytes there, so its digest is that of those
// two bytes and not of its single Latin-1 byte. The result is 32 lower-case hex digits.
TEST(Md5Hex, IsLowerCaseHexOfTheUtf8Bytes)
{
    struct Case
    {
        QString in;
        const char *out;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {QStringLiteral("é"), "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(md5Hex(c.in), QString::fromLatin1(c.out)) << c.in.toStdString();
}

// The number goes before the first dot, so "a.tar.gz" becomes "a(1).tar.gz". The lowest free
// number wins, so with x.txt and x(2).txt taken, x(1).txt is returned. A name without a dot gets
// the number at its end.
TEST(UniqueFilePath, NumbersTheNameUntilItIsFree)
{
    struct Case
    {
        const char *name;
        QStringList existing; // files, or folders when they end in "/"
        QString path;
        QString expected;
    };
    const Case cases[] = {
        {"free name", {}, "x.txt", "x.txt"},
        {"taken", {"x.txt"}, "x.txt", "x(1).txt"},
        {"first two taken", {"x.txt", "x(1).txt"}, "x.txt", "x(2).txt"},
        {"gap is used", {"x.txt", "x(2).txt"}, "x.txt", "x(1).txt"},
        {"every suffix kept", {"a.tar.gz"}, "a.tar.gz", "a(1).tar.gz"},
        {"no suffix", {"noext"}, "noext", "noext(1)"},
        {"a folder takes the name too", {"d/"}, "d", "d(1)"},
    };
    // Each case gets a fresh temporary folder, so the entries of one case cannot take a name in
    // another.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const QString &e : c.existing) {
            // An entry ending in "/" is made as a folder, to show that a folder takes a name as
            // well as a file does.
            if (e.endsWith('/'))
                QDir().mkpath(dir.filePath(e));
            else
                touch(dir.filePath(e));
        }
        EXPECT_EQ(uniqueFilePath(dir.filePath(c.path)), dir.filePath(c.expected));
    }
}

// The link points at a file that does not exist, yet its name counts as taken. The test of whether
// a name is free therefore looks at the entry itself and not at its target.
TEST(UniqueFilePath, ADanglingLinkTakesTheName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("x.txt")));
    EXPECT_EQ(uniqueFilePath(dir.filePath("x.txt")), dir.filePath("x(1).txt"));
}

// Gives each test its own temporary folder; path() resolves a relative name inside it.
class RemoveDirTest : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
    QString path(const QString &rel) const { return tmp.filePath(rel); }
};

// Hidden files, a hidden folder, nested folders, an empty folder, a dangling link and a FIFO all
// have to go for the call to report true.
TEST_F(RemoveDirTest, RemovesHiddenEntriesAndNestedFolders)
{
    touch(path("t/a.txt"));
    touch(path("t/.hidden"));
    touch(path("t/.hiddendir/inner"));
    touch(path("t/sub/deeper/b.bin"));
    QDir().mkpath(path("t/empty"));
    ASSERT_TRUE(QFile::link(path("t/nowhere"), path("t/dangling")));
    // mkfifo returns 0 on success. The FIFO is neither a regular file nor a folder.
    ASSERT_EQ(mkfifo(QFile::encodeName(path("t/fifo")).constData(), 0600), 0);

    EXPECT_TRUE(removeDirRecursively(path("t")));
    EXPECT_FALSE(QFileInfo::exists(path("t")));
}

TEST_F(RemoveDirTest, MissingFolderCountsAsRemoved)
{
    // A path that never existed reports true, so a caller can clear a folder without checking
    // first.
    EXPECT_TRUE(removeDirRecursively(path("never-made")));
}

// A link inside the folder, and a link given as the folder itself, are each removed as links. The
// folder they point to, and its file, stay.
TEST_F(RemoveDirTest, LinksAreRemovedNotFollowed)
{
    touch(path("outside/keep.txt"));
    touch(path("t/a.txt"));
    ASSERT_TRUE(QFile::link(path("outside"), path("t/link-to-outside")));
    ASSERT_TRUE(QFile::link(path("outside"), path("link-as-folder")));

    EXPECT_TRUE(removeDirRecursively(path("t")));
    EXPECT_FALSE(QFileInfo::exists(path("t")));
    EXPECT_TRUE(removeDirRecursively(path("link-as-folder")));
    EXPECT_FALSE(QFileInfo(path("link-as-folder")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(path("outside/keep.txt")));
}

// A regular file is not a folder: the call reports false and the file stays.
TEST_F(RemoveDirTest, APlainFileAtThePathIsLeftAndReported)
{
    touch(path("file"));
    EXPECT_FALSE(removeDirRecursively(path("file")));
    EXPECT_TRUE(QFileInfo::exists(path("file")));
}

TEST_F(RemoveDirTest, AFolderThatCannotBeEmptiedIsReported)
{
    // Nobody, root included, may delete the entries of this folder, so it is
    // a folder that stays whoever runs the test.
    const QString fdinfo = QStringLiteral("/proc/%1/fdinfo").arg(getpid());
    // getpid makes this the entry of the running process, which exists for as long as the test
    // runs.
    ASSERT_TRUE(QFileInfo(fdinfo).isDir());
    EXPECT_FALSE(removeDirRecursively(fdinfo));
    EXPECT_TRUE(QFileInfo(fdinfo).isDir());
}

TEST_F(RemoveDirTest, ALockedSubfolderStaysAndTheRestGoes)
{
    // Root ignores file modes, so the locked folder would be emptied and the expectations would
    // not hold.
    if (geteuid() == 0)
        GTEST_SKIP() << "file modes do not stop root";
    touch(path("t/locked/inner"));
    touch(path("t/other"));
    // Read and search but no write: the entries of t/locked cannot be deleted, so t cannot go
    // either.
    ASSERT_TRUE(QFile::setPermissions(path("t/locked"), QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_FALSE(removeDirRecursively(path("t")));
    EXPECT_TRUE(QFileInfo::exists(path("t/locked/inner")));
    // What could go, went.
    EXPECT_FALSE(QFileInfo::exists(path("t/other")));
    // Write permission is given back so that QTemporaryDir can remove the tree when the fixture
    // ends.
    QFile::setPermissions(path("t/locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Only a regular file opens; a link is never followed, whatever it points
// at, and a FIFO neither blocks nor opens.
TEST(OpenRegularFile, OpensRegularFilesOnly)
{
    QTemporaryDir tmp;
    const QString secret = tmp.filePath("secret");
    touch(secret, "secret bytes");
    ASSERT_TRUE(QFile::link(secret, tmp.filePath("link")));
    ASSERT_TRUE(QFile::link(tmp.filePath("nowhere"), tmp.filePath("dangling")));
    ASSERT_TRUE(QFile::link(tmp.path(), tmp.filePath("folder-link")));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("folder")));
    ASSERT_EQ(mkfifo(QFile::encodeName(tmp.filePath("fifo")).constData(), 0600), 0);

    struct Case
    {
        QString path;
        RegularFileOpen result;
    };
    // /dev/null is a device and counts as not regular like the rest. Only the missing path is
    // Failed, and it carries the system's message for a missing file.
    const Case cases[] = {
        {secret, RegularFileOpen::Opened},
        {tmp.filePath("link"), RegularFileOpen::NotRegular},
        {tmp.filePath("dangling"), RegularFileOpen::NotRegular},
        {tmp.filePath("folder-link"), RegularFileOpen::NotRegular},
        {tmp.filePath("folder"), RegularFileOpen::NotRegular},
        {tmp.filePath("fifo"), RegularFileOpen::NotRegular},
        {QStringLiteral("/dev/null"), RegularFileOpen::NotRegular},
        {tmp.filePath("missing"), RegularFileOpen::Failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A fresh QFile for each case, so isOpen reflects only this call: it is open exactly when
        // the result is Opened.
        QFile file;
        QString error;
        EXPECT_EQ(openRegularFile(file, c.path, &error), c.result);
        EXPECT_EQ(file.isOpen(), c.result == RegularFileOpen::Opened);
        if (c.result == RegularFileOpen::Failed) {
            EXPECT_EQ(error, QStringLiteral("No such file or directory"));
        }
    }

    QFile file;
    // The error argument may be left out.
    ASSERT_EQ(openRegularFile(file, secret), RegularFileOpen::Opened);
    // 12 is the length of "secret bytes": the opened file is the target itself, read in full.
    EXPECT_EQ(file.size(), 12);
    EXPECT_EQ(file.readAll(), QByteArray("secret bytes"));
}

} // namespace
