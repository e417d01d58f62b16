// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "LogRecorder.h"
#include "PrivateFiles.h"

namespace
{

// The folders above the file are made first, and the mode is set by chmod after writing, so the
// umask at creation has no say in the final mode. An ASSERT that fails here returns only from this
// helper, and the calling test goes on.
void writeFile(const QString &path, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// mkpath makes every missing level, but chmod sets the mode of the last level only; the levels
// above keep whatever the umask gave them.
void makeFolder(const QString &path, mode_t mode)
{
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Each test gets a fresh temporary folder, which is removed when the fixture is destroyed; path()
// resolves a relative name inside it.
class PrivateFilesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString &relative) const { return dir.filePath(relative); }
    QTemporaryDir dir;
};

TEST_F(PrivateFilesTest, MakePrivateDirMakesTheMissingFoldersAndTheFolderItselfPrivate)
{
    // A wide umask must not leave anything wider than 0700.
    const mode_t before = ::umask(0);
    // With the umask at 0, a folder made without narrowing would come out wider than 0700, so the
    // 0700 checked below can only come from makePrivateDir itself.
    makeFolder(path("open"), 0755);
    EXPECT_TRUE(makePrivateDir(path("open/a/b/c")));
    // A folder that already exists is narrowed too, so a second call on a wide folder still leaves
    // it at 0700.
    EXPECT_TRUE(makePrivateDir(path("open")));
    ::umask(before);

    EXPECT_EQ(permissionBits(path("open")), 0700) << "the folder itself, although it was there";
    for (const char *made : {"open/a", "open/a/b", "open/a/b/c"})
        EXPECT_EQ(permissionBits(path(made)), 0700) << made;

    // A parent that already stood keeps its mode (0755 here); only the levels made by the call and
    // the named folder become 0700.
    makeFolder(path("kept"), 0755);
    EXPECT_TRUE(makePrivateDir(path("kept/new")));
    EXPECT_EQ(permissionBits(path("kept")), 0755) << "an existing parent is not the folder";
    EXPECT_EQ(permissionBits(path("kept/new")), 0700);
}

TEST_F(PrivateFilesTest, MakePrivateDirRefusesWhatIsNoFolder)
{
    // A file refuses the call and keeps its mode, and so does a path below a file, which cannot be
    // made; an empty path is refused as well.
    writeFile(path("file"), 0644);
    EXPECT_FALSE(makePrivateDir(path("file")));
    EXPECT_EQ(permissionBits(path("file")), 0644);
    EXPECT_FALSE(makePrivateDir(path("file/below")));
    EXPECT_FALSE(makePrivateDir(QString()));
    // A link to a folder is a folder put elsewhere.
    makeFolder(path("elsewhere"), 0755);
    // makePrivateDir follows the link, so it is the target "elsewhere" that goes from 0755 to
    // 0700, unlike claimPrivateDir below.
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("link")));
    EXPECT_TRUE(makePrivateDir(path("link")));
    EXPECT_EQ(permissionBits(path("elsewhere")), 0700);
}

// A folder someone else could have put in place is never taken: not through
// a link, not another user's (as root, any mode can be set, so the owner is
// what tells).
TEST_F(PrivateFilesTest, ClaimPrivateDirTakesOnlyTheUsersOwnFolder)
{
    // "elsewhere" stays at 0755 for the whole table, and each round checks that no case narrowed
    // it through a link.
    makeFolder(path("elsewhere"), 0755);
    // Each prepare builds what stands at "at" and returns false only when that setup could not be
    // made.
    const struct
    {
        const char *name;
        std::function<bool()> prepare;
        bool claimed;
    } cases[] = {
        {"missing", [] { return true; }, true},
        {"the user's own, open to all", [&] { return ::mkdir(QFile::encodeName(path("at")).constData(), 0777) == 0; },
         true},
        {"a link to a folder", [&] { return QFile::link(path("elsewhere"), path("at")); }, false},
        {"a link to nothing", [&] { return QFile::link(path("gone"), path("at")); }, false},
        {"a file",
         [&] {
             writeFile(path("at"), 0600);
             return true;
         },
         false},
        {"another user's",
         [&] {
             // chown to another uid succeeds only as root; as any other user this returns false,
             // and the round is skipped below.
             return ::mkdir(QFile::encodeName(path("at")).constData(), 0777) == 0 && ::geteuid() == 0
                 && ::chown(QFile::encodeName(path("at")).constData(), 65534, 65534) == 0;
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the last round left at "at" is cleared: remove() deletes a file or a link, and
        // rmdir() deletes an empty folder.
        QFile::remove(path("at"));
        QDir().rmdir(path("at"));
        if (!c.prepare()) {
            // Only the chown case is expected to fail, and only when not running as root; a failed
            // setup as root fails the test.
            EXPECT_NE(::geteuid(), 0u) << "only a user cannot hand a folder to another";
            continue;
        }
        // The mode taken before the call lets a refused case prove that nothing changed.
        const int before = permissionBits(path("at"));
        EXPECT_EQ(claimPrivateDir(path("at")), c.claimed);
        EXPECT_EQ(permissionBits(path("at")), c.claimed ? 0700 : before);
        EXPECT_EQ(permissionBits(path("elsewhere")), 0755);
        // "gone" is the target of the dangling link and must still not exist after the call.
        EXPECT_FALSE(QFileInfo::exists(path("gone")));
    }
    EXPECT_FALSE(claimPrivateDir(path("missing/below")));
    EXPECT_FALSE(claimPrivateDir(QString()));
}

TEST_F(PrivateFilesTest, MakeTreePrivateNarrowsEveryFolderAndFileButNoLink)
{
    // Only "deeper" gets 0755 here, and the next steps widen "sub" to 0775, so the tree starts
    // with a mix of modes.
    makeFolder(path("tree/sub/deeper"), 0755);
    writeFile(path("tree/top.db"), 0644);
    writeFile(path("tree/sub/sms.db"), 0666);
    writeFile(path("tree/sub/deeper/photo.jpg"), 0444);
    ::chmod(QFile::encodeName(path("tree/sub")).constData(), 0775);
    writeFile(path("outside/target"), 0644);
    // There is one link to a file and one to a folder, both pointing outside the tree;
    // makeTreePrivate must not follow either.
    ASSERT_TRUE(QFile::link(path("outside/target"), path("tree/sub/link")));
    ASSERT_TRUE(QFile::link(path("outside"), path("tree/folderlink")));

    EXPECT_TRUE(makeTreePrivate(path("tree")));

    for (const char *folder : {"tree", "tree/sub", "tree/sub/deeper"})
        EXPECT_EQ(permissionBits(path(folder)), 0700) << folder;
    for (const char *file : {"tree/top.db", "tree/sub/sms.db", "tree/sub/deeper/photo.jpg"})
        EXPECT_EQ(permissionBits(path(file)), 0600) << file;
    // What the links lead to is outside: untouched.
    EXPECT_EQ(permissionBits(path("outside/target")), 0644);
    // If the folder link were followed, "outside" would now be 0700.
    EXPECT_NE(permissionBits(path("outside")), 0700);

    // Both a missing root and a root that is a file return false.
    EXPECT_FALSE(makeTreePrivate(path("missing")));
    EXPECT_FALSE(makeTreePrivate(path("tree/top.db")));
}

TEST_F(PrivateFilesTest, TighteningNarrowsAnOpenFolderAndSaysSo)
{
    makeFolder(path("open"), 0755);
    makeFolder(path("private"), 0700);
    // The recorder collects messages at info level and above, so the single line asserted below is
    // the whole output of the three calls.
    LogRecorder log(QtInfoMsg);

    EXPECT_TRUE(tightenToPrivate(path("open")));
    EXPECT_TRUE(tightenToPrivate(path("private")));
    // A missing folder counts as success and is not created.
    EXPECT_TRUE(tightenToPrivate(path("missing")));

    EXPECT_EQ(permissionBits(path("open")), 0700);
    EXPECT_EQ(permissionBits(path("private")), 0700);
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    // One line, for the one folder that changed.
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.lines().first(),
              QStringLiteral("The folder %1 was open to other users (mode 755); it is now private (mode 700).")
                  .arg(path("open")));
}

} // namespace
