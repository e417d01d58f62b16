// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "BackupFolderUpdate.h"
#include "BackupGenerator.h"
#include "DbInspect.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "MbdbFile.h"
#include "MbdbJournal.h"
#include "MergeBackupFixture.h"
#include "MergeRun.h"
#include "MsgSetBuilder.h"
#include "SampleConversations.h"
#include "TestClock.h"
#include "ThreadedSuite.h"

namespace
{

using Chosen = ChosenMessages;
using Outcome = MergeOutcome;
using Snapshots = MergeSnapshots;

// Returns mergeStamp(), the suffix that a replaced file's kept copy carries after a '-', as in the
// sms.db and catalogue copies checked below.
QString stamp()
{
    return mergeStamp();
}

// SHA-1 of the file's whole contents, the 20-byte digest that a catalogue record holds in
// dataHash.data.
QByteArray sha1Of(const QString &path)
{
    return QCryptographicHash::hash(readWholeFile(path), QCryptographicHash::Sha1);
}

// Catalogue key of a MediaDomain path as BackupGenerator::storedName computes it; the same id is
// also the stored file's name in the backup folder.
QString mediaFileId(const QString &path)
{
    return BackupGenerator::storedName(QStringLiteral("MediaDomain"), path);
}

// Merges through the worker, as the window runs it, and reads what the
// backup's folder and catalogue hold afterwards: the merged sms.db, the
// attachment files, the kept old files, the records.
class IOS6RestoreMessagesThreadCatalogue : public ::testing::Test
{
protected:
    // Each fixture lives in its own subfolder of dir and starts with kMergeBackupRows rows in its
    // sms; callers must still call writeBackup, since the merge reads the catalogue and stored
    // sms.db from disk.
    std::unique_ptr<MergeBackupFixture> backup(const char *name)
    {
        auto fx = std::make_unique<MergeBackupFixture>(dir.filePath(QLatin1String(name)));
        fillMergeBackup(fx->sms(), kMergeBackupRows);
        return fx;
    }

    // runMerge's outcome: result 1 is success, 0 a refusal, and error holds the text shown to the
    // user.
    Outcome merge(MergeBackupFixture &fx, const QList<_MsgMessage *> &messages) { return runMerge(fx, messages); }

    // Runs sql against the stored sms.db inside the backup, not the cached one; the expected rows
    // show columns joined by '|'.
    QStringList storedRows(MergeBackupFixture &fx, const char *sql)
    {
        return queryRows(fx.storedSmsDb(), QLatin1String(sql));
    }

    // Every fixture folder is made under dir, which QTemporaryDir removes when the test object is
    // destroyed.
    QTemporaryDir dir;
    EnglishTexts english;
    TestClock clock{kMergeNow};
};

LARKSPAN_THREADED_SUITE(IOS6RestoreMessagesThreadCatalogue);

TEST_F(IOS6RestoreMessagesThreadCatalogue, TheCatalogueDescribesTheNewFilesAndTheOldOnesAreKept)
{
    SampleConversations sample(dir.filePath(QStringLiteral("files")));
    auto fx = backup("catalogue");
    fx->writeBackup();
    // The old bytes and records are taken before the merge so the kept copies and the rewritten
    // records can be compared with them.
    const QByteArray oldSmsBytes = readWholeFile(fx->storedSmsDb());
    const QByteArray oldCatalogueBytes = readWholeFile(fx->catalogue());
    const QHash<QString, MbdbRecord> before = readMbdb(fx->catalogue());

    // Enough text that the merged file outgrows the old one.
    Chosen more;
    // 300 messages of 300 'x' each add about 90,000 characters of text, so the new sms.db's size
    // must differ from the old record's, which the EXPECT_NE below relies on.
    for (int i = 0; i < 300; ++i)
        more.add(1000 + i, 6000 + i, QStringLiteral("MORE%1").arg(i))->text = QString(300, QLatin1Char('x'));
    const Outcome o = merge(*fx, sample.messages() + more.list);
    // ASSERT stops the test here on failure and prints the worker's error text.
    ASSERT_EQ(o.result, 1) << o.error.toStdString();

    const QHash<QString, MbdbRecord> after = readMbdb(fx->catalogue());
    const MbdbRecord sms = after.value(MergeBackupFixture::smsDbFileId());
    const MbdbRecord oldRecord = before.value(MergeBackupFixture::smsDbFileId());
    // The record's size equals the file now on disk and differs from the old record, so the record
    // was rewritten rather than kept.
    EXPECT_EQ(sms.size, quint64(QFileInfo(fx->storedSmsDb()).size()));
    EXPECT_NE(sms.size, oldRecord.size);
    EXPECT_EQ(sms.dataHash.data, sha1Of(fx->storedSmsDb()));
    EXPECT_EQ(sms.dataHash.length, 20);
    // Mode, inode[1] and protection class are carried over from the old record unchanged.
    EXPECT_EQ(sms.mode, oldRecord.mode);
    EXPECT_EQ(sms.inode[1], oldRecord.inode[1]);
    EXPECT_EQ(sms.protectionClass, oldRecord.protectionClass);
    EXPECT_EQ(sms.domain.toString(), QStringLiteral("HomeDomain"));

    // Attachments with a local file are stored under the media domain, with
    // their folders; the one whose file is missing is left out.
    const struct
    {
        const char *path;
        const char *content;
    } stored[] = {{"Library/SMS/Attachments/01/IMG_0001.JPG", "attachment IMG_0001.JPG"},
                  {"Library/SMS/Attachments/02/IMG_0002.JPG", "attachment IMG_0002.JPG"}};
    // For each stored attachment the record's size is the content's length (e.g. "attachment
    // IMG_0001.JPG" gives 23) and its hash is that content's SHA-1, and the file in the folder
    // holds exactly those bytes.
    for (const auto &s : stored) {
        SCOPED_TRACE(s.path);
        const QString id = mediaFileId(QLatin1String(s.path));
        ASSERT_TRUE(after.contains(id));
        const MbdbRecord r = after.value(id);
        EXPECT_EQ(r.domain.toString(), QStringLiteral("MediaDomain"));
        EXPECT_EQ(r.size, quint64(qstrlen(s.content)));
        EXPECT_EQ(r.dataHash.data, QCryptographicHash::hash(s.content, QCryptographicHash::Sha1));
        EXPECT_EQ(readWholeFile(fx->backupDir().absoluteFilePath(id)), QByteArray(s.content));
    }
    // The folder holding the attachment gets a record of its own.
    EXPECT_TRUE(after.contains(mediaFileId(QStringLiteral("Library/SMS/Attachments/01"))));
    // clip.mov has no local file, so it gets no record, though its attachment row stays in sms.db.
    EXPECT_FALSE(after.contains(mediaFileId(QStringLiteral("Library/SMS/Attachments/03/clip.mov"))));
    // Four new records: the two attachment files and their two folders.
    EXPECT_EQ(after.size(), before.size() + 4);

    // The replaced files are kept under their names with the seconds.
    EXPECT_EQ(readWholeFile(fx->storedSmsDb() + QLatin1Char('-') + stamp()), oldSmsBytes);
    EXPECT_EQ(readWholeFile(fx->catalogue() + QLatin1Char('-') + stamp()), oldCatalogueBytes);
    // No staged part matching the pattern is left behind; QDir::Hidden makes hidden names count
    // too.
    EXPECT_TRUE(fx->backupDir().entryList({QStringLiteral("*.larkspan-*")}, QDir::Files | QDir::Hidden).isEmpty());

    // The group conversation remembers the sender of its last message.
    EXPECT_EQ(storedRows(*fx, "select guid, last_addressed_handle from chat where style=43"),
              QStringList({"iMessage;+;chat000000000000000042|+15550000001"}));
    // What the merged sms.db says of them.
    EXPECT_EQ(storedRows(*fx, "select count(*) from message"), QStringList({"309"}));
    // All four attachment rows are present, ATT-3 among them, even though its file got no record.
    EXPECT_EQ(storedRows(*fx, "select guid, filename from attachment order by rowid"),
              QStringList(
                  {"ATT-B2|~/Library/SMS/Attachments/0b/b2.jpg", "ATT-1|~/Library/SMS/Attachments/01/IMG_0001.JPG",
                   "ATT-2|~/Library/SMS/Attachments/02/IMG_0002.JPG", "ATT-3|~/Library/SMS/Attachments/03/clip.mov"}));
}

// Only a filename that maps to a file inside a subfolder of Library/SMS/Attachments is stored;
// "~/" and "/var/mobile/" both map to the same media path, while "..", ".", empty segments, a
// trailing slash or a path outside that folder get nothing.
TEST_F(IOS6RestoreMessagesThreadCatalogue, AttachmentFilesGoOnlyIntoTheAttachmentsFolder)
{
    struct Case
    {
        const char *filename;
        // nullptr marks a filename that must get neither a record nor a file in the backup.
        const char *storedAs; // media path, or nullptr when left out
    };
    const Case cases[] = {
        {"~/Library/SMS/Attachments/0a/ok.jpg", "Library/SMS/Attachments/0a/ok.jpg"},
        {"/var/mobile/Library/SMS/Attachments/0b/full.jpg", "Library/SMS/Attachments/0b/full.jpg"},
        {"~/Library/SMS/Attachments/../../Preferences/evil.plist", nullptr},
        {"~/Library/SMS/Attachments/0c/./dot.jpg", nullptr},
        {"~/Library/SMS/Attachments//0d/empty.jpg", nullptr},
        {"~/Library/SMS/sms.db", nullptr},
        {"~/Library/Preferences/other.plist", nullptr},
        {"~/Documents/no-library.jpg", nullptr},
        {"~/Library/SMS/Attachments/0e/", nullptr},
    };
    auto fx = backup("attachments");
    fx->writeBackup();
    const QHash<QString, MbdbRecord> before = readMbdb(fx->catalogue());
    Chosen chosen;
    MsgSetBuilder b(chosen.b.set());
    // A single message carries every case's attachment.
    _MsgMessage *m = chosen.add(101, 2000, QStringLiteral("C1"));
    QDir files(dir.filePath(QStringLiteral("local")));
    ASSERT_TRUE(files.mkpath(QStringLiteral(".")));
    // ++id runs before use, so ids start at 101; each local file is "file<id>" holding "bytes of
    // <filename>", which lets the stored copy be traced back to its case.
    qint64 id = 100;
    for (const Case &c : cases) {
        _MsgAttachment *a = b.attachment(m, ++id, QLatin1String(c.filename));
        a->_local_path = files.absoluteFilePath(QStringLiteral("file%1").arg(id));
        QFile f(a->_local_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("bytes of ") + c.filename);
    }
    const Outcome o = merge(*fx, chosen.list);
    ASSERT_EQ(o.result, 1) << o.error.toStdString();
    const QHash<QString, MbdbRecord> after = readMbdb(fx->catalogue());
    int storedCount = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filename);
        // Cases that are left out are covered only by the record count below.
        if (!c.storedAs)
            continue;
        ++storedCount;
        const QString fileId = mediaFileId(QLatin1String(c.storedAs));
        EXPECT_TRUE(after.contains(fileId));
        EXPECT_EQ(readWholeFile(fx->backupDir().absoluteFilePath(fileId)), QByteArray("bytes of ") + c.filename);
    }
    // Two files and their folders "0a" and "0b"; every row is in the database.
    EXPECT_EQ(after.size(), before.size() + 2 * storedCount);
    // Every attachment row is written, left-out ones included: nine cases plus one row beyond
    // them.
    EXPECT_EQ(storedRows(*fx, "select count(*) from attachment"), QStringList(QString::number(1 + std::size(cases))));
}

// A link is never followed to a file it points to: neither a local file
// that is one nor one standing in the backup is sent to the phone.
TEST_F(IOS6RestoreMessagesThreadCatalogue, AttachmentFilesThatAreLinksAreNeitherSentNorCatalogued)
{
    // A file outside the backup that both passes must leave untouched.
    QDir files(dir.filePath(QStringLiteral("links")));
    ASSERT_TRUE(files.mkpath(QStringLiteral(".")));
    const QString secret = files.absoluteFilePath(QStringLiteral("secret"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's secret");
    }
    const QString path = QStringLiteral("Library/SMS/Attachments/0a/linked.jpg");
    // With inBackup false the local attachment file is a symbolic link to the secret; with true, a
    // plain local file is used and the link stands where the backup stores the attachment.
    for (bool inBackup : {false, true}) {
        SCOPED_TRACE(inBackup ? "the backup's file is a link" : "the local file is a link");
        // Each pass gets a fresh backup so one pass's link cannot affect the other.
        auto fx = backup(inBackup ? "link-in-backup" : "local-link");
        fx->writeBackup();
        const QString stored = fx->backupDir().absoluteFilePath(mediaFileId(path));
        Chosen chosen;
        MsgSetBuilder b(chosen.b.set());
        _MsgMessage *m = chosen.add(101, 2000, QStringLiteral("C1"));
        _MsgAttachment *a = b.attachment(m, 201, QStringLiteral("~/") + path);
        a->_local_path = files.absoluteFilePath(QStringLiteral("local-%1").arg(inBackup));
        if (inBackup) {
            ASSERT_TRUE(QFile::link(secret, stored));
            QFile f(a->_local_path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("picture");
        } else {
            ASSERT_TRUE(QFile::link(secret, a->_local_path));
        }
        // Snapshot taken after the link is in place, so expectUnchanged compares against the
        // folder with the link.
        const Snapshots before(*fx);

        const Outcome o = merge(*fx, chosen.list);
        if (inBackup) {
            // The backup is not as its tool writes one: the merge stops
            // before anything in it has changed.
            EXPECT_EQ(o.result, 0);
            // The refusal names the stored path that could not be overwritten.
            EXPECT_EQ(o.error, QStringLiteral("can not overwrite %1.").arg(stored));
            before.expectUnchanged(*fx);
        } else {
            ASSERT_EQ(o.result, 1) << o.error.toStdString();
            // With a local link the merge still succeeds, but the attachment gets no record and no
            // stored file.
            EXPECT_FALSE(readMbdb(fx->catalogue()).contains(mediaFileId(path)));
            EXPECT_FALSE(QFileInfo::exists(stored));
        }
        EXPECT_EQ(readWholeFile(secret), QByteArray("the user's secret"));
    }
}

// An update of the backup cut short (here by a throw at each of its steps in
// turn) is finished or undone before the merge reads the catalogue: every
// file the earlier update placed keeps its record.
TEST_F(IOS6RestoreMessagesThreadCatalogue, AnUpdateCutShortBeforeIsFinishedOrUndoneBeforeTheMergeReadsTheCatalogue)
{
    // A type of its own, so the catch below takes only the hook's throw and lets any other failure
    // through.
    struct CutShort
    {};
    // Static, so the captureless lambda can reach it.
    static int s_throwAt = 0;
    const QString earlierPath = QStringLiteral("Library/SMS/Attachments/0e/earlier.jpg");
    const QString earlierFile = dir.filePath(QStringLiteral("earlier.jpg"));
    {
        QFile f(earlierFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an earlier picture");
    }
    int cut = 0;
    // At step n the hook throws on its nth call, since the decrement reaches zero then (step 3:
    // 3→2→1→0, throwing on the third call).
    for (int step = 1; step < 100; ++step) {
        SCOPED_TRACE(step);
        // Each step uses its own backup folder, so a cut-short update from one step cannot leak
        // into the next.
        auto fx = backup(QStringLiteral("cut-%1").arg(step).toUtf8().constData());
        fx->writeBackup();
        bool wasCut = false;
        s_throwAt = step;
        MbdbJournal::setStepHook([] {
            if (--s_throwAt == 0)
                throw CutShort();
        });
        try {
            // The earlier update stages the picture's copy and a catalogue holding its new record,
            // then commits; any of these may be cut short by the hook.
            BackupFolderUpdate earlier(fx->backupDir());
            QHash<QString, MbdbRecord> records = readMbdb(fx->catalogue());
            earlier.stageCopy(earlierFile, mediaFileId(earlierPath));
            putMbdbRecord(records, earlierFile, QStringLiteral("MediaDomain"), earlierPath);
            QList<MbdbRecord> list = records.values();
            earlier.stageCatalogue(list, QStringLiteral("Manifest.mbdb"));
            earlier.commit(1000);
        } catch (const CutShort &) {
            wasCut = true;
        }
        // Cleared before the merge so the merge's own steps never throw.
        MbdbJournal::setStepHook(nullptr);

        Chosen chosen;
        chosen.add(101, 2000, QStringLiteral("C1"));
        const Outcome o = merge(*fx, chosen.list);
        ASSERT_EQ(o.result, 1) << o.error.toStdString();
        const QHash<QString, MbdbRecord> after = readMbdb(fx->catalogue());
        // Whether the earlier update was finished or undone, the catalogue and folder must agree:
        // the picture has a record exactly when its file exists.
        EXPECT_EQ(after.contains(mediaFileId(earlierPath)),
                  QFileInfo::exists(fx->backupDir().absoluteFilePath(mediaFileId(earlierPath))));
        EXPECT_EQ(after.value(MergeBackupFixture::smsDbFileId()).dataHash.data, sha1Of(fx->storedSmsDb()));
        // A run without a throw means the update needed fewer than step hook calls, so every step
        // has been tried and the loop stops.
        if (!wasCut)
            break;
        ++cut;
    }
    // More than five distinct cut points must have been exercised.
    EXPECT_GT(cut, 5);
}

TEST_F(IOS6RestoreMessagesThreadCatalogue, ABackupWithoutARecordOfItsSmsDbGetsAWholeRecord)
{
    auto fx = backup("norecord");
    fx->writeBackup();
    // The catalogue as it would be without the sms.db's record.
    QHash<QString, MbdbRecord> records = readMbdb(fx->catalogue());
    // remove returns the count removed; 1 confirms the record was there.
    ASSERT_EQ(records.remove(MergeBackupFixture::smsDbFileId()), 1);
    QList<MbdbRecord> list = records.values();
    // The catalogue is rewritten without the record, so the merge has to build one whole rather
    // than update an existing one.
    writeMbdb(list, fx->catalogue());

    Chosen chosen;
    chosen.add(101, 2000, QStringLiteral("C1"));
    const Outcome o = merge(*fx, chosen.list);
    ASSERT_EQ(o.result, 1) << o.error.toStdString();
    const MbdbRecord sms = readMbdb(fx->catalogue()).value(MergeBackupFixture::smsDbFileId());
    EXPECT_EQ(sms.domain.toString(), QStringLiteral("HomeDomain"));
    EXPECT_EQ(sms.path.toString(), QStringLiteral("Library/SMS/sms.db"));
    // 0x81A4 is octal 100644: a regular file with rw-r--r-- permissions.
    EXPECT_EQ(sms.mode, 0x81A4);
    EXPECT_EQ(sms.size, quint64(QFileInfo(fx->storedSmsDb()).size()));
    EXPECT_EQ(sms.dataHash.data, sha1Of(fx->storedSmsDb()));
}

TEST_F(IOS6RestoreMessagesThreadCatalogue, AnEncryptedBackupIsRefusedBeforeAnythingIsWritten)
{
    // Encryption claimed by either the stored files or the description is enough for a refusal.
    struct Case
    {
        const char *name;
        bool storedEncrypted;    // files and catalogue of an encrypted backup
        bool describedEncrypted; // Manifest.plist says so
    };
    const Case cases[] = {
        {"encrypted backup", true, true},
        {"encrypted files under a plain description", true, false},
        {"plain files under an encrypted description", false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto fx = backup(QByteArray("encrypted").append(QByteArray::number(++n)).constData());
        BackupGenerator::Options options;
        options.encrypted = c.storedEncrypted;
        options.iterations = 10;
        fx->writeBackup(options);
        // When the two disagree, this backup's Manifest.plist is swapped for one from a separately
        // written backup of the other kind.
        if (c.storedEncrypted != c.describedEncrypted) {
            // The description of the other kind of backup, written apart.
            BackupGenerator::Options other = options;
            other.encrypted = c.describedEncrypted;
            const QString scratch = dir.filePath(QStringLiteral("scratch%1").arg(n));
            // Written with no files, since only its Manifest.plist is needed.
            BackupGenerator::write(scratch, {}, other);
            const QString plist = fx->backupDir().absoluteFilePath(QStringLiteral("Manifest.plist"));
            QFile::remove(plist);
            ASSERT_TRUE(QFile::copy(scratch + QStringLiteral("/Manifest.plist"), plist));
        }
        Chosen chosen;
        chosen.add(101, 2000, QStringLiteral("C1"));
        // Snapshot taken after all setup so that only the merge's effects are compared.
        const Snapshots before(*fx);
        const Outcome o = merge(*fx, chosen.list);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.error,
                  QStringLiteral("Failed to export SMS to iTunes backup because your current iTunes backup "
                                 "is encrypted."));
        before.expectUnchanged(*fx);
    }
}

} // namespace
