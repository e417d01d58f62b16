// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <functional>
#include <optional>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "BackupFolderUpdate.h"
#include "BackupGenerator.h"
#include "BackupManifest.h"
#include "FileBytes.h"
#include "FolderSnapshot.h"
#include "MbdbFile.h"
#include "MbdbJournal.h"
#include "PrivateFiles.h"
#include "StoredFileState.h"
#include "ThreadedSuite.h"

namespace
{

MbdbRecord record(const QString &domain, const QString &path)
{
    MbdbRecord r;
    r.domain.setData(domain.toUtf8());
    r.path.setData(path.toUtf8());
    r.mode = 0x81A4;
    return r;
}

// Runs a function before each change an update makes in its folder, for
// the life of the object.
class StepHook
{
public:
    explicit StepHook(std::function<void()> onStep)
    {
        s_onStep = std::move(onStep);
        MbdbJournal::setStepHook(&StepHook::call);
    }
    ~StepHook()
    {
        MbdbJournal::setStepHook(nullptr);
        s_onStep = nullptr;
    }
    StepHook(const StepHook &) = delete;
    StepHook &operator=(const StepHook &) = delete;

private:
    static void call() { s_onStep(); }
    static inline std::function<void()> s_onStep;
};

class BackupFolderUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = QDir(dir.filePath(QStringLiteral("backup")));
        ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
        writeWholeFile(folder.filePath(QStringLiteral("a")), "old a");
        writeWholeFile(folder.filePath(QStringLiteral("other")), "untouched");
        writeWholeFile(folder.filePath(QStringLiteral("Manifest.mbdb")), "old catalogue");
        writeWholeFile(dir.filePath(QStringLiteral("new-a")), "new a");
        writeWholeFile(dir.filePath(QStringLiteral("new-b")), "new b");
    }

    // Stages a replacement of "a", a new "b" and a new catalogue, in that
    // order; returns the staged paths.
    QStringList stageAll(BackupFolderUpdate &update)
    {
        QStringList staged;
        staged << update.stageCopy(dir.filePath(QStringLiteral("new-a")), QStringLiteral("a"));
        staged << update.stageCopy(dir.filePath(QStringLiteral("new-b")), QStringLiteral("b"));
        QList<MbdbRecord> records = {record(QStringLiteral("HomeDomain"), QStringLiteral("x"))};
        staged << update.stageCatalogue(records, QStringLiteral("Manifest.mbdb"));
        return staged;
    }

    QTemporaryDir dir;
    QDir folder;
};

LARKSPAN_THREADED_SUITE(BackupFolderUpdateTest);

TEST_F(BackupFolderUpdateTest, CommitPlacesEverythingAndKeepsWhatItReplaced)
{
    {
        BackupFolderUpdate update(folder);
        stageAll(update);
        update.commit(1000);
        EXPECT_EQ(update.keptPaths(),
                  QStringList({folder.filePath(QStringLiteral("a-1000")),
                               folder.filePath(QStringLiteral("Manifest.mbdb-1000"))}));
    }
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("a"))), "new a");
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("b"))), "new b");
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("a-1000"))), "old a");
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("Manifest.mbdb-1000"))), "old catalogue");
    EXPECT_EQ(readMbdb(folder.filePath(QStringLiteral("Manifest.mbdb"))).size(), 1);
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"Manifest.mbdb", "Manifest.mbdb-1000", "a", "a-1000", "b", "other"}));
}

TEST_F(BackupFolderUpdateTest, NewContentsAreNoMoreOpenThanWhatTheyReplaceOrTheirFolder)
{
    // A backup of the user's alone, whose sms.db the user made readable to
    // the group: each keeps what it had.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7700)));
    ASSERT_TRUE(QFile::setPermissions(folder.filePath(QStringLiteral("a")), QFileDevice::Permissions(0x6640)));
    ASSERT_TRUE(
        QFile::setPermissions(folder.filePath(QStringLiteral("Manifest.mbdb")), QFileDevice::Permissions(0x6600)));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("new-b")), QFileDevice::Permissions(0x6644)));
    {
        BackupFolderUpdate update(folder);
        stageAll(update);
        update.commit(1000);
    }
    EXPECT_EQ(permissionBits(folder.filePath(QStringLiteral("a"))), 0640);
    EXPECT_EQ(permissionBits(folder.filePath(QStringLiteral("Manifest.mbdb"))), 0600);
    EXPECT_EQ(permissionBits(folder.filePath(QStringLiteral("b"))), 0600) << "new in a private folder";
    // The kept copies are the files they were.
    EXPECT_EQ(permissionBits(folder.filePath(QStringLiteral("a-1000"))), 0640);

    // A folder others may read gets new files as the copy came.
    const QDir open(dir.filePath(QStringLiteral("open")));
    ASSERT_TRUE(open.mkpath(QStringLiteral(".")));
    ASSERT_TRUE(QFile::setPermissions(open.path(), QFileDevice::Permissions(0x7755)));
    {
        BackupFolderUpdate update(open);
        update.stageCopy(dir.filePath(QStringLiteral("new-b")), QStringLiteral("b"));
        update.commit(1000);
    }
    EXPECT_EQ(permissionBits(open.filePath(QStringLiteral("b"))), 0644);
}

TEST_F(BackupFolderUpdateTest, AKeptNameInUseMovesOnToTheNextSecond)
{
    writeWholeFile(folder.filePath(QStringLiteral("a-1000")), "kept by an earlier run");
    {
        BackupFolderUpdate update(folder);
        update.stageCopy(dir.filePath(QStringLiteral("new-a")), QStringLiteral("a"));
        update.commit(1000);
    }
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("a-1000"))), "kept by an earlier run");
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("a-1001"))), "old a");
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("a"))), "new a");
}

TEST_F(BackupFolderUpdateTest, WithoutCommitTheFolderStaysAsItWas)
{
    const auto before = folderSnapshot(folder.absolutePath());
    {
        BackupFolderUpdate update(folder);
        stageAll(update);
    }
    const auto after = folderSnapshot(folder.absolutePath());
    EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
}

// A step of the commit that cannot be made puts back what the steps before
// it did: the staged file of one entry vanishes once the commit has begun
// renaming, after the entries before it are in place. The commit finds the
// folder changed under it before that step, and says so.
TEST_F(BackupFolderUpdateTest, AFailedRenamePutsEverythingBack)
{
    const char *targets[] = {"a", "b", "Manifest.mbdb"};
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(targets[failing]);
        const auto before = folderSnapshot(folder.absolutePath());
        QString error;
        {
            BackupFolderUpdate update(folder);
            const QStringList staged = stageAll(update);
            // Before the rename of the failing entry: the journal says the
            // commit runs, and the entry before it is in place.
            const QString journal = folder.filePath(QStringLiteral("Manifest.mbdb.larkspan-journal"));
            const QString previous = failing > 0 ? staged.at(failing - 1) : QString();
            const QString &doomed = staged.at(failing);
            StepHook hook([&] {
                QFile f(journal);
                const bool committing = f.open(QIODevice::ReadOnly) && f.readAll().contains("\ncommit\n");
                if (committing && (previous.isEmpty() || !QFile::exists(previous)) && QFile::exists(doomed))
                    QFile::remove(doomed);
            });
            try {
                update.commit(1000);
            } catch (const std::runtime_error &e) {
                error = QString::fromUtf8(e.what());
            }
        }
        EXPECT_EQ(error.toStdString(),
                  QStringLiteral("The backup in %1 was changed by another program while it was "
                                 "being updated. Nothing of the update was left in it.")
                      .arg(folder.absolutePath())
                      .toStdString());
        const auto after = folderSnapshot(folder.absolutePath());
        EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
    }
}

TEST_F(BackupFolderUpdateTest, AFileThatCannotBeKeptStopsTheCommitBeforeAnyChange)
{
    // A folder where the new "b" should go can be neither kept nor replaced.
    ASSERT_TRUE(folder.mkpath(QStringLiteral("b/inner")));
    const auto before = folderSnapshot(folder.absolutePath());
    QString error;
    {
        BackupFolderUpdate update(folder);
        stageAll(update);
        try {
            update.commit(1000);
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
        }
    }
    EXPECT_EQ(error, QStringLiteral("can not overwrite %1.").arg(folder.absoluteFilePath(QStringLiteral("b"))));
    const auto after = folderSnapshot(folder.absolutePath());
    EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
}

// A backup may come with links under the names the update stages to: each
// is replaced, never written through.
TEST_F(BackupFolderUpdateTest, ALinkAtAStagedNameIsNotWrittenThrough)
{
    const QString secret = dir.filePath(QStringLiteral("secret"));
    writeWholeFile(secret, "secret");
    for (const char *name : {"a", "Manifest.mbdb"}) {
        ASSERT_TRUE(QFile::link(secret, folder.filePath(QLatin1String(name)) + QStringLiteral(".larkspan-part")));
    }
    {
        BackupFolderUpdate update(folder);
        stageAll(update);
        update.commit(1000);
    }
    EXPECT_EQ(readWholeFile(secret), "secret");
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("a"))), "new a");
    EXPECT_EQ(readMbdb(folder.filePath(QStringLiteral("Manifest.mbdb"))).size(), 1);
}

// The update's part files are its own, made new under names of its run:
// files another copy of the program staged (or another program left) under
// the names part files once had are never removed, written or renamed.
TEST_F(BackupFolderUpdateTest, FilesUnderOtherRunsPartNamesAreLeftAlone)
{
    const QStringList others = {QStringLiteral("a.larkspan-part"), QStringLiteral("Manifest.mbdb.larkspan-part"),
                                QStringLiteral("b.larkspan-part-0123456789abcdef")};
    for (const QString &name : others)
        writeWholeFile(folder.filePath(name), "another copy's " + name.toUtf8());
    {
        BackupFolderUpdate update(folder);
        const QStringList staged = stageAll(update);
        for (const QString &path : staged)
            EXPECT_FALSE(others.contains(QFileInfo(path).fileName())) << path.toStdString();
        update.commit(1000);
    }
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("a"))), "new a");
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("b"))), "new b");
    for (const QString &name : others)
        EXPECT_EQ(readWholeFile(folder.filePath(name)), "another copy's " + name.toUtf8()) << name.toStdString();
}

TEST_F(BackupFolderUpdateTest, StagingRefusesNamesOutsideTheFolderAndMissingSources)
{
    struct Case
    {
        const char *source;
        QString name;
    };
    const Case cases[] = {{"new-a", "../escape"}, {"new-a", "sub/file"},
                          {"new-a", ".."},        {"new-a", "."},
                          {"new-a", ""},          {"new-a", QStringLiteral("nul") + QChar(0) + QStringLiteral("name")},
                          {"missing", "c"}};
    const auto before = folderSnapshot(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.name.toStdString());
        BackupFolderUpdate update(folder);
        EXPECT_THROW(update.stageCopy(dir.filePath(QLatin1String(c.source)), c.name), std::runtime_error);
    }
    const auto after = folderSnapshot(dir.path());
    EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
}

TEST_F(BackupFolderUpdateTest, ARemovedFileGoesAndIsKeptAndAMissingOneIsNothingToDo)
{
    writeWholeFile(folder.filePath(QStringLiteral("side")), "a log");
    {
        BackupFolderUpdate update(folder);
        update.stageRemoval(QStringLiteral("side"));
        update.stageRemoval(QStringLiteral("never-there"));
        update.stageCopy(dir.filePath(QStringLiteral("new-a")), QStringLiteral("a"));
        update.commit(1000);
        EXPECT_EQ(
            update.keptPaths(),
            QStringList({folder.filePath(QStringLiteral("side-1000")), folder.filePath(QStringLiteral("a-1000"))}));
    }
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"Manifest.mbdb", "a", "a-1000", "other", "side-1000"}));
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("side-1000"))), "a log");
}

// The files an update was made from are checked before anything changes:
// written by another program since, the update changes nothing.
TEST_F(BackupFolderUpdateTest, AFileWrittenSinceItWasReadStopsTheCommitBeforeAnyChange)
{
    struct Case
    {
        const char *name;
        std::function<void(const QDir &)> change;
    };
    const Case cases[] = {
        {"other contents of the same size and time",
         [](const QDir &f) {
             const QString path = f.filePath(QStringLiteral("other"));
             const QDateTime time = QFileInfo(path).lastModified();
             writeWholeFile(path, "UNTOUCHED");
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
         }},
        {"a new file where there was none",
         [](const QDir &f) { writeWholeFile(f.filePath(QStringLiteral("absent")), "new"); }},
        {"the catalogue written again",
         [](const QDir &f) {
             QThread::msleep(5);
             writeWholeFile(f.filePath(QStringLiteral("Manifest.mbdb")), "old catalogue");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        BackupFolderUpdate update(folder);
        update.expect(QStringLiteral("other"), readStoredFile(folder.filePath(QStringLiteral("other"))));
        update.expect(QStringLiteral("absent"), readStoredFile(folder.filePath(QStringLiteral("absent"))));
        update.expect(QStringLiteral("Manifest.mbdb"),
                      readStoredFile(folder.filePath(QStringLiteral("Manifest.mbdb"))));
        stageAll(update);
        c.change(folder);
        const auto before = folderSnapshot(folder.absolutePath());
        QString error;
        try {
            update.commit(1000);
        } catch (const BackupFolderUpdate::Changed &e) {
            error = QString::fromUtf8(e.what());
        }
        EXPECT_TRUE(error.contains(QStringLiteral("was changed by another program"))) << error.toStdString();
        const auto after = folderSnapshot(folder.absolutePath());
        EXPECT_TRUE(after == before) << snapshotDifference(before, after).toStdString();
        QFile::remove(folder.filePath(QStringLiteral("absent")));
    }
}

// Reading a backup (or beginning a change of it) while another copy of the
// program stands in the middle of its update: the update is not cut short
// but under way, and what it has staged is left alone; it then ends as it
// would have.
TEST_F(BackupFolderUpdateTest, AnUpdateAnotherCopyIsMakingIsLeftAlone)
{
    const QString name = mbdbFileId(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"));
    int go[2];
    int ready[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Each side holds only its own ends, so that either reads the end of
        // the pipe once the other has gone without a word.
        ::close(ready[0]);
        ::close(go[1]);
        int code = 1;
        try {
            BackupFolderUpdate update(folder);
            update.stageCopy(dir.filePath(QStringLiteral("new-a")), QStringLiteral("a"));
            QList<MbdbRecord> records = {record(QStringLiteral("HomeDomain"), QStringLiteral("x"))};
            update.stageCatalogue(records, QStringLiteral("Manifest.mbdb"));
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1)
                ::_exit(3);
            update.commit(1000);
            code = 0;
        } catch (...) {
            code = 2;
        }
        ::_exit(code);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto during = folderSnapshot(folder.absolutePath());
    const QStringList names = during.keys();
    EXPECT_TRUE(std::any_of(names.cbegin(), names.cend(), [](const QString &n) {
        return n.startsWith(QLatin1String("a.larkspan-part-"));
    })) << names.join(QLatin1Char(' ')).toStdString();
    MbdbJournal::recover(folder);
    BackupManifest manifest(folder.absolutePath());
    try {
        manifest.loadFiles();
    } catch (const std::exception &) {
        // The staged catalogue is no catalogue of the test's: only the
        // folder matters here.
    }
    {
        BackupFolderUpdate mine(folder);
        EXPECT_THROW(mine.stageCopy(dir.filePath(QStringLiteral("new-b")), QStringLiteral("b")), std::runtime_error);
    }
    const auto after = folderSnapshot(folder.absolutePath());
    EXPECT_TRUE(after == during) << snapshotDifference(during, after).toStdString();
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readWholeFile(folder.filePath(QStringLiteral("a"))), "new a");
    Q_UNUSED(name);
}

// A merge's update of a backup killed at each of its steps in turn, its
// process gone at once as with kill -9: the next reading of the backup (or
// the next update of it) finds its catalogue and its sms.db of one update,
// the old pair or the new one, and nothing else of the update left behind.
class BackupFolderUpdateCrashTest : public ::testing::Test
{
protected:
    // A backup with its sms.db, as the phone's backup tool writes it.
    QString makeBackup(const QString &name)
    {
        const QString folder = dir.filePath(name);
        BackupGenerator::write(folder,
                               {BackupGenerator::folder(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS")),
                                BackupGenerator::file(QStringLiteral("HomeDomain"), kSmsPath, "old sms.db"),
                                BackupGenerator::file(QStringLiteral("HomeDomain"), kLogPath, "old sms.db's log")});
        return folder;
    }

    // What the merge does with the backup: the old sms.db's log to go, the
    // new sms.db and an attachment staged, the catalogue brought up to date
    // and staged last, then all put in place.
    void update(const QString &folder)
    {
        BackupFolderUpdate u{QDir(folder)};
        QHash<QString, MbdbRecord> records = readMbdb(QDir(folder).filePath(QStringLiteral("Manifest.mbdb")));
        u.stageRemoval(mbdbFileId(QStringLiteral("HomeDomain"), kLogPath));
        records.remove(mbdbFileId(QStringLiteral("HomeDomain"), kLogPath));
        u.stageCopy(newSms(), mbdbFileId(QStringLiteral("HomeDomain"), kSmsPath));
        u.stageCopy(newAttachment(), mbdbFileId(QStringLiteral("MediaDomain"), kAttachmentPath));
        putMbdbRecord(records, newSms(), QStringLiteral("HomeDomain"), kSmsPath);
        putMbdbRecord(records, newAttachment(), QStringLiteral("MediaDomain"), kAttachmentPath);
        QList<MbdbRecord> list = records.values();
        u.stageCatalogue(list, QStringLiteral("Manifest.mbdb"));
        u.commit(1000);
    }

    // Runs the update in a child process killed before its step number
    // step; true when it was killed, false when it ran to its end first.
    bool updateKilledAt(const QString &folder, int step)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            s_killAt = step;
            MbdbJournal::setStepHook([] {
                if (--s_killAt == 0)
                    ::raise(SIGKILL);
            });
            try {
                update(folder);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return false;
    }

    QString newSms() const { return dir.filePath(QStringLiteral("new-sms.db")); }
    QString newAttachment() const { return dir.filePath(QStringLiteral("IMG_0001.JPG")); }

    void SetUp() override
    {
        writeWholeFile(newSms(), "new sms.db, merged");
        writeWholeFile(newAttachment(), "picture");
    }

    static inline const QString kSmsPath = QStringLiteral("Library/SMS/sms.db");
    static inline const QString kLogPath = QStringLiteral("Library/SMS/sms.db-wal");
    static inline const QString kAttachmentPath = QStringLiteral("Library/SMS/Attachments/0a/IMG_0001.JPG");
    static inline int s_killAt = 0;
    QTemporaryDir dir;
};

TEST_F(BackupFolderUpdateCrashTest, TheNextReadingOrChangeFindsTheOldPairOrTheNew)
{
    const QString reference = makeBackup(QStringLiteral("reference"));
    const auto oldState = folderSnapshot(reference);
    update(reference);
    const auto newState = folderSnapshot(reference);
    ASSERT_NE(oldState, newState);

    enum class Next {
        Reading,
        Change
    };
    for (Next next : {Next::Reading, Next::Change}) {
        int killed = 0;
        int olds = 0;
        int news = 0;
        for (int step = 1; step < 200; ++step) {
            SCOPED_TRACE(QStringLiteral("%1 after a kill at step %2")
                             .arg(next == Next::Reading ? QStringLiteral("reading") : QStringLiteral("change"))
                             .arg(step)
                             .toStdString());
            const QString folder = makeBackup(QStringLiteral("backup-%1-%2").arg(int(next)).arg(step));
            const bool wasKilled = updateKilledAt(folder, step);
            if (next == Next::Reading) {
                BackupManifest manifest(folder);
                EXPECT_NO_THROW(manifest.loadFiles());
            } else {
                BackupFolderUpdate change{QDir(folder)};
                EXPECT_NO_THROW(change.stageCopy(newSms(), QStringLiteral("scratch")));
            }
            const auto after = folderSnapshot(folder);
            if (after == oldState) {
                ++olds;
            } else {
                EXPECT_EQ(after, newState) << snapshotDifference(newState, after).toStdString();
                ++news;
            }
            if (!wasKilled)
                break;
            ++killed;
        }
        EXPECT_GT(killed, 10);
        EXPECT_GT(olds, 0);
        EXPECT_GT(news, 1);
    }
}

} // namespace
