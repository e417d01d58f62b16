// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

#include "AddressBookFixture.h"
#include "AppFolders.h"
#include "AppHomeFixture.h"
#include "BackupFolders.h"
#include "BackupGenerator.h"
#include "BackupManifest.h"
#include "CaseName.h"
#include "DialogSteps.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "IOS5DbFixture.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "LoadItunesBackupDlg.h"
#include "LocalDbSelForm.h"
#include "Log.h"
#include "MainWindowProbe.h"
#include "MessageBoxAnswerer.h"
#include "ModalDialogDriver.h"
#include "PasscodeDlg.h"
#include "RichText.h"
#include "SampleBackups.h"
#include "ServiceUrlScope.h"
#include "Sqlite3DB.h"
#include "ThreadedSuite.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

using G = BackupGenerator;

// What the process writes to one of its standard streams while this lives,
// kept in a file in its place.
class StreamCapture
{
public:
    explicit StreamCapture(int fd)
        : m_fd(fd)
    {
        // Flushes C stdio buffers first, so earlier output still reaches the real stream. The
        // original descriptor is duplicated to keep it, and fd is then pointed at the temporary
        // file.
        std::fflush(nullptr);
        m_saved = ::dup(fd);
        m_file.open();
        ::dup2(m_file.handle(), fd);
    }
    // Puts the stream back if text() was never called.
    ~StreamCapture() { restore(); }
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Restores first, so buffered output is flushed into the file and later writes go back to the
    // real stream, then reads from the start. A second call reads the same file again.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        // A value of -1 means the stream is already back, so the file and descriptors are left
        // alone.
        if (m_saved < 0)
            return;
        // The flush must come before dup2, or output still buffered would go to the real stream
        // instead of the file.
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }
    int m_fd;
    int m_saved = -1;
    // Receives the redirected stream until restore runs.
    QTemporaryFile m_file;
};

const QString kNoSmsDb = QStringLiteral("Found no message database file in this iTunes backup.");
const QString kInvalidPassword = QStringLiteral("Invalid password.");

// A phone's iOS 5 sms.db: two SMS conversations, three messages.
QByteArray ios5SmsDb()
{
    QTemporaryDir dir;
    {
        // The fixture lives only in this block and is gone before the file is read below.
        IOS5DbFixture fx(dir.path(), IOS5DbFixture::BeforeIMessage);
        fx.addGroup(1, 11, 2);
        fx.addMember(1, 1, QStringLiteral("+15550000001"), QString());
        fx.addGroup(2, 22, 3);
        fx.addMember(2, 2, QStringLiteral("+15550000002"), QString());
        // Flags are 2 for each "Hello" and 3 for "Reply 1"; the import test later expects only
        // "Reply 1" to be stored as sent.
        const struct
        {
            qint64 rowid, group;
            const char *address, *text;
            int flags;
        } rows[] = {
            {1, 1, "+15550000001", "Hello 1", 2},
            {2, 1, "+15550000001", "Reply 1", 3},
            {3, 2, "+15550000002", "Hello 2", 2},
        };
        for (const auto &r : rows) {
            IOS5DbFixture::Sms s;
            s.rowid = r.rowid;
            s.groupId = r.group;
            s.address = QLatin1String(r.address);
            s.text = QLatin1String(r.text);
            s.flags = r.flags;
            // Messages are one minute apart, for example rowid 2 gives 1350000120.
            s.date = 1350000000 + r.rowid * 60;
            fx.addSms(s);
        }
    }
    return readWholeFile(IOS5DbFixture::smsDbPath(dir.path()));
}

using SampleBackups::ios6SmsDb;

// The sample sms.db changed by the statements.
QByteArray alteredSmsDb(const QStringList &statements)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    // The sample with three conversations is the base for every altered database.
    writeWholeFile(path, ios6SmsDb(3));
    {
        Sqlite3DB db;
        db.openThrow(path, Sqlite3DB::ReadWrite);
        for (const QString &sql : statements)
            db.executeThrow(Sqlite3Sql(sql));
    }
    return readWholeFile(path);
}

// The sample sms.db with the attachment tables replaced by views over rows
// without end: before the views were refused, the read never ended.
QByteArray endlessViewsSmsDb()
{
    // A recursive query with no stop, so the views behave as tables with endless rows.
    const QString endless = QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
                                           "SELECT x AS ROWID, x AS message_id, x AS attachment_id, 'g' || x AS guid "
                                           "FROM c");
    return alteredSmsDb({QStringLiteral("DROP TABLE attachment"), QStringLiteral("DROP TABLE message_attachment_join"),
                         QStringLiteral("CREATE VIEW attachment AS ") + endless,
                         QStringLiteral("CREATE VIEW message_attachment_join AS ") + endless});
}

// The sample sms.db with the first page of each table's rows made no page at
// all: SQLite finds the file damaged at the first read of a table.
QByteArray damagedSmsDb()
{
    // The root page n of a table begins at byte (n - 1) × pageSize; with a page size of 4096, root
    // page 3 starts at byte 8192. That first byte is the b-tree page type, and 0x7f is no valid
    // type. "rootpage>1" spares page 1, which starts with the file header.
    QByteArray bytes = ios6SmsDb(3);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    writeWholeFile(path, bytes);
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadOnly);
    Sqlite3Cursor size = db.queryThrow(Sqlite3Sql("PRAGMA page_size"));
    size.moveNext();
    const qint64 pageSize = size.getInt64(0);
    size = Sqlite3Cursor();
    Sqlite3Cursor roots =
        db.queryThrow(Sqlite3Sql("select rootpage from sqlite_master where type='table' and rootpage>1"));
    while (roots.moveNext())
        bytes[(roots.getInt64(0) - 1) * pageSize] = char(0x7f);
    return bytes;
}

QList<G::File> backupFiles(const QByteArray &smsDb)
{
    return SampleBackups::smsDbFiles(smsDb);
}

QString writeBackup(const QString &name, const QList<G::File> &files, const G::Options &options = G::Options())
{
    return SampleBackups::writeItunesBackup(name, files, options);
}

// One line per message of a message source: "<identifier>|<sent>|<text>".
QStringList contentOf(AbsMessageDb &db)
{
    // Reads every message into a fresh data set and closes the source. Each message becomes one
    // line, with an empty identifier when it has no chat. The lines are sorted so the result does
    // not depend on read order.
    MsgDataSet set = MsgDataSet::create();
    db.messages(set, 0);
    db.close();
    QStringList lines;
    for (const _MsgMessage *m : set.messageList())
        lines.append(QStringLiteral("%1|%2|%3")
                         .arg(m->chat ? m->chat->chat_identifier : QString())
                         .arg(m->is_from_me)
                         .arg(m->text));
    lines.sort();
    return lines;
}

QStringList localDbContent(const QString &name)
{
    // Opens the local database folder of that name under the program's local databases folder.
    IOS6MessageDb db(QDir(localDatabasesDir().filePath(name)), QString(), false);
    return contentOf(db);
}

// Every entry below a folder, as paths relative to it.
QStringList listing(const QString &root)
{
    QStringList out;
    // Includes hidden and system entries in every subfolder, so a before/after comparison catches
    // any new file.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    out.sort();
    return out;
}

QString cacheFolderOf(const QString &backupFolder)
{
    // The cache folder is named by the backup's manifest id under itunes_cache in the app data
    // folder.
    return appDataDir().filePath(QStringLiteral("itunes_cache/") + BackupManifest(backupFolder).id());
}

using DialogSteps::confirmName;
using DialogSteps::loadBackup;
using DialogSteps::typePassword;

class ImportItunesTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(driver.pendingSteps(), 0) << "dialogs that never came";
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(',').toStdString();
        // The dialog checks run before the window goes.
        window.reset();
    }

    // The window is built after the test has written its backups.
    void build() { window = std::make_unique<MainWindowProbe>(); }

    QStringList localDbNames() const
    {
        QStringList names;
        for (const AbsTreeItemModel::_ItemNode *n : window->mainModel()->localDbRoot()->children)
            names.append(n->name);
        return names;
    }

    void import()
    {
        QString target;
        // importMessages reports the database it imported into through target, which lastTarget
        // keeps for the checks.
        window->importMessages(target);
        lastTarget = target;
    }

    EnglishTexts english;
    ServiceUrlScope url{QStringLiteral("none:")};
    MessageBoxAnswerer boxes;
    ModalDialogDriver driver;
    std::unique_ptr<MainWindowProbe> window;
    QString lastTarget;
};

// --- a backup's messages reach a new local database ---------------------------------

struct KindCase
{
    const char *name;
    // encrypted adds a password step; ios5 selects the iOS 5 sms.db instead of the iOS 6 one.
    bool encrypted;
    bool ios5;
};

void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.name;
}

class ImportKindTest : public ImportItunesTest, public ::testing::WithParamInterface<KindCase>
{};

LARKSPAN_THREADED_SUITE(ImportKindTest);

TEST_P(ImportKindTest, IntoANewDatabaseNamedAfterTheDeviceAndASecondImportAddsNothing)
{
    const KindCase &c = GetParam();
    G::Options options;
    options.deviceName = QStringLiteral("Ann's iPhone");
    options.encrypted = c.encrypted;
    const QString folder = writeBackup("b1", backupFiles(c.ios5 ? ios5SmsDb() : ios6SmsDb(3)), options);
    build();

    // The same backup is imported twice; the second run must add no messages and no second
    // database.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        QString proposed;
        driver.then<LoadItunesBackupDlg>(loadBackup(folder));
        if (c.encrypted)
            driver.then<PasscodeDlg>(typePassword(QStringLiteral("secret")));
        driver.then<LocalDbSelForm>(confirmName(&proposed));
        boxes.click(QMessageBox::Ok); // the worker's success

        import();

        EXPECT_EQ(driver.pendingSteps(), 0);
        // The name proposed is the device name followed by "_Backup".
        EXPECT_EQ(proposed, QStringLiteral("Ann's iPhone_Backup"));
        EXPECT_EQ(lastTarget, QStringLiteral("Ann's iPhone_Backup"));
        // Each run shows exactly one more box, the success notice.
        ASSERT_EQ(boxes.shown().size(), run + 1);
        EXPECT_EQ(boxes.shown().last().icon, QMessageBox::Information);
        EXPECT_EQ(localDbNames(), QStringList{"Ann's iPhone_Backup"});
    }
    // The second run found every message stored already.
    const QStringList stored = localDbContent(QStringLiteral("Ann's iPhone_Backup"));
    // For the iOS 5 file only the three texts and the sent mark of "Reply 1" are checked.
    if (c.ios5) {
        EXPECT_EQ(stored.size(), 3);
        EXPECT_EQ(stored.filter(QStringLiteral("Hello 1")).size(), 1);
        EXPECT_EQ(stored.filter(QStringLiteral("Reply 1")).size(), 1);
        EXPECT_EQ(stored.filter(QStringLiteral("Hello 2")).size(), 1);
        EXPECT_EQ(stored.filter(QStringLiteral("|1|Reply 1")).size(), 1);
    } else {
        // ios6SmsDb(3) holds three conversations of one received and one sent message each.
        EXPECT_EQ(stored,
                  (QStringList{"+15550000001|0|Hello 1", "+15550000001|1|Reply 1", "+15550000002|0|Hello 2",
                               "+15550000002|1|Reply 2", "+15550000003|0|Hello 3", "+15550000003|1|Reply 3"}));
    }
    // The tree shows the new database with its conversations.
    auto *node = window->findLocalDb(QStringLiteral("Ann's iPhone_Backup"));
    ASSERT_NE(node, nullptr);
    // One child per conversation: 2 for iOS 5 and 3 for iOS 6, holding 3 and 6 messages.
    EXPECT_EQ(node->children.size(), c.ios5 ? 2 : 3);
    EXPECT_EQ(node->dataSet.data()->messages.size(), c.ios5 ? 3 : 6);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportKindTest,
                         ::testing::Values(KindCase{"PlainIOS6", false, false}, KindCase{"EncryptedIOS6", true, false},
                                           KindCase{"PlainIOS5", false, true}),
                         CaseName());

LARKSPAN_THREADED_SUITE(ImportItunesTest);

TEST_F(ImportItunesTest, AWrongPasswordKeepsTheDialogOpenForAnotherTry)
{
    G::Options options;
    options.encrypted = true;
    const QString folder = writeBackup("enc", backupFiles(ios6SmsDb(1)), options);
    build();

    // Two password dialogs in turn: the wrong one, after which the dialog stays for another try,
    // then the right one.
    driver.then<LoadItunesBackupDlg>(loadBackup(folder))
        .then<PasscodeDlg>(typePassword(QStringLiteral("wrong")))
        .then<PasscodeDlg>(typePassword(QStringLiteral("secret")))
        .then<LocalDbSelForm>(confirmName(nullptr));
    // Two answers: the invalid-password warning, then the success notice.
    boxes.click(QMessageBox::Ok).click(QMessageBox::Ok);
    import();

    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.shown()[0].text, kInvalidPassword);
    // Without a device name, the database is named after the default "Test iPhone".
    EXPECT_EQ(localDbContent(QStringLiteral("Test iPhone_Backup")),
              (QStringList{"+15550000001|0|Hello 1", "+15550000001|1|Reply 1"}));
}

// --- roads that end early leave nothing behind --------------------------------------

TEST_F(ImportItunesTest, CancellingThePasswordEndsSilently)
{
    G::Options options;
    options.encrypted = true;
    const QString folder = writeBackup("enc", backupFiles(ios6SmsDb(1)), options);
    build();

    driver.then<LoadItunesBackupDlg>(loadBackup(folder)).thenReject<PasscodeDlg>();
    import();

    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_TRUE(localDbNames().isEmpty());
    // Cancelling leaves neither a local database folder nor a backup cache.
    EXPECT_TRUE(listing(localDatabasesDir().absolutePath()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cacheFolderOf(folder)));
}

TEST_F(ImportItunesTest, CancellingTheBackupListOrTheNameEndsSilently)
{
    const QString folder = writeBackup("plain", backupFiles(ios6SmsDb(1)));
    build();

    // First the backup list is cancelled, then a second import cancels the name dialog. No box may
    // appear in either case.
    driver.thenReject<LoadItunesBackupDlg>();
    import();
    EXPECT_FALSE(QFileInfo::exists(cacheFolderOf(folder)));

    driver.then<LoadItunesBackupDlg>(loadBackup(folder)).thenReject<LocalDbSelForm>();
    import();
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_TRUE(localDbNames().isEmpty());
    EXPECT_TRUE(listing(localDatabasesDir().absolutePath()).isEmpty());
}

TEST_F(ImportItunesTest, ABackupWithoutMessagesDatabaseSaysSoAndLeavesNothing)
{
    // The backup has only an address book, with no sms.db at all.
    const QString folder = writeBackup("nosms",
                                       {G::folder("HomeDomain", ""), G::folder("HomeDomain", "Library"),
                                        G::folder("HomeDomain", "Library/AddressBook"),
                                        G::file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "book")});
    build();

    driver.then<LoadItunesBackupDlg>(loadBackup(folder));
    // Answers the error box.
    boxes.click(QMessageBox::Ok);
    import();

    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.shown()[0].text.contains(kNoSmsDb)) << boxes.shown()[0].text.toStdString();
    EXPECT_TRUE(localDbNames().isEmpty());
    EXPECT_TRUE(listing(localDatabasesDir().absolutePath()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cacheFolderOf(folder)));
}

// A backup whose sms.db holds no messages, poses views as its tables or is
// damaged: the error names the file in the backup and the backup, says what
// the file is not, and never shows the program's cache.
TEST_F(ImportItunesTest, AMessagesFileThatIsNoMessageDatabaseIsNamedInTheBackup)
{
    struct Case
    {
        const char *name;
        QByteArray smsDb;
        const char *expected; // %1: the backup folder
    };
    // Zero bytes, bytes that are no database, views in place of tables, and damaged pages each get
    // a different sentence.
    const Case cases[] = {
        {"ZeroBytes", QByteArray(), "Library/SMS/sms.db in the iTunes Backup %1 is not a message database."},
        {"NoDatabase", QByteArray("These are not the bytes of a database.\n").repeated(200),
         "Library/SMS/sms.db in the iTunes Backup %1 is not a message database: file is not a database"},
        {"EndlessViews", endlessViewsSmsDb(),
         "Library/SMS/sms.db in the iTunes Backup %1 is not a message database: attachment is not a table."},
        {"Damaged", damagedSmsDb(),
         "Library/SMS/sms.db in the iTunes Backup %1 is damaged and cannot be read. Read the messages from another "
         "copy of it, or from a new backup of the phone."},
    };
    build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted per case, so each case must add exactly one box.
        const qsizetype before = boxes.shown().size();
        const QString folder = writeBackup(c.name, backupFiles(c.smsDb));
        driver.then<LoadItunesBackupDlg>(loadBackup(folder));
        boxes.click(QMessageBox::Ok);
        import();

        ASSERT_EQ(boxes.shown().size(), before + 1);
        const QString text = boxes.shown().last().text;
        // The expected sentence names the backup folder in place of %1.
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.expected).arg(folder))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("itunes_cache"))) << text.toStdString();
        EXPECT_TRUE(localDbNames().isEmpty());
    }
}

// A folder added through the list's link whose catalogue is missing, or a
// backup deleted while the list showed it: the sentence names the backup and
// says what to do, where the catalogue's bare reason was shown.
TEST_F(ImportItunesTest, ABackupWithoutItsCatalogueOrGoneIsNamedWithWhatToDo)
{
    struct Case
    {
        const char *name;
        bool removeFolder;    // else only Manifest.mbdb goes, before the list
        const char *expected; // %1: the backup folder
    };
    const Case cases[] = {
        {"CatalogueMissing", false,
         "The iTunes Backup %1 has no Manifest.mbdb: the backup is not complete. Make a new backup of the phone, "
         "then import that one."},
        {"DeletedWhileListed", true,
         "The iTunes Backup %1 is no longer there: it was moved or deleted after the list was made. Choose it "
         "again where it is now."},
    };
    build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder outside the usual backup location, reached only through the list's link.
        QTemporaryDir elsewhere;
        const QString folder = elsewhere.filePath("copied");
        BackupGenerator::write(folder, backupFiles(ios6SmsDb(1)));
        if (!c.removeFolder) {
            // Only the catalogue goes; the rest of the backup stays.
            ASSERT_TRUE(QFile::remove(folder + "/Manifest.mbdb"));
        }
        // The link's folder chooser is replaced, so it returns the folder without a file dialog.
        // It is reset after the import so later cases start from the default.
        LoadItunesBackupDlg::setFolderChooser([&](const QString &) { return folder; });
        const bool removeFolder = c.removeFolder;
        // Adds the folder through the link. For the deleted case it removes the folder while the
        // list shows it, then presses Load.
        driver.then<LoadItunesBackupDlg>([&folder, removeFolder](LoadItunesBackupDlg &dlg) {
            emit dlg.findChild<QLabel *>(QStringLiteral("lbAddOther"))->linkActivated(QStringLiteral("#"));
            if (removeFolder)
                QDir(folder).removeRecursively();
            QTest::mouseClick(dlg.findChild<QPushButton *>(QStringLiteral("btnLoad")), Qt::LeftButton);
            return true;
        });
        const qsizetype before = boxes.shown().size();
        boxes.click(QMessageBox::Ok);
        import();
        LoadItunesBackupDlg::setFolderChooser({});

        ASSERT_EQ(boxes.shown().size(), before + 1);
        // The box text is reduced to plain text before the sentence is searched.
        const QString shown = shownPlainText(boxes.shown().last().text);
        EXPECT_TRUE(shown.contains(QString::fromLatin1(c.expected).arg(folder))) << shown.toStdString();
        EXPECT_TRUE(localDbNames().isEmpty());
    }
}

struct HostileCase
{
    const char *name;
    const char *domain;
    const char *path;
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class ImportHostileTest : public ImportItunesTest, public ::testing::WithParamInterface<HostileCase>
{};

TEST_P(ImportHostileTest, ARecordLeadingOutOfTheCacheWritesNothing)
{
    QList<G::File> files = backupFiles(ios6SmsDb(1));
    // An extra record whose domain or path points outside the cache, with "escaped" as its
    // content.
    files.append(G::file(QLatin1String(GetParam().domain), QLatin1String(GetParam().path), "escaped"));
    const QString folder = writeBackup("hostile", files);
    build();
    const QString home = QDir::homePath();
    // The whole home folder is listed before the import and compared afterwards.
    const QStringList before = listing(home);

    driver.then<LoadItunesBackupDlg>(loadBackup(folder));
    boxes.click(QMessageBox::Ok);
    import();

    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Critical);
    // The record's path is named as typed, whatever it holds.
    const QString shown = shownPlainText(boxes.shown()[0].text);
    // The path must appear as typed, markup included, which is possible only if it is not
    // interpreted.
    EXPECT_TRUE(shown.contains(QLatin1String(GetParam().path))) << shown.toStdString();
    EXPECT_TRUE(localDbNames().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cacheFolderOf(folder)));
    // Nothing appeared anywhere in the home (the log aside).
    QStringList added;
    for (const QString &entry : listing(home)) {
        // The log folder may change during the import, so it is ignored.
        if (!before.contains(entry) && !entry.contains(QLatin1String("qlogs")))
            added.append(entry);
    }
    EXPECT_TRUE(added.isEmpty()) << added.join(' ').toStdString();
    // Home, the temp folder and /tmp are each searched for any escape* file left by the records.
    for (const QString &root : {home, QDir::tempPath(), QDir::rootPath() + QStringLiteral("tmp")}) {
        QDirIterator it(root, {QStringLiteral("escape*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // googletest evaluates the streamed message only on failure, so next() runs only when a
        // file was found.
        EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportHostileTest,
    ::testing::Values(HostileCase{"DotDotInPath", "HomeDomain", "Library/SMS/../../../../../../escape-a.db"},
                      HostileCase{"DotDotAppDomain", "AppDomain-../../../../escape-b", "Library/x.db"},
                      HostileCase{"AbsolutePath", "HomeDomain", "/tmp/escape-c.db"},
                      HostileCase{"DotDotUnderSms", "HomeDomain", "Library/SMS/../escape-d.db"},
                      HostileCase{"MarkupInPath", "HomeDomain",
                                  "Library/SMS/<img src=x.png><a href=x.invalid>y<\\a>/../../../escape-e.db"}),
    CaseName());

// --- where the import starts --------------------------------------------------------

// Under a new name whose folder cannot be made (a read-only data folder; a
// file of that name in the way, whoever runs the test) the import says so
// before anything is written, naming the folder and what to do, as a notice:
// it is no error of the program's to report.
TEST_F(ImportItunesTest, ANewNameWhoseFolderCannotBeMadeIsSaidWithWhatToDo)
{
    const QString folder = writeBackup("plain", backupFiles(ios6SmsDb(2)));
    const QString databases = localDatabasesDir().absolutePath();
    struct Case
    {
        const char *name;
        std::function<bool()> prepare; // false: not to be had here
        std::function<void()> undo;
        const char *reason;
    };
    // The same name the dialog proposes, so a file there blocks the new folder.
    const QString inTheWay = localDatabasesDir().filePath(QStringLiteral("Test iPhone_Backup"));
    const Case cases[] = {
        {"a file of that name", [&] { return writeWholeFile(inTheWay, "old"), true; }, [&] { QFile::remove(inTheWay); },
         "Not a directory"},
        {"a read-only folder of local databases",
         [&] { return ::geteuid() != 0 && QFile::setPermissions(databases, QFile::ReadOwner | QFile::ExeOwner); },
         [&] { QFile::setPermissions(databases, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); },
         "Permission denied"},
    };
    build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.prepare())
            continue;
        driver.then<LoadItunesBackupDlg>(loadBackup(folder)).then<LocalDbSelForm>(confirmName(nullptr));
        boxes.click(QMessageBox::Ok);
        const int before = int(boxes.shown().size());
        import();
        // Undone right after the import, before the assertions, so a failing ASSERT cannot leave
        // the folder read-only or the file in place.
        c.undo();

        ASSERT_EQ(boxes.shown().size(), before + 1);
        const auto &box = boxes.shown().last();
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        // %1 is the blocked folder, %2 the system's reason and %3 the local databases folder.
        EXPECT_EQ(shownPlainText(box.text).toStdString(),
                  QStringLiteral("The local database \"Test iPhone_Backup\" cannot be made: its folder %1 cannot be "
                                 "created: %2. Make the folder %3 writable for you, or choose another name, then try "
                                 "again.")
                      .arg(inTheWay, QLatin1String(c.reason), databases)
                      .toStdString());
        EXPECT_TRUE(localDbNames().isEmpty());
    }
}

// Every import reads the phone's address book, which says so in the log.
// Standard error stays empty: debug lines go to the log file (and, as the
// log writes them, to standard output), and so does anything else said on
// the way.
TEST_F(ImportItunesTest, AnImportWritesNothingOnStandardErrorAndItsDebugLinesToTheLog)
{
    QTemporaryDir source;
    {
        // The address book is built in a separate folder, and its file is copied into the backup
        // below.
        AddressBookFixture book(source.path());
        book.addPerson(1, QStringLiteral("Ann"), QString(), QStringLiteral("Lee"));
        book.addValue(1, QStringLiteral("+15550000001"));
        book.write();
    }
    QList<G::File> files = backupFiles(ios6SmsDb(2));
    files.append(G::folder("HomeDomain", "Library/AddressBook"));
    files.append(G::file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb",
                         readWholeFile(AddressBookFixture(source.path()).addressBookPath())));
    const QString folder = writeBackup("plain", files);
    build();
    const QString logs = appDataDir().filePath(QStringLiteral("qlogs"));
    // Logging is started only after the window exists, so the import's own lines are what reach
    // this folder.
    initLog(logs, 10);

    driver.then<LoadItunesBackupDlg>(loadBackup(folder)).then<LocalDbSelForm>(confirmName(nullptr));
    boxes.click(QMessageBox::Ok);
    QByteArray errors;
    QByteArray output;
    {
        // Both streams are captured only around the import, and each text() call restores its
        // stream before reading it.
        StreamCapture standardError(STDERR_FILENO);
        StreamCapture standardOutput(STDOUT_FILENO);
        import();
        errors = standardError.text();
        output = standardOutput.text();
    }
    // Puts Qt's default message handler back, so later tests do not write through the handler in
    // place here.
    qInstallMessageHandler(nullptr);

    // ios6SmsDb(2) holds four messages, all of which must arrive.
    EXPECT_EQ(localDbContent(QStringLiteral("Test iPhone_Backup")).size(), 4);
    EXPECT_EQ(errors.toStdString(), "");
    EXPECT_TRUE(output.contains("rebuild IOSContactsMemDb.\n")) << output.toStdString();
    const QStringList logFiles = QDir(logs).entryList(QDir::Files);
    // Exactly one log file must have been written.
    ASSERT_EQ(logFiles.size(), 1);
    const QString log = QString::fromUtf8(readWholeFile(QDir(logs).filePath(logFiles.first())));
    // Matches a whole line of the form "(D hh:mm:ss) rebuild IOSContactsMemDb."; with
    // MultilineOption, ^ and $ match at each line of the log.
    static const QRegularExpression debugLine(
        QStringLiteral("^\\(D \\d\\d:\\d\\d:\\d\\d\\) rebuild IOSContactsMemDb\\.$"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(debugLine.match(log).hasMatch()) << log.toStdString();
}

TEST_F(ImportItunesTest, FromTheFileMenu)
{
    const QString folder = writeBackup("plain", backupFiles(ios6SmsDb(2)));
    build();

    QString proposed;
    driver.then<LoadItunesBackupDlg>(loadBackup(folder)).then<LocalDbSelForm>(confirmName(&proposed));
    boxes.click(QMessageBox::Ok);
    ASSERT_TRUE(window->triggerFileMenuEntry(QStringLiteral("Import SMS from iTunes Backup to Local Database")));

    EXPECT_EQ(proposed, QStringLiteral("Test iPhone_Backup"));
    EXPECT_EQ(localDbNames(), QStringList{"Test iPhone_Backup"});
    EXPECT_EQ(localDbContent(QStringLiteral("Test iPhone_Backup")).size(), 4);
}

TEST_F(ImportItunesTest, FromALocalDatabasesMenuIntoThatDatabase)
{
    const QString folder = writeBackup("plain", backupFiles(ios6SmsDb(2)));
    // A database that already exists, to be proposed as the target instead of a new name.
    AppHomeFixture::addLocalDatabase(QStringLiteral("Archive"));
    build();
    auto *archive = window->findLocalDb(QStringLiteral("Archive"));
    ASSERT_NE(archive, nullptr);
    window->makeCurrent(archive);

    QString proposed;
    driver.then<LoadItunesBackupDlg>(loadBackup(folder)).then<LocalDbSelForm>(confirmName(&proposed));
    boxes.click(QMessageBox::Ok);
    ASSERT_TRUE(
        window->triggerTreeContextEntry(QStringLiteral("Import SMS from iTunes Backup to this Local Database")));

    EXPECT_EQ(proposed, QStringLiteral("Archive"));
    EXPECT_EQ(localDbNames(), QStringList{"Archive"});
    EXPECT_EQ(localDbContent(QStringLiteral("Archive")).size(), 4);
    // The database node gains one child per imported conversation, two here.
    EXPECT_EQ(archive->children.size(), 2);
    // The database on show shows what it holds now.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->currentNode(), archive);
    EXPECT_EQ(window->smsModel()->messages().size(), 4);
}

TEST_F(ImportItunesTest, FromTheLocalDatabaseRootsMenu)
{
    const QString folder = writeBackup("plain", backupFiles(ios6SmsDb(1)));
    build();
    window->makeCurrent(window->mainModel()->localDbRoot());

    QString proposed;
    driver.then<LoadItunesBackupDlg>(loadBackup(folder)).then<LocalDbSelForm>(confirmName(&proposed));
    boxes.click(QMessageBox::Ok);
    ASSERT_TRUE(window->triggerTreeContextEntry(QStringLiteral("Import SMS from iTunes Backup to Local Database")));
    EXPECT_EQ(proposed, QStringLiteral("Test iPhone_Backup"));
    EXPECT_EQ(localDbNames(), QStringList{"Test iPhone_Backup"});
}

TEST_F(ImportItunesTest, IntoALocalDatabaseOnlyFromALocalDatabase)
{
    AppHomeFixture::addStoredDevice(QStringLiteral("Desk Phone"), 1);
    build();
    // No node, a root, a device and one of its conversations: no dialog.
    const QList<AbsTreeItemModel::_ItemNode *> nodes{
        nullptr, window->mainModel()->localDbRoot(), window->mainModel()->deviceRoot(),
        window->mainModel()->deviceRoot()->children.value(0),
        window->mainModel()->deviceRoot()->children.value(0)->children.value(0)};
    for (AbsTreeItemModel::_ItemNode *node : nodes) {
        window->makeCurrent(node);
        // The action is invoked directly by name, bypassing whether a menu shows it.
        window->invoke("miImportToLocalDb");
    }
    // No dialog was handled and no box shown for any of the nodes.
    EXPECT_TRUE(driver.handled().isEmpty());
    EXPECT_TRUE(boxes.shown().isEmpty());
}

} // namespace
