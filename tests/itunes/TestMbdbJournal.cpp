// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FileBytes.h"
#include "FolderSnapshot.h"
#include "MbdbJournal.h"

namespace
{

QByteArray stampText(const QString &path)
{
    const MbdbJournal::Stamp s = MbdbJournal::Stamp::of(path);
    return QByteArray::number(s.size) + ' ' + QByteArray::number(s.seconds) + ' ' + QByteArray::number(s.nanoseconds);
}

const QByteArray kMissing = "-1 0 0";

class MbdbJournalTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(outside()));
        writeWholeFile(file("Manifest.mbdb"), "catalogue");
        writeWholeFile(file("a"), "a");
        writeWholeFile(file("a.larkspan-part"), "new a");
        writeWholeFile(QDir(outside()).filePath("secret"), "secret");
        writeWholeFile(QDir(outside()).filePath("secret.larkspan-part"), "secret part");
    }

    QString folder() const { return dir.filePath("backup"); }
    QString outside() const { return dir.filePath("outside"); }
    QString file(const char *name) const { return QDir(folder()).filePath(QLatin1String(name)); }
    QString journal() const { return file("Manifest.mbdb.larkspan-journal"); }

    QTemporaryDir dir;
};

} // namespace

// A journal comes with the backup folder, so whoever made the backup may
// have written it: it moves nothing but its own part files into place, and
// changes nothing outside the folder.
TEST_F(MbdbJournalTest, AJournalFromOutsideReachesNoFileOutsideItsFolder)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray(MbdbJournalTest &)> journal; // the journal's text
    };
    const Case cases[] = {
        // Files outside that look as the journal says: read as it says, it
        // would have the part renamed onto the secret.
        {"a name leading out of the folder",
         [](MbdbJournalTest &t) {
             return "larkspan backup update 1\ncommit\n../outside/secret\t../outside/secret\t"
                 + stampText(t.dir.filePath("outside/secret")) + '\t'
                 + stampText(t.dir.filePath("outside/secret.larkspan-part")) + "\nend\n";
         }},
        {"an absolute name",
         [](MbdbJournalTest &t) {
             const QByteArray secret = QFile::encodeName(t.dir.filePath("outside/secret"));
             return "larkspan backup update 1\ncommit\n" + secret + '\t' + secret + '\t'
                 + stampText(t.dir.filePath("outside/secret")) + '\t'
                 + stampText(t.dir.filePath("outside/secret.larkspan-part")) + "\nend\n";
         }},
        {"a kept name leading out of the folder",
         [](MbdbJournalTest &t) {
             return "larkspan backup update 1\nstaging\na\t../outside/secret\t"
                 + stampText(t.dir.filePath("outside/secret")) + '\t' + stampText(t.file("a.larkspan-part"))
                 + "\nend\n";
         }},
        {"a journal cut short",
         [](MbdbJournalTest &t) {
             return "larkspan backup update 1\ncommit\na\t\t" + kMissing + '\t' + stampText(t.file("a.larkspan-part"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto outsideBefore = folderSnapshot(outside());
        auto expected = folderSnapshot(folder());
        expected.remove("a.larkspan-part");
        writeWholeFile(journal(), c.journal(*this));

        MbdbJournal::recover(QDir(folder()));
        const auto after = folderSnapshot(folder());
        EXPECT_EQ(after, expected) << snapshotDifference(expected, after).toStdString();
        EXPECT_EQ(folderSnapshot(outside()), outsideBefore);
    }
}

// Only the journal itself is read: a link in its place goes, and what the
// file it points at says is not done.
TEST_F(MbdbJournalTest, AJournalThatIsALinkIsRemovedAndNotRead)
{
    writeWholeFile(file("b.larkspan-part"), "new b");
    const QString secret = QDir(outside()).filePath("secret");
    writeWholeFile(secret,
                   "larkspan backup update 1\ncommit\nb\t\t" + kMissing + '\t' + stampText(file("b.larkspan-part"))
                       + "\nend\n");
    ASSERT_TRUE(QFile::link(secret, journal()));
    const auto outsideBefore = folderSnapshot(outside());

    MbdbJournal::recover(QDir(folder()));
    EXPECT_EQ(folderSnapshot(folder()).keys(), QStringList({"Manifest.mbdb", "a"}));
    EXPECT_EQ(folderSnapshot(folder()).value("a"), "a");
    EXPECT_EQ(folderSnapshot(outside()), outsideBefore);
}

// A backup made afresh into the folder after an update was cut short: the
// files are no longer those the journal names, and none of them is
// replaced by what that update had staged.
TEST_F(MbdbJournalTest, ACommitOverAFolderChangedSinceIsDropped)
{
    writeWholeFile(journal(),
                   "larkspan backup update 1\ncommit\na\t\t" + kMissing + '\t' + stampText(file("a.larkspan-part"))
                       + "\nend\n");
    MbdbJournal::recover(QDir(folder()));
    EXPECT_EQ(folderSnapshot(folder()).keys(), QStringList({"Manifest.mbdb", "a"}));
    EXPECT_EQ(folderSnapshot(folder()).value("a"), "a");
}
