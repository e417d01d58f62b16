// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AttachmentThumbnail.h"

namespace
{

// Fixture that gives each test its own temporary folder for source images. The thumbnails
// themselves are expected in the system temporary folder, not in this one.
class AttachmentThumbnailTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    // Writes a w×h image filled with one colour under name in the fixture folder and returns its
    // path. The format argument picks the encoder, so a file's content need not match its suffix.
    // A failed save is recorded as a test failure, but the path is still returned.
    QString writeImage(const QString &name, int w, int h, const char *format)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path, format));
        return path;
    }
};

TEST_F(AttachmentThumbnailTest, ScalesTheLongerSideTo120InTheFormatItWasReadIn)
{
    // Each case gives the source file's name, size and encoding, then the expected thumbnail size
    // and the format QImageReader detects in the thumbnail.
    struct Case
    {
        const char *name;
        int w, h;
        const char *writtenAs;
        int thumbW, thumbH;
        const char *thumbFormat;
    };
    // The longer side becomes 120 and the other scales in proportion. 300x200 gives 120x80, and
    // 90x900 gives 12x120. The 50x50 square becomes 120x120, so small images are enlarged too.
    const Case cases[] = {
        {"wide.png", 300, 200, "PNG", 120, 80, "png"},
        {"tall.jpg", 200, 300, "JPEG", 80, 120, "jpeg"},
        {"square.png", 50, 50, "PNG", 120, 120, "png"},
        // The name says nothing; the loader tries JPEG, then PNG.
        {"looks-like.jpg", 240, 60, "PNG", 120, 30, "png"},
        {"no-suffix", 90, 900, "JPEG", 12, 120, "jpeg"},
    };
    for (const Case &c : cases) {
        _MsgAttachment a;
        a._local_path = writeImage(QString::fromLatin1(c.name), c.w, c.h, c.writtenAs);
        const QString thumb = attachmentThumbnail(&a);
        // Both sides are made absolute, so the comparison does not depend on how the temporary
        // path is spelled.
        EXPECT_EQ(QFileInfo(thumb).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath()) << c.name;
        EXPECT_TRUE(thumb.endsWith(QLatin1String(".thumb"))) << c.name;
        QImageReader reader(thumb);
        // QImageReader::format reports the detected format in lower case, which is why the
        // expected names differ from the "PNG" and "JPEG" used for writing.
        EXPECT_EQ(reader.format(), QByteArray(c.thumbFormat)) << c.name;
        const QImage img = reader.read();
        EXPECT_EQ(img.size(), QSize(c.thumbW, c.thumbH)) << c.name;
    }
}

// The name depends only on the local path string, so it comes back even when the file does not
// exist. A null attachment yields an empty string instead of a path.
TEST_F(AttachmentThumbnailTest, NameIsTheMd5OfTheLocalPath)
{
    struct Case
    {
        const char *localPath;
        const char *name;
    };
    const Case cases[] = {
        {"/nonexistent/file.jpg", "84ec30999705e4aa0241e7f6ab255dbb.thumb"},
        {"", "d41d8cd98f00b204e9800998ecf8427e.thumb"},
    };
    for (const Case &c : cases) {
        _MsgAttachment a;
        a._local_path = QString::fromLatin1(c.localPath);
        const QString thumb = attachmentThumbnail(&a);
        // The expected path is the hex digest followed by .thumb, inside QDir::tempPath().
        EXPECT_EQ(thumb, QDir(QDir::tempPath()).filePath(QString::fromLatin1(c.name)));
        // Nothing could be read, so nothing was written.
        EXPECT_FALSE(QFile::exists(thumb));
    }
    EXPECT_EQ(attachmentThumbnail(nullptr), QString());
}

// A file that exists but holds no decodable image still gets a non-empty thumbnail path, yet no
// file appears there.
TEST_F(AttachmentThumbnailTest, NoImageGivesThePathButNoFile)
{
    _MsgAttachment a;
    a._local_path = dir.filePath(QStringLiteral("note.jpg"));
    QFile f(a._local_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture at all");
    f.close();
    const QString thumb = attachmentThumbnail(&a);
    EXPECT_FALSE(thumb.isEmpty());
    EXPECT_FALSE(QFile::exists(thumb));
}

TEST_F(AttachmentThumbnailTest, SecondCallReusesTheStoredThumbnail)
{
    _MsgAttachment a;
    a._local_path = writeImage(QStringLiteral("p.png"), 300, 200, "PNG");
    const QString thumb = attachmentThumbnail(&a);
    ASSERT_TRUE(QFile::exists(thumb));
    // The source is gone and the stored thumbnail replaced by a marker: a
    // second call must neither load the image nor write the file again.
    ASSERT_TRUE(QFile::remove(a._local_path));
    // With the source removed and the thumbnail overwritten by a marker, regeneration would either
    // fail to load or overwrite the marker. Only reuse of the stored file keeps the same path and
    // the marker bytes.
    QFile t(thumb);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
    t.write("marker");
    t.close();
    EXPECT_EQ(attachmentThumbnail(&a), thumb);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("marker"));
}

} // namespace
