// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "AppFolders.h"
#include "BackupGenerator.h"
#include "BackupManifest.h"
#include "CacheDb.h"
#include "CacheRows.h"
#include "CaseName.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "FileNodeLookup.h"
#include "FileSizeLimit.h"
#include "ITunesCacheSMSThread.h"
#include "PrivateFiles.h"
#include "PrivateModes.h"
#include "RandomBytes.h"
#include "RecordingProgress.h"
#include "ThreadedSuite.h"

namespace
{

using G = BackupGenerator;
using Node = BackupManifest::_FileNode;

const QString kLibrary = QStringLiteral("file-relay/var/mobile/Library");
const QString kNoDatabase = QStringLiteral("Found no message database file in this iTunes backup.");
const QByteArray kDir = "<dir>";

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Everything below root by relative path: a file's contents, or "<dir>".
QMap<QString, QByteArray> listing(const QString &root)
{
    QMap<QString, QByteArray> out;
    const QDir base(root);
    // Hidden and system entries are listed too, so a stray dot file or special file left behind
    // shows in a comparison. QMap keeps its keys sorted, so two listings compare equal whatever
    // order the iterator walked in.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Keys are relative to root: with root at the cache library the database's key is
        // "SMS/sms.db", the same form Sample::cached uses.
        out.insert(base.relativeFilePath(path), info.isDir() ? kDir : readAll(path));
    }
    return out;
}

// A time no copy is given: a copy that still has it was not written again.
constexpr qint64 kMarkTime = 1000000000;

// Overwrites every copied file of cached (relative to library) with bytes of
// its own size and gives it kMarkTime, so that a copy written again shows
// while one left alone still looks as it was made. What the cache then holds.
QMap<QString, QByteArray> markCopies(const QString &library, const QMap<QString, QByteArray> &cached)
{
    QMap<QString, QByteArray> marked = cached;
    for (auto it = marked.begin(); it != marked.end(); ++it) {
        if (it.value() == kDir)
            continue;
        // The copy keeps its size but gets other bytes, so a 20000-byte sms.db becomes 20000 'm'
        // bytes. A copy of another size is written again (see CopyOfAnotherSizeThanItWasMade), so
        // keeping the size is what lets a run that works as meant leave the marked copies alone.
        it.value() = QByteArray(it.value().size(), 'm');
        const QString path = QDir(library).filePath(it.key());
        QFile f(path);
        // gtest allows ASSERT only in functions returning void, so failures here are EXPECTs and
        // the loop goes on to the next copy.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(it.value());
        // A copy that a later run writes again gets another time, and fileTimes then shows it.
        EXPECT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(kMarkTime), QFileDevice::FileModificationTime));
    }
    return marked;
}

// The modification time of every file below root, by relative path.
QMap<QString, qint64> fileTimes(const QString &root)
{
    QMap<QString, qint64> out;
    const QDir base(root);
    // Only files, without QDir::System: a folder's time can move whenever entries inside it
    // change, which would tie the comparison to unrelated writes.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Whole seconds, the unit of the record times and of kMarkTime that tests compare against.
        out.insert(base.relativeFilePath(path), QFileInfo(path).lastModified().toSecsSinceEpoch());
    }
    return out;
}

// The files of a backup as a phone makes them, with other folders of the
// library beside the two the cache takes.
struct Sample
{
    QByteArray smsDb = randomBytes(20000, 1);
    QByteArray image = randomBytes(5000, 2);
    QByteArray addressBook = randomBytes(3000, 3);
    QByteArray images = randomBytes(700, 4);

    QList<G::File> files() const
    {
        // Only these two files get an mtime of their own. The others keep the generator's, which
        // the expected rows in CopiesTheMessageAndAddressBookFoldersByteExact give as 1357000000.
        G::File sms = G::file("HomeDomain", "Library/SMS/sms.db", smsDb, 4);
        sms.mtime = 1357000001;
        // Stored under MediaDomain, yet cached() puts its copy in the same SMS folder as the
        // HomeDomain files.
        G::File img = G::file("MediaDomain", "Library/SMS/Attachments/0a/IMG_0001.JPG", image, 2);
        img.mtime = 1357000002;
        // The link is announced but absent from cached(), so no copy of it is made. Notes and
        // Preferences lie beside the two folders the cache takes; they are neither announced nor
        // copied. Preferences has no folder record of its own.
        return {
            G::folder("HomeDomain", ""),
            G::folder("HomeDomain", "Library"),
            G::folder("HomeDomain", "Library/SMS"),
            sms,
            G::file("HomeDomain", "Library/SMS/empty.txt", QByteArray()),
            G::link("HomeDomain", "Library/SMS/link", "/etc/passwd"),
            G::folder("MediaDomain", "Library/SMS/Attachments"),
            G::folder("MediaDomain", "Library/SMS/Attachments/0a"),
            img,
            G::folder("HomeDomain", "Library/AddressBook"),
            G::file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", addressBook),
            G::file("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb", images),
            G::folder("HomeDomain", "Library/Notes"),
            G::file("HomeDomain", "Library/Notes/notes.sqlite", "notes"),
            G::file("HomeDomain", "Library/Preferences/com.example.plist", "prefs"),
        };
    }

    // What the cache folder holds after a run over files().
    QMap<QString, QByteArray> cached() const
    {
        // Exactly what listing() reports below the cache library after a successful run: folders
        // as kDir, with no link, Notes or Preferences entry.
        return {
            {"SMS", kDir},
            {"SMS/sms.db", smsDb},
            {"SMS/empty.txt", QByteArray()},
            {"SMS/Attachments", kDir},
            {"SMS/Attachments/0a", kDir},
            {"SMS/Attachments/0a/IMG_0001.JPG", image},
            {"AddressBook", kDir},
            {"AddressBook/AddressBook.sqlitedb", addressBook},
            {"AddressBook/AddressBookImages.sqlitedb", images},
        };
    }

    // Every node of the two folders, announced in the tree's order.
    static QStringList announced()
    {
        return {"SMS",
                "empty.txt",
                "link",
                "sms.db",
                "Attachments",
                "0a",
                "IMG_0001.JPG",
                "AddressBook",
                "AddressBook.sqlitedb",
                "AddressBookImages.sqlitedb"};
    }
};

class CacheThreadTest : public ::testing::Test
{
protected:
    QString backupFolder() const { return m_dir.filePath(QStringLiteral("backup")); }
    QString cacheFolder() const { return m_dir.filePath(QStringLiteral("cache")); }
    QString cacheLibrary() const { return QDir(cacheFolder()).filePath(kLibrary); }
    // The run's own database sits at the top of the cache folder, beside file-relay.
    // readCacheRows, CacheDb and writeEarlierCacheDb all open it there.
    QString dbPath() const { return QDir(cacheFolder()).filePath(QStringLiteral("manifest.db")); }

    // Writes the backup and opens it as the program does before a run.
    void writeBackup(const QList<G::File> &files, bool encrypted = false)
    {
        // The options, with their password, stay in the fixture, so openBackup can unlock the
        // backup again before a later run.
        m_options.encrypted = encrypted;
        m_result = G::write(backupFolder(), files, m_options);
        openBackup();
    }

    void openBackup()
    {
        // Each call replaces the manifest and frees the one before. Tests call this again after
        // rewriting or damaging the backup, or before a second run, so the thread reads the backup
        // as it stands then.
        m_manifest = std::make_unique<BackupManifest>(backupFolder());
        m_manifest->loadInfo();
        // An encrypted backup is unlocked between loading its info and loading its files. A failed
        // unlock ends the test here.
        if (m_manifest->info.isEncrypted) {
            ASSERT_TRUE(m_manifest->unlock(QString::fromUtf8(m_options.password)));
        }
        m_manifest->loadFiles();
    }

    QString storedPath(const QString &domain, const QString &path) const
    {
        // The stored file of a catalogued entry, so that tests can damage, shrink or remove it.
        return QDir(backupFolder()).filePath(G::storedName(domain, path));
    }

    // One run into the test's cache folder; the thread is gone (and its
    // rows committed) when this returns.
    std::unique_ptr<RecordingProgress> run(int cancelAfter = -1)
    {
        auto progress = std::make_unique<RecordingProgress>();
        // The default of -1 leaves cancelling off. A count of 0 or more makes the progress object
        // cancel after that many checks, as CancelCase describes.
        if (cancelAfter >= 0)
            progress->cancelAfterChecks(cancelAfter);
        {
            // The thread gets the raw manifest pointer, while m_manifest keeps ownership and
            // outlives the thread.
            ITunesCacheSMSThread thread(m_manifest.get(), QDir(cacheFolder()), progress.get());
            EXPECT_TRUE(progress->runWorker(thread));
        }
        return progress;
    }

    static QStringList savedNames(const RecordingProgress &progress)
    {
        QStringList names;
        for (const RecordingProgress::Post &p : progress.updates()) {
            // A post with empty text and progress -1 carries one node's name in progressText.
            // Every other post, such as the first "Loading iTunes backup..." post, is skipped.
            if (p.text.isEmpty() && p.progress == -1) {
                QString name = p.progressText;
                // "Saving " has 7 characters and "..." has 3, so the name is what lies between
                // them. "Saving sms.db..." has 16 characters, and mid(7, 6) gives "sms.db". A post
                // of another form is kept with a prefix, so it fails the comparison visibly
                // instead of being dropped.
                if (name.startsWith(QLatin1String("Saving ")) && name.endsWith(QLatin1String("...")))
                    name = name.mid(7, name.size() - 10);
                else
                    name = QStringLiteral("(unexpected) ") + p.progressText;
                names << name;
            }
        }
        return names;
    }

    // Everything in the test folder but the backup and the cache.
    QMap<QString, QByteArray> outside() const
    {
        QMap<QString, QByteArray> all = listing(m_dir.path());
        // Keys are relative to the test folder, so any key starting with "backup" or "cache" lies
        // in one of those two trees. erase returns the next iterator, so the loop advances only in
        // the else branch.
        for (auto it = all.begin(); it != all.end();) {
            if (it.key().startsWith(QLatin1String("backup")) || it.key().startsWith(QLatin1String("cache")))
                it = all.erase(it);
            else
                ++it;
        }
        return all;
    }

    // Holds backup and cache side by side. QTemporaryDir removes the folder with the fixture, so
    // each test starts from an empty folder.
    QTemporaryDir m_dir;
    EnglishTexts m_english;
    G::Options m_options;
    G::Result m_result;
    Sample m_sample;
    std::unique_ptr<BackupManifest> m_manifest;
};

} // namespace

LARKSPAN_THREADED_SUITE(CacheThreadTest);

TEST_F(CacheThreadTest, TheFirstConstructorNamesTheCacheAfterTheBackupAndCreatesNothing)
{
    writeBackup(m_sample.files());
    RecordingProgress progress;
    // The constructor without a folder places the cache under the application data folder, in
    // itunes_cache, named by the backup's id.
    const QString expected = appDataDir().absoluteFilePath(QStringLiteral("itunes_cache/") + m_manifest->id());
    {
        ITunesCacheSMSThread thread(m_manifest.get(), &progress);
        EXPECT_EQ(thread.cacheDir().absolutePath(), expected);
    }
    // Constructing the thread only names the folder; nothing exists at that path until a run.
    EXPECT_FALSE(QFileInfo::exists(expected));

    {
        ITunesCacheSMSThread thread(m_manifest.get(), &progress);
        ASSERT_TRUE(progress.runWorker(thread));
    }
    // A result of 1 marks a finished run throughout these tests, and 0 marks a run that failed
    // with an error.
    EXPECT_EQ(progress.result(), 1);
    EXPECT_EQ(readAll(QDir(expected).filePath(kLibrary + "/SMS/sms.db")), m_sample.smsDb);
}

TEST_F(CacheThreadTest, WithoutABackupNothingIsTouched)
{
    // A file that exists before the run must survive a run with no backup to read.
    ASSERT_TRUE(QDir().mkpath(cacheFolder()));
    writeWholeFile(cacheFolder() + "/keep", "k");
    RecordingProgress progress;
    {
        // A null manifest is accepted. The run posts kNoDatabase and leaves the existing folder,
        // with its one file, as it was.
        ITunesCacheSMSThread thread(nullptr, QDir(cacheFolder()), &progress);
        ASSERT_TRUE(progress.runWorker(thread));
    }
    EXPECT_EQ(progress.errorText(), kNoDatabase);
    EXPECT_EQ(listing(cacheFolder()), (QMap<QString, QByteArray>{{"keep", "k"}}));
}

namespace
{

struct KindCase
{
    std::string name;
    bool encrypted;
};

// gtest calls PrintTo to show a parameter in its output. Printing the name alone keeps the test's
// output short.
void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.name;
}

class CacheThreadKindTest : public CacheThreadTest, public ::testing::WithParamInterface<KindCase>
{};

} // namespace

LARKSPAN_THREADED_SUITE(CacheThreadKindTest);

TEST_P(CacheThreadKindTest, CopiesTheMessageAndAddressBookFoldersByteExact)
{
    // Plain and encrypted backups must give the same bytes, posts and rows.
    writeBackup(m_sample.files(), GetParam().encrypted);
    const auto progress = run();

    EXPECT_EQ(progress->result(), 1);
    // Exactly one ending is posted, and a successful run leaves the success text empty.
    EXPECT_EQ(progress->endings(), 1);
    EXPECT_EQ(progress->successText(), QString());
    ASSERT_FALSE(progress->updates().isEmpty());
    const RecordingProgress::Post first = progress->updates().first();
    EXPECT_EQ(first.text, QStringLiteral("Loading iTunes backup..."));
    EXPECT_EQ(first.progress, 99);
    EXPECT_EQ(first.progressText, QString());
    // Every node of the two folders, the link included, is announced once, in this order.
    EXPECT_EQ(savedNames(*progress), Sample::announced());

    EXPECT_EQ(listing(cacheLibrary()), m_sample.cached());
    // Nothing but the copies and the cache database.
    QStringList top = QDir(cacheFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Only the tree of copies and the run's database remain at the top, so no temporary file is
    // left beside them.
    EXPECT_EQ(top, QStringList({"file-relay", "manifest.db"}));
    // A copy carries its record's time, so the two files given their own mtime keep 1357000001 and
    // 1357000002.
    EXPECT_EQ(QFileInfo(cacheLibrary() + "/SMS/sms.db").lastModified().toSecsSinceEpoch(), 1357000001);
    EXPECT_EQ(QFileInfo(cacheLibrary() + "/SMS/Attachments/0a/IMG_0001.JPG").lastModified().toSecsSinceEpoch(),
              1357000002);

    // Rows are keyed by stored name and exist for the five copied files alone, with no row for a
    // folder or the link. empty.txt has a row even though it holds no bytes.
    const QMap<QString, qint64> rows{
        {G::storedName("HomeDomain", "Library/SMS/sms.db"), 1357000001},
        {G::storedName("HomeDomain", "Library/SMS/empty.txt"), 1357000000},
        {G::storedName("MediaDomain", "Library/SMS/Attachments/0a/IMG_0001.JPG"), 1357000002},
        {G::storedName("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"), 1357000000},
        {G::storedName("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb"), 1357000000},
    };
    EXPECT_EQ(readCacheRows(dbPath()), rows);
}

TEST_P(CacheThreadKindTest, ASecondRunCopiesNothingButAnnouncesEveryNode)
{
    writeBackup(m_sample.files(), GetParam().encrypted);
    // The first run fills the cache and writes the rows that the second run must leave unchanged.
    ASSERT_EQ(run()->result(), 1);
    const QMap<QString, qint64> rows = readCacheRows(dbPath());

    // Marked copies show whether anything was written again.
    const QMap<QString, QByteArray> marked = markCopies(cacheLibrary(), m_sample.cached());
    const QMap<QString, qint64> times = fileTimes(cacheLibrary());

    // A fresh manifest for the second run, loaded from the unchanged backup.
    openBackup();
    const auto progress = run();
    EXPECT_EQ(progress->result(), 1);
    // Every node is still announced, even though none is written.
    EXPECT_EQ(savedNames(*progress), Sample::announced());
    EXPECT_EQ(listing(cacheLibrary()), marked);
    // A copy written again would have lost kMarkTime, or its 'm' bytes, and failed here or in the
    // comparison above.
    EXPECT_EQ(fileTimes(cacheLibrary()), times);
    EXPECT_EQ(readCacheRows(dbPath()), rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheThreadKindTest,
                         ::testing::Values(KindCase{"Plain", false}, KindCase{"Encrypted", true}), CaseName());

namespace
{

struct RecopyCase
{
    std::string name;
    // Changes the backup or the cache after the first run; returns the
    // cached path that must be copied again.
    std::function<QString(QList<G::File> &files, const QString &cacheLibrary)> change;
    // Stored name of the entry whose row must hold newTime after the second run.
    QString copiedId;
    // Time that both the rewritten copy and its row must carry.
    qint64 newTime;
};

void PrintTo(const RecopyCase &c, std::ostream *os)
{
    *os << c.name;
}

class CacheThreadRecopyTest : public CacheThreadTest, public ::testing::WithParamInterface<RecopyCase>
{};

} // namespace

LARKSPAN_THREADED_SUITE(CacheThreadRecopyTest);

TEST_P(CacheThreadRecopyTest, OnlyTheChangedOrMissingCopyIsWrittenAgain)
{
    // Kept so that change() can edit the catalogue records before the backup is written again.
    QList<G::File> files = m_sample.files();
    writeBackup(files);
    ASSERT_EQ(run()->result(), 1);

    // Every copy is marked first. The expectation then gives back the original bytes and a time
    // only to the one copy that change() names.
    QMap<QString, QByteArray> expected = markCopies(cacheLibrary(), m_sample.cached());
    QMap<QString, qint64> times = fileTimes(cacheLibrary());
    const QString recopied = GetParam().change(files, cacheLibrary());
    // For "SMS/sms.db", the expectation goes back to the sample's 20000 bytes, while every other
    // copy stays as 'm' bytes.
    expected[recopied] = m_sample.cached().value(recopied);
    // In cases that touch only the cache, newTime equals the old record time. It still differs
    // from kMarkTime, so the time check proves the copy was written again.
    times[recopied] = GetParam().newTime;
    // The backup is rewritten from files in every case, changed or not, so the second run always
    // reads a newly written catalogue.
    m_result = G::write(backupFolder(), files, m_options);
    openBackup();

    const auto progress = run();
    EXPECT_EQ(progress->result(), 1);
    EXPECT_EQ(listing(cacheLibrary()), expected);
    EXPECT_EQ(fileTimes(cacheLibrary()), times);
    EXPECT_EQ(readCacheRows(dbPath()).value(GetParam().copiedId), GetParam().newTime);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheThreadRecopyTest,
    ::testing::Values(RecopyCase{"RecordTimeChanged",
                                 [](QList<G::File> &files, const QString &) {
                                     // Only sms.db's record time moves, to 1400000000, which its
                                     // copy and row must then carry.
                                     for (G::File &f : files)
                                         if (f.path == QLatin1String("Library/SMS/sms.db"))
                                             f.mtime = 1400000000;
                                     return QStringLiteral("SMS/sms.db");
                                 },
                                 G::storedName("HomeDomain", "Library/SMS/sms.db"), 1400000000},
                      RecopyCase{"CopyMissingThoughItsRowIsCurrent",
                                 [](QList<G::File> &, const QString &library) {
                                     // The row still matches the catalogue; only the copy is gone.
                                     QFile::remove(library + "/SMS/Attachments/0a/IMG_0001.JPG");
                                     return QStringLiteral("SMS/Attachments/0a/IMG_0001.JPG");
                                 },
                                 G::storedName("MediaDomain", "Library/SMS/Attachments/0a/IMG_0001.JPG"), 1357000002},
                      RecopyCase{"CopyOfAnotherSizeThanItWasMade",
                                 [](QList<G::File> &, const QString &library) {
                                     // markCopies kept this copy at 3000 bytes. Cutting it to 1000
                                     // makes it the only copy whose size differs from what the run
                                     // wrote.
                                     QFile copy(library + "/AddressBook/AddressBook.sqlitedb");
                                     EXPECT_TRUE(copy.resize(1000));
                                     return QStringLiteral("AddressBook/AddressBook.sqlitedb");
                                 },
                                 G::storedName("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"), 1357000000},
                      // The time alone may stay while the catalogue's size moves.
                      RecopyCase{"RecordSizeChangedButNotItsTime",
                                 [](QList<G::File> &files, const QString &) {
                                     // The record size grows to 24096, 4096 past the 20000 bytes
                                     // of content, while the mtime stays 1357000001. Only the size
                                     // then differs from the row.
                                     for (G::File &f : files)
                                         if (f.path == QLatin1String("Library/SMS/sms.db"))
                                             f.recordSize = quint64(f.content.size()) + 4096;
                                     return QStringLiteral("SMS/sms.db");
                                 },
                                 G::storedName("HomeDomain", "Library/SMS/sms.db"), 1357000001}),
    CaseName());

// An earlier version cut every decrypted file to its record's size, and a
// real backup's catalogue can give the size of an older version of a file:
// the next run makes those cut copies whole, and the run after that leaves
// them alone.
TEST_F(CacheThreadTest, CopiesCutToAStaleRecordSizeAreMadeWholeByTheNextRun)
{
    // As a real iPhone's encrypted backup has them: its sms.db catalogued
    // at 29 pages of 4096 while it holds 43, its address book at 69 of 75.
    const QByteArray smsDb = randomBytes(43 * 4096, 21);
    const QByteArray addressBook = randomBytes(75 * 4096, 22);
    // sms.db holds 176128 bytes while its record says 118784. The address book holds 307200 bytes
    // against a record of 282624.
    G::File sms = G::file("HomeDomain", "Library/SMS/sms.db", smsDb, 4);
    sms.recordSize = 29 * 4096;
    sms.mtime = 1357000001;
    G::File book = G::file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", addressBook, 3);
    book.recordSize = 69 * 4096;
    // Encrypted, with both record sizes smaller than the contents.
    writeBackup({G::folder("HomeDomain", "Library"), G::folder("HomeDomain", "Library/SMS"), sms,
                 G::folder("HomeDomain", "Library/AddressBook"), book},
                true);
    const QString smsId = G::storedName("HomeDomain", "Library/SMS/sms.db");
    const QString bookId = G::storedName("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");

    // What the earlier version left: the cut copies, and rows of their
    // catalogue times alone.
    ASSERT_TRUE(QDir().mkpath(cacheLibrary() + "/SMS"));
    ASSERT_TRUE(QDir().mkpath(cacheLibrary() + "/AddressBook"));
    // Each prepared copy holds only the first record-size bytes of its file: 118784 of sms.db and
    // 282624 of the address book.
    writeWholeFile(cacheLibrary() + "/SMS/sms.db", smsDb.left(29 * 4096));
    writeWholeFile(cacheLibrary() + "/AddressBook/AddressBook.sqlitedb", addressBook.left(69 * 4096));
    // Each row's time matches the catalogue, so only the copies' lengths differ from what a run
    // writes.
    writeEarlierCacheDb(dbPath(), {{smsId, 1357000001}, {bookId, 1357000000}});

    ASSERT_EQ(run()->result(), 1);
    const QMap<QString, QByteArray> whole{
        {"SMS", kDir}, {"SMS/sms.db", smsDb}, {"AddressBook", kDir}, {"AddressBook/AddressBook.sqlitedb", addressBook}};
    // Both copies now hold every byte of the backup's contents, not the record-size prefix.
    EXPECT_EQ(listing(cacheLibrary()), whole);
    {
        CacheDb db(dbPath());
        const CacheDb::Entry s = db.entry(smsId);
        EXPECT_EQ(s.lastDate, 1357000001);
        // A row keeps two sizes: the catalogue's, 118784 for sms.db, and the copy's, 176128, the
        // length actually written.
        EXPECT_EQ(s.recordSize, std::optional<qint64>(29 * 4096));
        EXPECT_EQ(s.copySize, std::optional<qint64>(43 * 4096));
        const CacheDb::Entry b = db.entry(bookId);
        EXPECT_EQ(b.recordSize, std::optional<qint64>(69 * 4096));
        EXPECT_EQ(b.copySize, std::optional<qint64>(75 * 4096));
    }

    const QMap<QString, QByteArray> marked = markCopies(cacheLibrary(), whole);
    openBackup();
    ASSERT_EQ(run()->result(), 1);
    EXPECT_EQ(listing(cacheLibrary()), marked);
    // The second run keeps both marked copies, 176128 and 307200 bytes, even though the catalogue
    // still gives 118784 and 282624.
    EXPECT_EQ(fileTimes(cacheLibrary()),
              (QMap<QString, qint64>{{"SMS/sms.db", kMarkTime}, {"AddressBook/AddressBook.sqlitedb", kMarkTime}}));
}

TEST_F(CacheThreadTest, ARecordTimeOfZeroNeverCountsAsCurrent)
{
    // 0 is also what a missing row reads as.
    G::File db = G::file("HomeDomain", "Library/SMS/sms.db", "db");
    // The run records this time of 0 in the row for sms.db.
    db.mtime = 0;
    writeBackup({G::folder("HomeDomain", "Library"), G::folder("HomeDomain", "Library/SMS"), db});
    ASSERT_EQ(run()->result(), 1);
    // The copy is replaced with other bytes of another length. The row stays as the first run
    // wrote it.
    writeWholeFile(cacheLibrary() + "/SMS/sms.db", "marker");
    openBackup();
    ASSERT_EQ(run()->result(), 1);
    // The second run wrote the copy again, because a time of 0 is not taken as a match.
    EXPECT_EQ(readAll(cacheLibrary() + "/SMS/sms.db"), "db");
}

TEST_F(CacheThreadTest, FoldersOfAnyLetterCaseAreFoundAndStoredUnderTheNamesReadersOpen)
{
    const QByteArray db = randomBytes(100, 9);
    // The backup spells the folder names in lower, upper and mixed case.
    writeBackup({
        G::folder("HomeDomain", "library"),
        G::folder("HomeDomain", "library/sms"),
        G::file("HomeDomain", "library/sms/sms.db", db),
        G::folder("HomeDomain", "library/sms/Parts"),
        G::file("HomeDomain", "library/sms/Parts/Pic.JPG", "pic"),
        G::folder("HomeDomain", "library/ADDRESSBOOK"),
        G::file("HomeDomain", "library/ADDRESSBOOK/AddressBook.sqlitedb", "ab"),
    });
    const auto progress = run();
    EXPECT_EQ(progress->result(), 1);
    // Announcements keep the backup's own names, such as "sms" and "ADDRESSBOOK". The copies go
    // under SMS and AddressBook, while names inside those folders, such as Parts and Pic.JPG, keep
    // their case.
    EXPECT_EQ(savedNames(*progress),
              QStringList({"sms", "Parts", "Pic.JPG", "sms.db", "ADDRESSBOOK", "AddressBook.sqlitedb"}));
    const QMap<QString, QByteArray> expected{
        {"SMS", kDir},         {"SMS/sms.db", db},
        {"SMS/Parts", kDir},   {"SMS/Parts/Pic.JPG", "pic"},
        {"AddressBook", kDir}, {"AddressBook/AddressBook.sqlitedb", "ab"},
    };
    EXPECT_EQ(listing(cacheLibrary()), expected);
}

TEST_F(CacheThreadTest, WithoutAnAddressBookTheMessagesAloneAreCopied)
{
    writeBackup({G::folder("HomeDomain", "Library"), G::folder("HomeDomain", "Library/SMS"),
                 G::file("HomeDomain", "Library/SMS/sms.db", "db")});
    const auto progress = run();
    EXPECT_EQ(progress->result(), 1);
    // Not even an empty AddressBook folder is made.
    const QMap<QString, QByteArray> expected{{"SMS", kDir}, {"SMS/sms.db", "db"}};
    EXPECT_EQ(listing(cacheLibrary()), expected);
}

TEST_F(CacheThreadTest, AFolderIsWhatItsModeSaysAndAnEmptyFileIsAFile)
{
    // A folder record with a size of 4096 still becomes a folder, and a file record with no
    // contents still becomes a file, so neither the size nor emptiness decides the kind.
    G::File sized = G::folder("HomeDomain", "Library/SMS/Sized");
    sized.recordSize = 4096;
    G::File bare = G::file("HomeDomain", "Library/SMS/zero.bin", QByteArray());
    writeBackup({G::folder("HomeDomain", "Library"), G::folder("HomeDomain", "Library/SMS"),
                 G::file("HomeDomain", "Library/SMS/sms.db", "db"), sized,
                 G::file("HomeDomain", "Library/SMS/Sized/inner.txt", "inner"), bare});
    ASSERT_EQ(run()->result(), 1);
    EXPECT_TRUE(QFileInfo(cacheLibrary() + "/SMS/Sized").isDir());
    EXPECT_EQ(readAll(cacheLibrary() + "/SMS/Sized/inner.txt"), "inner");
    const QFileInfo zero(cacheLibrary() + "/SMS/zero.bin");
    EXPECT_TRUE(zero.isFile());
    EXPECT_EQ(zero.size(), 0);
}

// A phone's backup stores empty files without a key; they hold nothing to
// decrypt and are copied as empty files, while a file with contents whose
// key is missing still stops the run.
TEST_F(CacheThreadTest, AnEncryptedEmptyFileWithoutAKeyIsCopiedEmpty)
{
    G::File empty = G::file("HomeDomain", "Library/SMS/sms.db-shm", QByteArray());
    // The record of this empty side file has no key.
    empty.keyForm = G::KeyForm::Absent;
    G::File sms = G::file("HomeDomain", "Library/SMS/sms.db", m_sample.smsDb, 4);
    writeBackup({G::folder("HomeDomain", "Library"), G::folder("HomeDomain", "Library/SMS"), sms, empty}, true);
    // The phone stores no padding for a file without contents.
    QFile stored(storedPath("HomeDomain", "Library/SMS/sms.db-shm"));
    // Cut to 0 bytes after the generator wrote it, so the stored file has nothing to decrypt.
    ASSERT_TRUE(stored.resize(0));

    const auto progress = run();
    // If the run fails, its error text is printed to show why.
    EXPECT_EQ(progress->result(), 1) << progress->errorText().toStdString();
    const QMap<QString, QByteArray> expected{
        {"SMS", kDir}, {"SMS/sms.db", m_sample.smsDb}, {"SMS/sms.db-shm", QByteArray()}};
    EXPECT_EQ(listing(cacheLibrary()), expected);

    // A file with contents but no key. The backup is rewritten with it added, while the first
    // run's cache is still in place.
    G::File keyless = G::file("HomeDomain", "Library/SMS/sms.db-wal", "contents");
    keyless.keyForm = G::KeyForm::Absent;
    writeBackup({G::folder("HomeDomain", "Library"), G::folder("HomeDomain", "Library/SMS"), sms, empty, keyless},
                true);
    const auto refused = run();
    EXPECT_EQ(refused->result(), 0);
    EXPECT_NE(refused->errorText().toStdString().find("cannot be unwrapped"), std::string::npos)
        << refused->errorText().toStdString();
    // The refused run also removed the SMS folder that the first run had made.
    EXPECT_FALSE(QFileInfo::exists(cacheLibrary() + "/SMS"));
}

TEST_F(CacheThreadTest, FileNamesLoseTheCharactersNoFileNameMayHold)
{
    // The folder's name holds a colon and a star. The file's name holds a backslash, colon, star,
    // question mark, quote, both angle brackets and a bar.
    writeBackup({G::folder("HomeDomain", "Library"), G::folder("HomeDomain", "Library/SMS"),
                 G::file("HomeDomain", "Library/SMS/sms.db", "db"), G::folder("HomeDomain", "Library/SMS/dir:*"),
                 G::file("HomeDomain", "Library/SMS/dir:*/a\\b:c*d?e\"f<g>h|i.txt", "odd")});
    ASSERT_EQ(run()->result(), 1);
    // Each such character is dropped, so "dir:*" becomes "dir" and the file becomes
    // "abcdefghi.txt".
    EXPECT_EQ(readAll(cacheLibrary() + "/SMS/dir/abcdefghi.txt"), "odd");
}

namespace
{

struct NoDatabaseCase
{
    std::string name;
    QList<G::File> files;
    // Applied to the written backup before it is opened.
    std::function<void(const QString &backupFolder)> damage;
};

void PrintTo(const NoDatabaseCase &c, std::ostream *os)
{
    *os << c.name;
}

class CacheThreadNoDatabaseTest : public CacheThreadTest, public ::testing::WithParamInterface<NoDatabaseCase>
{};

// Records shared by the cases below.
const G::File kLib = G::folder("HomeDomain", "Library");
const G::File kSms = G::folder("HomeDomain", "Library/SMS");
const G::File kAb = G::folder("HomeDomain", "Library/AddressBook");
const G::File kAbDb = G::file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "ab");

} // namespace

LARKSPAN_THREADED_SUITE(CacheThreadNoDatabaseTest);

TEST_P(CacheThreadNoDatabaseTest, PostsItsMessageAndLeavesNothingBehind)
{
    // G::write instead of writeBackup, so that damage runs on the stored files before the manifest
    // is opened.
    G::write(backupFolder(), GetParam().files, m_options);
    if (GetParam().damage)
        GetParam().damage(backupFolder());
    openBackup();

    const auto progress = run();
    EXPECT_EQ(progress->result(), 0);
    EXPECT_EQ(progress->endings(), 1);
    EXPECT_EQ(progress->errorText(), kNoDatabase);
    // No cache folder existed before the run, and none may exist after it.
    EXPECT_FALSE(QFileInfo::exists(cacheFolder()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheThreadNoDatabaseTest,
    ::testing::Values(
        NoDatabaseCase{"NoLibrary", {G::file("HomeDomain", "Documents/x", "x")}, {}},
        NoDatabaseCase{"AddressBookOnly", {kLib, kAb, kAbDb}, {}},
        NoDatabaseCase{"MessageFolderWithoutDatabase",
                       {kLib, kSms, G::file("HomeDomain", "Library/SMS/other.db", "o"), kAb, kAbDb},
                       {}},
        NoDatabaseCase{"MessageFolderIsAFile", {kLib, G::file("HomeDomain", "Library/SMS", "not a folder")}, {}},
        NoDatabaseCase{"DatabaseIsAFolder", {kLib, kSms, G::folder("HomeDomain", "Library/SMS/sms.db")}, {}},
        NoDatabaseCase{"DatabaseNotStored",
                       {kLib, kSms, G::file("HomeDomain", "Library/SMS/sms.db", "db"),
                        G::file("HomeDomain", "Library/SMS/keep.txt", "k"), kAb, kAbDb},
                       [](const QString &folder) {
                           // The catalogue still lists sms.db, but its stored file is removed.
                           QFile::remove(QDir(folder).filePath(G::storedName("HomeDomain", "Library/SMS/sms.db")));
                       }}),
    CaseName());

namespace
{

struct CancelCase
{
    std::string name;
    int checksBeforeCancel; // reads of the flag that still say "go on"
    bool earlierCache;      // a finished run filled the cache before
};

void PrintTo(const CancelCase &c, std::ostream *os)
{
    *os << c.name;
}

class CacheThreadCancelTest : public CacheThreadTest, public ::testing::WithParamInterface<CancelCase>
{};

} // namespace

LARKSPAN_THREADED_SUITE(CacheThreadCancelTest);

TEST_P(CacheThreadCancelTest, LeavesNoCacheAndPostsNothing)
{
    writeBackup(m_sample.files(), true);
    if (GetParam().earlierCache) {
        ASSERT_EQ(run()->result(), 1);
        // A changed database makes the second run copy something.
        QFile::remove(cacheLibrary() + "/SMS/sms.db");
        // With the sms.db copy removed, the next run has a file to write when the cancel comes.
        openBackup();
    }
    const auto progress = run(GetParam().checksBeforeCancel);
    // A cancelled run posts no ending at all, neither success nor error.
    EXPECT_EQ(progress->endings(), 0);
    EXPECT_FALSE(QFileInfo::exists(cacheFolder())) << listing(cacheFolder()).keys().join(", ").toStdString();
}

// The case names put 0 at the first node and 9 at the last of the ten nodes in Sample::announced,
// with 4 and 8 between them.
INSTANTIATE_TEST_SUITE_P(Cases, CacheThreadCancelTest,
                         ::testing::Values(CancelCase{"AtTheFirstNode", 0, false},
                                           CancelCase{"InsideTheMessages", 4, false},
                                           CancelCase{"InTheAddressBook", 8, false},
                                           CancelCase{"AtTheLastNode", 9, false},
                                           CancelCase{"AtTheFirstNodeOverAnEarlierCache", 0, true},
                                           CancelCase{"AtTheLastNodeOverAnEarlierCache", 9, true}),
                         CaseName());

TEST_F(CacheThreadTest, ACancelInADeviceFolderKeepsWhatTheCacheDidNotMake)
{
    // A device's folder holds more than the cache.
    ASSERT_TRUE(QDir().mkpath(cacheLibrary() + "/Preferences"));
    // The cpio archive and the Preferences file exist before any run, and the run must not touch
    // them.
    writeWholeFile(cacheFolder() + "/file-relay.cpio", "archive");
    writeWholeFile(cacheLibrary() + "/Preferences/x.plist", "x");
    const QMap<QString, QByteArray> before = listing(cacheFolder());

    writeBackup(m_sample.files());
    const auto progress = run(5);
    EXPECT_EQ(progress->endings(), 0);
    // After the cancel, the folder holds exactly what it held before: what the run made is gone,
    // and nothing else is.
    EXPECT_EQ(listing(cacheFolder()), before);
}

TEST_F(CacheThreadTest, TheDecryptedCopiesAreForTheUserAlone)
{
    // Encrypted, so the copies are decrypted contents.
    writeBackup(m_sample.files(), true);
    ASSERT_EQ(run()->result(), 1);
    EXPECT_EQ(listing(cacheLibrary()), m_sample.cached());
    // An empty string from notPrivateEntries means no entry below the cache folder is open to
    // others.
    EXPECT_EQ(notPrivateEntries(cacheFolder()), "");

    // Copies an earlier version left open to others are narrowed too, also
    // those that are current and not copied again.
    for (const char *path : {"/SMS/sms.db", "/AddressBook/AddressBook.sqlitedb", "/SMS/Attachments"})
        ASSERT_TRUE(QFile::setPermissions(cacheLibrary() + QLatin1String(path), QFileDevice::Permissions(0x7755)));
    // 0x7755 in Qt's permission flags gives owner and user read, write and execute, and group and
    // others read and execute. The loop above gives the same to three current copies.
    ASSERT_TRUE(QFile::setPermissions(cacheFolder(), QFileDevice::Permissions(0x7755)));
    // The second run must narrow the widened entries, the copies it leaves in place among them.
    ASSERT_EQ(run()->result(), 1);
    EXPECT_EQ(notPrivateEntries(cacheFolder()), "");
}

TEST_F(CacheThreadTest, ACancelledRunLeavesNothingOpenToOthers)
{
    // A device's folder keeps what the cache did not make; it stays, made
    // private as the run began.
    ASSERT_TRUE(QDir().mkpath(cacheFolder()));
    // The cache folder exists before the run and holds one file that the run did not make.
    writeWholeFile(cacheFolder() + "/file-relay.cpio", "archive");
    writeBackup(m_sample.files(), true);
    for (int cancelAfter : {0, 4, 9}) {
        SCOPED_TRACE(cancelAfter);
        // Widened again before each round, so each run must narrow the folder itself.
        ASSERT_TRUE(QFile::setPermissions(cacheFolder(), QFileDevice::Permissions(0x7755)));
        const auto progress = run(cancelAfter);
        EXPECT_EQ(progress->endings(), 0);
        EXPECT_EQ(listing(cacheFolder()).keys(), QStringList{"file-relay.cpio"});
        // Octal 0700: read, write and execute for the owner only.
        EXPECT_EQ(permissionBits(cacheFolder()), 0700);
    }
}

namespace
{

struct ErrorCase
{
    std::string name;
    bool encrypted;
    std::function<void(const QString &backupFolder)> damage;
    std::string expectedText; // a part of the posted error
};

void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class CacheThreadErrorTest : public CacheThreadTest, public ::testing::WithParamInterface<ErrorCase>
{};

// The image is the file each error case damages. Its copy is removed after the first run so that
// the second run must read it.
const QString kImagePath = QStringLiteral("Library/SMS/Attachments/0a/IMG_0001.JPG");

} // namespace

LARKSPAN_THREADED_SUITE(CacheThreadErrorTest);

TEST_P(CacheThreadErrorTest, RemovesTheCacheWithEveryRowAndPostsTheError)
{
    writeBackup(m_sample.files(), GetParam().encrypted);
    ASSERT_EQ(run()->result(), 1);
    // The next run has the image to copy again, and it fails.
    QFile::remove(cacheLibrary() + "/SMS/Attachments/0a/IMG_0001.JPG");
    GetParam().damage(backupFolder());
    openBackup();

    const auto progress = run();
    EXPECT_EQ(progress->result(), 0);
    EXPECT_EQ(progress->endings(), 1);
    EXPECT_NE(progress->errorText().toStdString().find(GetParam().expectedText), std::string::npos)
        << progress->errorText().toStdString();
    // Even the copies and rows of the successful first run are gone.
    EXPECT_FALSE(QFileInfo::exists(cacheFolder()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheThreadErrorTest,
    ::testing::Values(
        ErrorCase{"StoredFileIsAFolder", false,
                  [](const QString &folder) {
                      const QString stored = QDir(folder).filePath(G::storedName("MediaDomain", kImagePath));
                      QFile::remove(stored);
                      // A folder now sits at the stored file's path.
                      QDir().mkpath(stored);
                  },
                  "is not a regular file"},
        // A link in a backup would bring any file the user may read into
        // the cache, and from there into exports and merges.
        ErrorCase{"StoredFileIsALinkToAFileOfTheUsers", false,
                  [](const QString &folder) {
                      const QString stored = QDir(folder).filePath(G::storedName("MediaDomain", kImagePath));
                      // The target lies in the test folder, beside backup and cache, outside both.
                      const QString secret = QDir(folder).filePath("../secret");
                      QFile f(secret);
                      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                      f.write("not for the cache");
                      f.close();
                      QFile::remove(stored);
                      // The stored file becomes a link to a regular file the user can read, which
                      // the run must still refuse.
                      ASSERT_TRUE(QFile::link(secret, stored));
                  },
                  "of \"Library/SMS/Attachments/0a/IMG_0001.JPG\" in the domain \"MediaDomain\" is not a regular "
                  "file."},
        ErrorCase{"EncryptedFileOfABrokenLength", true,
                  [](const QString &folder) {
                      QFile f(QDir(folder).filePath(G::storedName("MediaDomain", kImagePath)));
                      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                      // One byte short, the length is no longer a whole number of AES blocks,
                      // which the AES library reports with the expected code.
                      f.resize(f.size() - 1);
                  },
                  "POLARSSL_ERR_AES_INVALID_INPUT_LENGTH"}),
    CaseName());

// What keeps the copy from being made is named: a folder the cache needs
// with the system's reason, or the file as it sits in the backup; never the
// bare reason alone.
TEST_F(CacheThreadTest, AFailureNamesTheFolderOrTheFileInTheBackupWithTheReason)
{
    writeBackup(m_sample.files());
    const QString stored = storedPath("MediaDomain", kImagePath);
    // The cases run in turn over one backup. Each one repairs what it broke, so the next starts
    // with no cache folder.
    struct Case
    {
        const char *name;
        std::function<void()> damage;
        rlim_t fileSizeLimit; // RLIM_INFINITY: none
        QString expected;
        std::function<void()> repair;
    };
    // A file stands where the cache folder should be, and the error gives the folder with the
    // system's reason.
    const Case cases[] = {
        {"CacheFolderIsAFile", [&] { writeWholeFile(cacheFolder(), "not a folder"); }, RLIM_INFINITY,
         QStringLiteral("can not create folder %1. Not a directory").arg(cacheFolder()),
         [&] { QFile::remove(cacheFolder()); }},
        // As on a full disk, whoever runs the test.
        {"FullDisk", [] {}, 0,
         QStringLiteral("The folder %1/SMS cannot be written: File too large.").arg(cacheLibrary()), [] {}},
        {"StoredFileIsAFolder",
         [&] {
             // This time the error gives the catalogue path, the backup folder and the stored
             // file.
             QFile::remove(stored);
             QDir().mkpath(stored);
         },
         RLIM_INFINITY,
         QStringLiteral("%1 in the iTunes Backup %2 cannot be copied: The stored file %3 of \"%1\" in the domain "
                        "\"MediaDomain\" is not a regular file.")
             .arg(kImagePath, backupFolder(), stored),
         [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        std::unique_ptr<RecordingProgress> progress;
        {
            // The limit object lives only for this block, so it is gone before the error is
            // checked and the case is repaired. A limit of 0 makes the first write into the SMS
            // folder fail with "File too large".
            FileSizeLimit limit(c.fileSizeLimit);
            progress = run();
        }
        EXPECT_EQ(progress->result(), 0);
        EXPECT_EQ(progress->errorText().toStdString(), c.expected.toStdString());
        c.repair();
        // No cache folder remains after any of the failures.
        EXPECT_FALSE(QFileInfo::exists(cacheFolder()));
    }
}

namespace
{

struct HostileNameCase
{
    std::string name;
    QString nodeName;
    bool folder;
};

void PrintTo(const HostileNameCase &c, std::ostream *os)
{
    *os << c.name;
}

class CacheThreadHostileNameTest : public CacheThreadTest, public ::testing::WithParamInterface<HostileNameCase>
{};

} // namespace

LARKSPAN_THREADED_SUITE(CacheThreadHostileNameTest);

// However the tree came to hold it, a node whose name is no plain file name
// writes nothing, inside or outside the cache.
TEST_P(CacheThreadHostileNameTest, IsRefusedAndNothingIsWritten)
{
    writeBackup(m_sample.files());
    // const_cast lets the test edit the tree the manifest built, so the run meets the hostile name
    // without any catalogue having produced it.
    auto *sms = const_cast<Node *>(findNode(m_manifest->root, {"Library", "SMS"}));
    const Node *db = findNode(m_manifest->root, {"Library", "SMS", "sms.db"});
    ASSERT_TRUE(sms && db);
    // Copied from sms.db's record; the folder cases change only the mode.
    MbdbRecord record = db->record;
    if (GetParam().folder)
        record.mode = G::FolderMode;
    auto *hostile = new Node(sms, record, GetParam().nodeName);
    // Prepended, so it comes first among the SMS folder's children.
    sms->children.prepend(hostile);
    // A folder case also gets a child, escape.db, a file that would be written through the hostile
    // name.
    if (GetParam().folder)
        hostile->children.append(new Node(hostile, db->record, QStringLiteral("escape.db")));
    // The test folder without backup and cache, compared with itself after the run.
    const QMap<QString, QByteArray> before = outside();

    const auto progress = run();
    EXPECT_EQ(progress->result(), 0);
    EXPECT_NE(progress->errorText().indexOf(QLatin1String("not a plain file name")), -1)
        << progress->errorText().toStdString();
    EXPECT_EQ(outside(), before);
    EXPECT_FALSE(QFileInfo::exists(cacheFolder()));
}

// ForbiddenOnly holds only characters that names lose, so nothing of its name is left. The other
// names are a parent, the same folder, empty, blanks, and ".." between separators.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheThreadHostileNameTest,
    ::testing::Values(HostileNameCase{"ParentFolder", "..", true}, HostileNameCase{"ParentFile", "..", false},
                      HostileNameCase{"SameFolder", ".", true}, HostileNameCase{"Empty", "", false},
                      HostileNameCase{"BlanksOnly", "   ", true}, HostileNameCase{"ForbiddenOnly", "*?", false},
                      HostileNameCase{"SeparatorsAroundParent", "/../", true}),
    CaseName());

// End to end: a catalogue whose paths climb out of their folders.
TEST_F(CacheThreadTest, AHostileCatalogueWritesNothingOutsideTheCache)
{
    // The catalogue itself holds paths with "..", written straight into the backup.
    m_result = G::write(backupFolder(),
                        {G::folder("HomeDomain", "Library"), G::folder("HomeDomain", "Library/SMS"),
                         G::file("HomeDomain", "Library/SMS/sms.db", "db"), G::folder("HomeDomain", "Library/SMS/.."),
                         G::file("HomeDomain", "Library/SMS/../../../../../../escape.txt", "escaped"),
                         G::folder("HomeDomain", "Library/SMS/../../.."),
                         G::file("HomeDomain", "Library/SMS/../../../../x.db", "escaped")},
                        m_options);
    const QMap<QString, QByteArray> before = outside();

    m_manifest = std::make_unique<BackupManifest>(backupFolder());
    m_manifest->loadInfo();
    bool loaded = true;
    // Loading may refuse such a catalogue by throwing. Then there is nothing to run, and only the
    // checks below apply.
    try {
        m_manifest->loadFiles();
    } catch (const std::exception &) {
        loaded = false;
    }
    if (loaded)
        run();
    EXPECT_EQ(outside(), before);
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("escape.txt")));
    // The parent of the test folder is checked too, since the paths climb above it.
    EXPECT_FALSE(QFileInfo::exists(QDir(m_dir.path()).absoluteFilePath("../escape.txt")));
}

// What the cache holds of a backup follows its catalogue: a file it lists no
// more, or whose stored file is gone, leaves the cache with the next run (a
// log kept beside a new sms.db would be read with it); the merge's copies
// beside the cached sms.db stay, and so does whatever the catalogue lists.
TEST_F(CacheThreadTest, AFileTheCatalogueNoLongerListsLeavesTheCache)
{
    const QByteArray log = "the log of the older sms.db";
    const QByteArray mergeCopy = "the merge's copy of the sms.db";
    struct Case
    {
        const char *name;
        bool listed; // by the second catalogue
        bool stored; // in the backup folder then
    };
    const Case cases[] = {{"its record gone, its stored file left", false, true},
                          {"its record kept, its stored file gone", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty backup and cache folders, so the first case leaves nothing
        // behind for the second.
        QDir(cacheFolder()).removeRecursively();
        QDir(backupFolder()).removeRecursively();
        const QList<G::File> files = m_sample.files();
        // The first backup adds a side file, sms.db-wal, to the sample.
        writeBackup(files + QList<G::File>{G::file("HomeDomain", "Library/SMS/sms.db-wal", log)});
        ASSERT_EQ(run()->result(), 1);
        QMap<QString, QByteArray> expected = m_sample.cached();
        expected.insert(QStringLiteral("SMS/sms.db-wal"), log);
        ASSERT_EQ(listing(cacheLibrary()), expected);
        // A file that no catalogue lists, placed beside the cached sms.db.
        writeWholeFile(cacheLibrary() + QStringLiteral("/SMS/sms.db1700000000"), mergeCopy);

        // The second catalogue lists the side file or not, as the case says.
        m_result = G::write(
            backupFolder(),
            c.listed ? files + QList<G::File>{G::file("HomeDomain", "Library/SMS/sms.db-wal", log)} : files, m_options);
        const QString stored = storedPath("HomeDomain", "Library/SMS/sms.db-wal");
        // When the case says stored, the stored file is written even if the catalogue no longer
        // lists it.
        if (c.stored)
            writeWholeFile(stored, log);
        else
            QFile::remove(stored);
        openBackup();
        ASSERT_EQ(run()->result(), 1);
        // In both cases the side file has left the cache, and the unlisted file beside sms.db
        // stays.
        expected.remove(QStringLiteral("SMS/sms.db-wal"));
        expected.insert(QStringLiteral("SMS/sms.db1700000000"), mergeCopy);
        EXPECT_EQ(listing(cacheLibrary()), expected);
    }
}

// A side file of the sms.db far larger than a phone writes (a sparse file
// costs no disk): the run ends with words that name it, before copying it,
// and leaves no cache.
TEST_F(CacheThreadTest, ASideFileLargerThanAPhoneWritesEndsTheRunUnread)
{
    QList<G::File> files = m_sample.files();
    files << G::file("HomeDomain", "Library/SMS/sms.db-wal", "a log");
    writeBackup(files);
    // Twice the 20000-byte sms.db, plus 64 MiB, plus one byte: 67148865 bytes. The message gives
    // this as 64 MB (size >> 20) beside an sms.db of 0 MB, since 20000 >> 20 is 0.
    const qint64 size = 2 * qint64(m_sample.smsDb.size()) + (qint64(64) << 20) + 1;
    // QFile::resize lengthens the stored file without the test writing its bytes.
    ASSERT_TRUE(QFile::resize(storedPath("HomeDomain", "Library/SMS/sms.db-wal"), size));

    const auto progress = run();
    EXPECT_EQ(progress->result(), 0);
    // The whole text is compared: the catalogue path, the backup folder and both sizes in whole
    // MB.
    EXPECT_EQ(progress->errorText().toStdString(),
              QStringLiteral("Library/SMS/sms.db-wal in the iTunes Backup %1 holds %2 MB beside an sms.db of 0 MB, far "
                             "more than a phone writes, so the backup's messages cannot be read from it.")
                  .arg(backupFolder())
                  .arg(size >> 20)
                  .toStdString());
    EXPECT_FALSE(QFileInfo::exists(cacheFolder()));
}
