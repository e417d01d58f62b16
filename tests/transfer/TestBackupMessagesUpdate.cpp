// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "BackupGenerator.h"
#include "BackupMessagesUpdate.h"
#include "BackupReadBack.h"
#include "BackupSmsDb.h"
#include "EnglishTexts.h"
#include "Errors.h"
#include "FileBytes.h"
#include "FolderSnapshot.h"
#include "MbdbFile.h"
#include "MergeBackupFixture.h"
#include "MergeRun.h"
#include "MsgSetBuilder.h"
#include "PhoneSmsDbFiles.h"
#include "TestClock.h"
#include "ThreadedSuite.h"

namespace
{

const QString kHome = QStringLiteral("HomeDomain");
const QString kPicture = QStringLiteral("Library/SMS/Attachments/0a/picture.jpg");

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

QString sideId(const char *suffix)
{
    return BackupReadBack::smsDbFileId(QLatin1String(suffix));
}

QString changedText(const MergeBackupFixture &fx)
{
    return QStringLiteral("The backup in %1 was changed by another program while the messages were being merged "
                          "into it. Nothing was written into the backup: load it again and repeat the merge.")
        .arg(fx.backupDir().absolutePath());
}

// The update alone, on the backup of a phone in log mode (its sms.db with
// the log and the log's index, stored and listed), read as the merge reads
// it; the "merged" sms.db stands for what the merge made of it, and one
// chosen message brings a picture.
class BackupMessagesUpdateTest : public ::testing::Test
{
protected:
    // A new backup folder, and a new merge of one message into it.
    void makeBackup()
    {
        const QString root = dir.filePath(QStringLiteral("phone%1").arg(++made));
        fx = std::make_unique<MergeBackupFixture>(root, MergeBackupFixture::OwnSmsDb());
        PhoneSmsDbFiles::writeWithLog(fx->cachedSmsDb(), IOS9SmsDbFixture::IOS9, QStringLiteral("B"), 50, 30);
        QList<BackupGenerator::File> sides;
        for (const char *suffix : {"-wal", "-shm"})
            sides << BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db") + QLatin1String(suffix),
                                           readWholeFile(fx->cachedSmsDb() + QLatin1String(suffix)));
        fx->writeBackup({}, sides);
        merged = root + QStringLiteral("/merged.db");
        writeWholeFile(merged, "the merged sms.db");
        readCopy = root + QStringLiteral("/read.db");
        const QString local = root + QStringLiteral("/picture.jpg");
        writeWholeFile(local, "a picture");
        chosen = std::make_unique<ChosenMessages>();
        _MsgMessage *m = chosen->add(101, 2000, QStringLiteral("C1"));
        MsgSetBuilder(chosen->b.set()).attachment(m, 7, QStringLiteral("~/") + kPicture)->_local_path = local;
        withAttachments = {m};
    }

    // Reads the catalogue and the sms.db as the merge does before it merges.
    void readBackup()
    {
        update = std::make_unique<BackupMessagesUpdate>(fx->backupDir());
        update->readCatalogue();
        read = std::make_unique<BackupSmsDb>(fx->backupDir(), update->records());
        read->read(readCopy, {});
    }

    StoredFileStates write(const std::function<bool()> &stop = {})
    {
        return update->write(*read, readCopy, merged, withAttachments, stop);
    }

    QTemporaryDir dir;
    EnglishTexts english;
    TestClock clock{kMergeNow};
    std::unique_ptr<MergeBackupFixture> fx;
    QString merged;
    QString readCopy;
    std::unique_ptr<ChosenMessages> chosen;
    QList<const _MsgMessage *> withAttachments;
    int made = 0;
    std::unique_ptr<BackupMessagesUpdate> update;
    std::unique_ptr<BackupSmsDb> read;
};

// The digest of the merged copy is taken on a thread of its own.
LARKSPAN_THREADED_SUITE(BackupMessagesUpdateTest);

TEST_F(BackupMessagesUpdateTest, ABackupItCannotUpdateIsRefusedAsItsCatalogueIsRead)
{
    struct Case
    {
        const char *name;
        std::function<QString(MergeBackupFixture &)> spoil; // returns the sentence expected
    };
    const Case cases[] = {
        {"no catalogue",
         [](MergeBackupFixture &f) {
             QFile::remove(f.catalogue());
             return QStringLiteral("can not find %1.").arg(f.catalogue());
         }},
        {"described as encrypted",
         [this](MergeBackupFixture &f) {
             BackupGenerator::Options encrypted;
             encrypted.encrypted = true;
             encrypted.iterations = 10;
             const QString scratch = dir.filePath(QStringLiteral("encrypted"));
             BackupGenerator::write(scratch, {}, encrypted);
             const QString plist = f.backupDir().absoluteFilePath(QStringLiteral("Manifest.plist"));
             QFile::remove(plist);
             QFile::copy(scratch + QStringLiteral("/Manifest.plist"), plist);
             return QStringLiteral(
                 "Failed to export SMS to iTunes backup because your current iTunes backup is encrypted.");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeBackup();
        const QString expected = c.spoil(*fx);
        const auto before = folderSnapshot(fx->backupDir().absolutePath());
        BackupMessagesUpdate refused(fx->backupDir());
        try {
            refused.readCatalogue();
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), expected);
        }
        const auto after = folderSnapshot(fx->backupDir().absolutePath());
        EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
    }
}

// The merged sms.db and the picture are placed and catalogued, the old
// sms.db and its side files kept beside and gone from the catalogue; what
// was written is told back as it stands.
TEST_F(BackupMessagesUpdateTest, PlacesTheMergedFileItsAttachmentsAndTheCatalogueDescribingThem)
{
    makeBackup();
    readBackup();
    const QByteArray oldSms = readWholeFile(fx->storedSmsDb());
    const QByteArray oldLog = readWholeFile(fx->backupDir().absoluteFilePath(sideId("-wal")));
    const StoredFileStates written = write();

    const QDir backup = fx->backupDir();
    EXPECT_EQ(readWholeFile(fx->storedSmsDb()), QByteArray("the merged sms.db"));
    const QString pictureId = BackupGenerator::storedName(QStringLiteral("MediaDomain"), kPicture);
    EXPECT_EQ(readWholeFile(backup.absoluteFilePath(pictureId)), QByteArray("a picture"));
    const QHash<QString, MbdbRecord> records = readMbdb(fx->catalogue());
    const MbdbRecord sms = records.value(MergeBackupFixture::smsDbFileId());
    EXPECT_EQ(sms.dataHash.data, sha1("the merged sms.db"));
    EXPECT_EQ(sms.size, quint64(qstrlen("the merged sms.db")));
    EXPECT_EQ(records.value(pictureId).dataHash.data, sha1("a picture"));
    EXPECT_FALSE(records.contains(sideId("-wal")));
    EXPECT_FALSE(records.contains(sideId("-shm")));
    EXPECT_EQ(BackupReadBack::standingSideFiles(backup.absolutePath()), QStringList());
    const QString kept = QLatin1Char('-') + mergeStamp();
    EXPECT_EQ(readWholeFile(fx->storedSmsDb() + kept), oldSms);
    EXPECT_EQ(readWholeFile(backup.absoluteFilePath(sideId("-wal") + kept)), oldLog);
    EXPECT_TRUE(backup.entryList({QStringLiteral("*.larkspan-*")}, QDir::Files | QDir::Hidden).isEmpty());

    ASSERT_EQ(written.size(), 4);
    EXPECT_EQ(written.at(0).first, QStringLiteral("Manifest.mbdb"));
    EXPECT_EQ(written.at(0).second.sha1, sha1(readWholeFile(fx->catalogue())));
    EXPECT_EQ(written.at(1).first, MergeBackupFixture::smsDbFileId());
    EXPECT_EQ(written.at(1).second.sha1, sha1("the merged sms.db"));
    EXPECT_EQ(written.at(2).first, sideId("-wal"));
    EXPECT_EQ(written.at(3).first, sideId("-shm"));
    EXPECT_EQ(changedStoredFiles(backup, written), QStringList());
}

// Another program's change after the read, to any file the merge was made
// from: nothing is written, and the folder is as that program left it.
TEST_F(BackupMessagesUpdateTest, AFileWrittenSinceTheReadLeavesTheFolderAsTheWriterLeftIt)
{
    const struct
    {
        const char *name;
        QString file;
    } cases[] = {
        {"the catalogue", QStringLiteral("Manifest.mbdb")},
        {"the sms.db", MergeBackupFixture::smsDbFileId()},
        {"the log", sideId("-wal")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        makeBackup();
        readBackup();
        const QString path = fx->backupDir().absoluteFilePath(c.file);
        writeWholeFile(path, readWholeFile(path) + "written since");
        const auto before = folderSnapshot(fx->backupDir().absolutePath());
        try {
            write();
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), changedText(*fx));
        }
        const auto after = folderSnapshot(fx->backupDir().absolutePath());
        EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
    }
}

// Cancel is heard while the files are staged and once more before the
// folder changes: at any of those points the folder stays as it was.
TEST_F(BackupMessagesUpdateTest, ACancelBeforeTheCommitLeavesTheFolderAsItWas)
{
    int points = 0;
    for (int point = 1;; ++point) {
        SCOPED_TRACE(point);
        makeBackup();
        readBackup();
        const auto before = folderSnapshot(fx->backupDir().absolutePath());
        int asked = 0;
        try {
            write([&] { return ++asked >= point; });
        } catch (int e) {
            EXPECT_EQ(e, kWorkerCancelled);
            const auto after = folderSnapshot(fx->backupDir().absolutePath());
            EXPECT_EQ(before, after) << snapshotDifference(before, after).toStdString();
            ++points;
            continue;
        }
        EXPECT_EQ(readWholeFile(fx->storedSmsDb()), QByteArray("the merged sms.db"));
        break;
    }
    EXPECT_GE(points, 1);
}

} // namespace
