// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileBytes.h"
#include "PrivateFiles.h"
#include "WholeFileCopy.h"

namespace
{

// Bytes that differ from one position to the next, so a chunk written twice
// or skipped shows.
QByteArray pattern(qsizetype size)
{
    // Uninitialized skips zero-filling, which costs nothing because the loop below writes every
    // byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// Each size is copied into its own target, and the copy is compared byte for byte with what was
// written.
TEST(WholeFileCopyTest, CopiesEveryByteOfFilesOfAnySize)
{
    QTemporaryDir dir;
    // Empty, one byte, around the 64 KiB buffer, and several mebibytes.
    const qsizetype sizes[] = {0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 17};
    for (const qsizetype size : sizes) {
        SCOPED_TRACE(size);
        // Every size gets its own pair of names, because copyWholeFile refuses an existing target,
        // so reusing one name would fail from the second round on.
        const QString from = dir.filePath(QStringLiteral("from-%1").arg(size));
        const QString to = dir.filePath(QStringLiteral("to-%1").arg(size));
        const QByteArray bytes = pattern(size);
        writeWholeFile(from, bytes);
        // ASSERT ends the test here, so a failed copy is not followed by a read of a file that was
        // never made.
        ASSERT_TRUE(copyWholeFile(from, to));
        EXPECT_EQ(readWholeFile(to), bytes);
        // The source is read back too: the copy must leave it neither truncated nor changed.
        EXPECT_EQ(readWholeFile(from), bytes);
    }
}

TEST(WholeFileCopyTest, TheCopyHasTheModeOfItsSource)
{
    // A private file stays private in its copy, whatever the umask allows.
    QTemporaryDir dir;
    // The modes are octal: owner only, group-readable and world-readable.
    for (const int mode : {0600, 0640, 0644}) {
        SCOPED_TRACE(mode);
        const QString from = dir.filePath(QStringLiteral("from-%1").arg(mode));
        const QString to = dir.filePath(QStringLiteral("to-%1").arg(mode));
        writeWholeFile(from, "bytes");
        // The mode is set after the write, because writeWholeFile creates the file under the
        // process umask.
        ASSERT_EQ(::chmod(QFile::encodeName(from).constData(), mode_t(mode)), 0);
        // This confirms the chmod took effect, so a mismatch below can only come from the copy.
        ASSERT_EQ(permissionBits(from), mode);
        ASSERT_TRUE(copyWholeFile(from, to));
        EXPECT_EQ(permissionBits(to), mode);
    }
}

// A failed copy returns false and must leave the file system as it found it.
TEST(WholeFileCopyTest, RefusesAnExistingTargetAndAMissingSource)
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("from"));
    const QString to = dir.filePath(QStringLiteral("to"));
    writeWholeFile(from, "new bytes");
    writeWholeFile(to, "kept");

    EXPECT_FALSE(copyWholeFile(from, to));
    // The existing target keeps its bytes: the refusal comes before anything is truncated or
    // written.
    EXPECT_EQ(readWholeFile(to), QByteArray("kept"));

    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    EXPECT_FALSE(copyWholeFile(dir.filePath(QStringLiteral("missing")), fresh));
    // With no source, no empty target is left behind.
    EXPECT_FALSE(QFile::exists(fresh));

    // The target's parent folder does not exist, so the copy cannot create it.
    EXPECT_FALSE(copyWholeFile(from, dir.filePath(QStringLiteral("no-folder/to"))));
}

// copyBytes works from each descriptor's current offset instead of from the start of either file.
TEST(WholeFileCopyTest, CopyBytesStartsWhereEachFileStandsAndReadsPipesToo)
{
    QTemporaryDir dir;
    const QByteArray bytes = pattern(200000);
    const QString from = dir.filePath(QStringLiteral("from"));
    writeWholeFile(from, bytes);

    // From a regular file, read and written from where each stands.
    {
        const QString to = dir.filePath(QStringLiteral("tail"));
        writeWholeFile(to, "head:");
        const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        // The source is moved 1000 bytes in, so only bytes.mid(1000), 199000 bytes, should be
        // copied.
        ASSERT_EQ(::lseek(in, 1000, SEEK_SET), 1000);
        // The target is placed after its 5 bytes of "head:", so the copy appends rather than
        // overwrites, giving 5 + 199000 bytes.
        ASSERT_EQ(::lseek(out, 0, SEEK_END), 5);
        EXPECT_TRUE(copyBytes(in, out));
        ::close(in);
        ::close(out);
        EXPECT_EQ(readWholeFile(to), QByteArray("head:") + bytes.mid(1000));
    }

    // From a pipe, which the kernel cannot copy in place: the buffered road.
    {
        const QString to = dir.filePath(QStringLiteral("piped"));
        int fds[2];
        // fds[0] is the read end and fds[1] the write end.
        ASSERT_EQ(::pipe(fds), 0);
        const QByteArray small = bytes.left(4096);
        // The write end is closed right after, so copyBytes reads the 4096 bytes and then end of
        // file, which ends its loop.
        ASSERT_EQ(::write(fds[1], small.constData(), size_t(small.size())), small.size());
        ::close(fds[1]);
        // O_EXCL makes the open fail if the name already exists, so the file holds only what
        // copyBytes writes.
        const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(out, 0);
        EXPECT_TRUE(copyBytes(fds[0], out));
        ::close(fds[0]);
        ::close(out);
        EXPECT_EQ(readWholeFile(to), small);
    }

    // Into a descriptor open only for reading: a write error, reported.
    {
        const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
        // The same file is opened read-only as the output, so the first write fails and copyBytes
        // must return false.
        const int out = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        EXPECT_FALSE(copyBytes(in, out));
        ::close(in);
        ::close(out);
        // The failed copy must not have changed the file that served as both ends.
        EXPECT_EQ(readWholeFile(from), bytes);
    }
}

} // namespace
