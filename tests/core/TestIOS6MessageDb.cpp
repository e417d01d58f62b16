// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include "FileBytes.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "MsgDataSet.h"
#include "ThrownText.h"

namespace
{

// Column names of a table, in table order, read with a connection of its own.
QStringList columnsOf(const QString &path, const QString &table)
{
    // Each helper opens its own read-only connection, so it checks the file as stored on disk
    // rather than through the IOS6MessageDb connection under test.
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadOnly);
    QStringList names;
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA table_info(%1)").arg(table)));
    while (c.moveNext())
        names.append(c.getText(QStringLiteral("name")));
    return names;
}

// type:name of every schema object.
QStringList schemaObjects(const QString &path)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadOnly);
    QStringList names;
    // Sorting by type and then name makes the result comparable with a fixed list: indexes come
    // first, then tables, then triggers.
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("select type, name from sqlite_master order by type, name"));
    while (c.moveNext())
        names.append(c.getText(QStringLiteral("type")) + QLatin1Char(':') + c.getText(QStringLiteral("name")));
    return names;
}

// The whole stored schema; any ALTER or CREATE changes it.
QString schemaText(const QString &path)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadOnly);
    QString text;
    // Sorting by name makes two snapshots of an unchanged file compare equal. Each index and
    // trigger has its own row, so a new one shows up as well as an altered table.
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("select name, sql from sqlite_master order by name"));
    while (c.moveNext())
        text +=
            c.getText(QStringLiteral("name")) + QLatin1Char('=') + c.getText(QStringLiteral("sql")) + QLatin1Char('\n');
    return text;
}

// The message columns that follow the first 38 of a new file. The tests expect them at positions
// 38 to 49 of a new file and, on an old file, appended in exactly this order just before
// logic_hash.
const QStringList kLaterMessageColumns = {
    "is_audio_message",  "is_played",    "date_played",     "item_type",    "other_handle", "group_title",
    "group_action_type", "share_status", "share_direction", "is_expirable", "expire_state", "message_action_type"};

// Each test gets a fresh temporary root folder, which QTemporaryDir deletes when the fixture is
// destroyed. smsDb() is the path the object opens by default under that root.
class IOS6MessageDbOpenTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QDir root() const { return QDir(dir.path()); }
    QString smsDb() const { return IOS6SmsDbFixture::smsDbPath(root()); }
};

TEST_F(IOS6MessageDbOpenTest, ANewLocalDatabaseGetsTheWholeSchema)
{
    // With true as the third argument, the object builds a missing file and upgrades an old one.
    // With false, as in the tests further down, the file must already exist and is left unaltered.
    IOS6MessageDb db(root(), QString(), true);
    EXPECT_FALSE(QFileInfo::exists(smsDb())) << "the constructor touches no file";
    db.ensureOpen();
    ASSERT_TRUE(QFileInfo::exists(smsDb()));
    EXPECT_EQ(db.dbFilePath(), smsDb());
    EXPECT_EQ(db.srcDir().absolutePath(), root().absoluteFilePath(QStringLiteral("file-relay")));

    const QStringList message = columnsOf(smsDb(), QStringLiteral("message"));
    // The count is 51 = 38 columns of the old layout + 12 later columns + logic_hash, which comes
    // last.
    ASSERT_EQ(message.size(), 51);
    EXPECT_EQ(message.first(), QStringLiteral("ROWID"));
    EXPECT_EQ(message.last(), QStringLiteral("logic_hash"));
    // mid(38, 12) covers indices 38 to 49, so logic_hash at index 50 is the only column after the
    // later ones.
    EXPECT_EQ(message.mid(38, 12), kLaterMessageColumns);
    EXPECT_EQ(columnsOf(smsDb(), QStringLiteral("handle")),
              QStringList({"ROWID", "id", "country", "service", "uncanonicalized_id", "_ct_name", "_photo"}));
    // mid(12) skips the first twelve chat columns, so only the three at the end are checked.
    EXPECT_EQ(columnsOf(smsDb(), QStringLiteral("chat")).mid(12), QStringList({"display_name", "group_id", "_last"}));
    EXPECT_EQ(columnsOf(smsDb(), QStringLiteral("attachment")).size(), 12);

    // The sqlite_autoindex_* entries are the indexes SQLite makes for UNIQUE or PRIMARY KEY
    // constraints; handle has two such constraints. sqlite_sequence appears because at least one
    // table uses AUTOINCREMENT.
    const QStringList expected = {
        "index:chat_idx_identifier",
        "index:chat_idx_last",
        "index:chat_message_join_idx_message_id",
        "index:message_idx_handle",
        "index:message_idx_logic_hash",
        "index:sqlite_autoindex_attachment_1",
        "index:sqlite_autoindex_chat_1",
        "index:sqlite_autoindex_chat_handle_join_1",
        "index:sqlite_autoindex_chat_message_join_1",
        "index:sqlite_autoindex_handle_1",
        "index:sqlite_autoindex_handle_2",
        "index:sqlite_autoindex_message_1",
        "index:sqlite_autoindex_message_attachment_join_1",
        "table:attachment",
        "table:chat",
        "table:chat_handle_join",
        "table:chat_message_join",
        "table:handle",
        "table:message",
        "table:message_attachment_join",
        "table:sqlite_sequence",
        "trigger:clean_orphaned_attachments",
        "trigger:clean_orphaned_handles",
        "trigger:clean_orphaned_handles2",
        "trigger:clean_orphaned_messages",
        "trigger:clear_message_has_attachments",
        "trigger:set_message_has_attachments",
    };
    EXPECT_EQ(schemaObjects(smsDb()), expected);

    // The table map holds every table, sqlite_sequence included, and the
    // texts the column probes look for.
    EXPECT_FALSE(db.tableSql(QStringLiteral("sqlite_sequence")).isEmpty());
    // The probes match a column name together with its type, so "_last INTEGER" must appear with
    // exactly that spelling and spacing in the stored CREATE text.
    EXPECT_TRUE(db.tableSql(QStringLiteral("chat")).contains(QStringLiteral("_last INTEGER")));
    EXPECT_TRUE(db.tableSql(QStringLiteral("handle")).contains(QStringLiteral("_ct_name TEXT")));
    EXPECT_TRUE(db.tableSql(QStringLiteral("handle")).contains(QStringLiteral("_photo BLOB")));
    // item_type is one of the later columns and a new file has all of them, so hasItemType is true
    // here.
    EXPECT_TRUE(db.hasItemType());
    EXPECT_EQ(db.iosVersion(), 6);
}

TEST_F(IOS6MessageDbOpenTest, ASecondCallOnAnOpenObjectDoesNothing)
{
    IOS6MessageDb db(root(), QString(), true);
    db.ensureOpen();
    // handle() exposes the raw sqlite3 pointer. An unchanged pointer after the second call shows
    // the connection was neither reopened nor replaced.
    sqlite3 *first = db.handle();
    db.ensureOpen();
    EXPECT_EQ(db.handle(), first);
}

TEST_F(IOS6MessageDbOpenTest, AnOldLocalDatabaseGainsTheLaterColumnsOnceAndInOrder)
{
    {
        // The fixture lives in its own scope, so it is destroyed before anything else reads the
        // file.
        IOS6SmsDbFixture old(smsDb(), IOS6SmsDbFixture::OldLocal);
    }
    const QStringList before = columnsOf(smsDb(), QStringLiteral("message"));
    ASSERT_EQ(before.size(), 38);
    {
        IOS6MessageDb db(root(), QString(), true);
        db.ensureOpen();
        // The old message table has no item_type, so a true result shows the map was built from
        // the upgraded schema.
        EXPECT_TRUE(db.hasItemType()) << "the table map is read after the upgrade";
    }
    // The upgraded column order matches the order of a newly built file, so both layouts put each
    // column at the same position.
    EXPECT_EQ(columnsOf(smsDb(), QStringLiteral("message")), before + kLaterMessageColumns + QStringList{"logic_hash"});
    EXPECT_TRUE(columnsOf(smsDb(), QStringLiteral("chat")).contains(QStringLiteral("group_id")));
    EXPECT_TRUE(schemaObjects(smsDb()).contains(QStringLiteral("index:message_idx_logic_hash")));
    // Never added by an upgrade (the old file happens to have them).
    EXPECT_EQ(columnsOf(smsDb(), QStringLiteral("chat")).count(QStringLiteral("_last")), 1);

    // Snapshot after the upgrade. A second open has to find every later column already present and
    // skip each step.
    const QString upgraded = schemaText(smsDb());
    {
        IOS6MessageDb again(root(), QString(), true);
        again.ensureOpen();
    }
    EXPECT_EQ(schemaText(smsDb()), upgraded) << "a second open runs no statement";
}

TEST_F(IOS6MessageDbOpenTest, AFileThatHasLogicHashIsNotGivenTheIndex)
{
    {
        IOS6SmsDbFixture old(smsDb(), IOS6SmsDbFixture::OldLocal);
        // logic_hash is added by hand, so the upgrade finds the column already present. The index
        // is tied to the step that adds the column, so it is skipped along with it.
        old.db().executeThrow("ALTER TABLE message ADD COLUMN logic_hash TEXT");
    }
    IOS6MessageDb db(root(), QString(), true);
    db.ensureOpen();
    EXPECT_FALSE(schemaObjects(smsDb()).contains(QStringLiteral("index:message_idx_logic_hash")));
    EXPECT_EQ(columnsOf(smsDb(), QStringLiteral("message")).count(QStringLiteral("logic_hash")), 1);
}

TEST_F(IOS6MessageDbOpenTest, ADeviceCopyIsNeverAlteredButGetsFunctionsAndTableMap)
{
    // The loop runs with and without the later columns, so hasItemType has to follow the file
    // rather than assume one layout.
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "with the later columns" : "iOS 6 columns only");
        qint64 message = 0;
        {
            IOS6SmsDbFixture device(smsDb(), IOS6SmsDbFixture::Device, later);
            const qint64 h = device.addHandle(QStringLiteral("+4915112345678"));
            const qint64 c = device.addChat(QStringLiteral("SMS;-;+4915112345678"), QStringLiteral("+4915112345678"));
            message = device.addMessage(c, h, QStringLiteral("G1"), QStringLiteral("hi"), 100, 0);
            device.addAttachment(message, QStringLiteral("A1"), QStringLiteral("~/Library/SMS/Attachments/a.jpg"),
                                 QStringLiteral("image/jpeg"));
            // The phone's triggers need the phone's functions.
            QString error;
            // exec returns nonzero on failure and fills error. The delete fires the file's
            // triggers, which call functions this plain fixture connection does not have.
            EXPECT_NE(device.db().exec(QStringLiteral("delete from attachment"), error), 0);
            EXPECT_TRUE(error.contains(QStringLiteral("no such function"))) << error.toStdString();
        }
        const QString before = schemaText(smsDb());

        IOS6MessageDb db(root(), QStringLiteral("262"), false);
        db.ensureOpen();
        // The schema text is identical for both layouts, so opening without upgrades altered
        // nothing.
        EXPECT_EQ(schemaText(smsDb()), before);
        EXPECT_FALSE(db.tableSql(QStringLiteral("message")).isEmpty());
        EXPECT_EQ(db.hasItemType(), later);
        // Both trigger functions run and answer 0.
        Sqlite3Cursor c = db.queryThrow(
            Sqlite3Sql("select delete_attachment_path('x') as a, before_delete_attachment_path(1, 'y') as b"));
        // ensureOpen registered both trigger functions on its connection, so the select runs, and
        // each function answers 0.
        ASSERT_TRUE(c.moveNext());
        EXPECT_EQ(c.getInt(QStringLiteral("a")), 0);
        EXPECT_EQ(c.getInt(QStringLiteral("b")), 0);
        // Assigning an empty cursor ends the pending select before the delete and close run on the
        // same connection.
        c = Sqlite3Cursor();
        // This connection has the trigger functions, so the delete that failed on the fixture's
        // connection succeeds here.
        db.executeThrow("delete from attachment");
        EXPECT_EQ(db.selectAll(QStringLiteral("attachment")).size(), 0);
        db.close();
        // Removing the file lets the next pass build its device copy from nothing.
        QFile::remove(smsDb());
    }
}

TEST_F(IOS6MessageDbOpenTest, AFailingUpgradeStepReportsItsLineAndClosesTheConnection)
{
    {
        // A message table of as many columns as SQLite allows cannot take
        // another.
        IOS6SmsDbFixture old(smsDb(), IOS6SmsDbFixture::OldLocal);
        QStringList columns{QStringLiteral("ROWID INTEGER PRIMARY KEY")};
        // The table gets ROWID plus c1 to c1999, 2000 columns in all, which is SQLite's default
        // column limit, so any ADD COLUMN on it fails.
        for (int i = 1; i < 2000; ++i)
            columns.append(QStringLiteral("c%1").arg(i));
        old.db().executeThrow("DROP TABLE message");
        old.db().executeThrow(
            Sqlite3Sql(QStringLiteral("CREATE TABLE message (%1)").arg(columns.join(QStringLiteral(", ")))));
    }
    IOS6MessageDb db(root(), QString(), true);
    // A second attempt shows the first failure left no state behind: the same step fails again in
    // the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            db.ensureOpen();
            FAIL() << "the upgrade should fail";
        } catch (const std::runtime_error &e) {
            const QString text = QString::fromUtf8(e.what());
            // is_audio_message is the first of the later message columns. The error text gives
            // where the statement sits in the script, the statement itself, and then SQLite's
            // message.
            EXPECT_TRUE(text.startsWith(QStringLiteral(
                "line:127, sql:ALTER TABLE message ADD COLUMN is_audio_message INTEGER DEFAULT 0;, error:")))
                << e.what();
            // The fixed prefix is 88 characters, so more than 90 means at least three characters
            // of SQLite's error text follow it.
            EXPECT_GT(text.size(), 90) << "the error text of the statement follows";
        }
        // Not left half open: the next call starts over.
        EXPECT_FALSE(db.isOpen());
        // Closing also clears the table map, so tableSql returns empty text and hasItemType
        // returns false until a successful open.
        EXPECT_TRUE(db.tableSql(QStringLiteral("chat")).isEmpty());
        EXPECT_FALSE(db.hasItemType());
    }
    // The step before the failing one stays applied.
    EXPECT_TRUE(columnsOf(smsDb(), QStringLiteral("chat")).contains(QStringLiteral("group_id")));
    // The chat group_id column, added by a step before the failing one, stays in place: a failed
    // upgrade does not undo earlier steps.
    EXPECT_TRUE(QFileInfo::exists(smsDb())) << "an existing file is never removed";
}

TEST_F(IOS6MessageDbOpenTest, ANewFileWhoseScriptFailedIsRemovedAndTheNextCallRetries)
{
    // The journal cannot be created where a folder of its name stands, so the
    // first statement of the script fails.
    const QString journal = smsDb() + QStringLiteral("-journal");
    // With a folder at the journal's path, SQLite cannot create its rollback journal, so the
    // script's first write fails.
    ASSERT_TRUE(QDir().mkpath(journal));
    IOS6MessageDb db(root(), QString(), true);
    try {
        db.ensureOpen();
        FAIL() << "the script should fail";
    } catch (const std::runtime_error &e) {
        // Errors while building a new file carry this prefix, unlike the line, sql and error form
        // of upgrade failures.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("create IOS6MessageDb error. "))) << e.what();
    }
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(QFileInfo::exists(smsDb())) << "a partly built file would pass for a database next time";

    ASSERT_TRUE(QDir(journal).removeRecursively());
    // Once the folder is gone, the same object builds the whole 51-column schema on retry.
    db.ensureOpen();
    EXPECT_EQ(columnsOf(smsDb(), QStringLiteral("message")).size(), 51);
}

TEST_F(IOS6MessageDbOpenTest, AnOpenThatFailsLeavesNothingAndIsRetried)
{
    // A file where the folder "file-relay" should be.
    QFile blocker(root().absoluteFilePath(QStringLiteral("file-relay")));
    // An empty file named file-relay stands where the database folder must be created, so creating
    // that folder fails.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The expected message names the database's folder, root/file-relay, followed by the system's
    // reason.
    IOS6MessageDb db(root(), QString(), true);
    // The folder that cannot be made is named, with the system's reason.
    EXPECT_EQ(thrownText([&] { db.ensureOpen(); }).toStdString(),
              QStringLiteral("can not create folder %1. Not a directory")
                  .arg(QFileInfo(smsDb()).absolutePath())
                  .toStdString());
    EXPECT_FALSE(db.isOpen());
    // Removing the blocker lets the retry create the folder and open the database.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    db.ensureOpen();
    EXPECT_TRUE(db.isOpen());
}

// Device and backup copies are opened without upgrades: a file that is not
// there is an error that says so, and neither the file nor its folders are
// made, however the path was chosen.
TEST_F(IOS6MessageDbOpenTest, WithoutUpgradesAMissingFileIsAnErrorAndNothingIsCreated)
{
    const QString other = root().absoluteFilePath(QStringLiteral("copy/sms.db"));
    // An empty path tests the default location; the other path is chosen through setDbPath. Both
    // must behave the same.
    for (const QString &path : {QString(), other}) {
        SCOPED_TRACE(path.toStdString());
        IOS6MessageDb db(root(), QString(), false);
        if (!path.isEmpty())
            db.setDbPath(path);
        const QString expected = path.isEmpty() ? smsDb() : path;
        try {
            db.ensureOpen();
            ADD_FAILURE() << "opened a file that is not there";
        } catch (const std::runtime_error &e) {
            const QString text = QString::fromUtf8(e.what());
            // The message uses native separators, so the expected path is converted before
            // searching for it.
            EXPECT_TRUE(text.contains(QDir::toNativeSeparators(expected))) << e.what();
            EXPECT_TRUE(text.contains(QStringLiteral("does not exist"))) << e.what();
        }
        EXPECT_FALSE(db.isOpen());
        // Hidden entries are included so that a stray journal would also be caught. The root must
        // stay fully empty, without even file-relay or copy.
        EXPECT_TRUE(root().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            << root().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();

        // Once the file is there, the same object opens it.
        {
            // With the file now in place, the object that failed a moment ago opens it without any
            // reset.
            IOS6SmsDbFixture device(expected, IOS6SmsDbFixture::Device);
        }
        db.ensureOpen();
        EXPECT_TRUE(db.isOpen());
        db.close();
        // Deleting the folder that was made leaves an empty root for the next path's check.
        ASSERT_TRUE(
            QDir(root().absoluteFilePath(path.isEmpty() ? QStringLiteral("file-relay") : QStringLiteral("copy")))
                .removeRecursively());
    }
}

// A file that holds no messages, whatever it is, says so in those words,
// named, and is left as it was: a local database is never "upgraded" into
// something else, and nothing fails later on a missing table.
TEST_F(IOS6MessageDbOpenTest, AFileThatIsNoMessageDatabaseFailsSayingSoAndStays)
{
    struct Case
    {
        const char *name;
        QByteArray bytes; // empty: an SQLite database with a table of another kind
    };
    const QString other = root().absoluteFilePath(QStringLiteral("other.db"));
    {
        Sqlite3DB db;
        db.openThrow(other, Sqlite3DB::ReadWriteCreate);
        db.executeThrow(Sqlite3Sql("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"));
    }
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    // Three files that are not message databases: 4096 arbitrary bytes, an empty file, and a valid
    // SQLite file whose only table is notes. Each must be refused with and without upgrades
    // allowed.
    const Case cases[] = {
        {"NoDatabase", QByteArray(4096, 'x')},
        {"ZeroBytes", QByteArray()},
        {"AnotherDatabase", otherFile.readAll()},
    };
    for (const Case &c : cases) {
        for (bool allowUpgrade : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (allowUpgrade ? " upgrading" : ""));
            // The folder is made here because no object is used to create it in this test.
            QDir().mkpath(QFileInfo(smsDb()).absolutePath());
            QFile f(smsDb());
            // Truncate makes each pass start with exactly its case's bytes, whatever the previous
            // pass left.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
            f.close();
            IOS6MessageDb db(root(), QString(), allowUpgrade);
            try {
                db.ensureOpen();
                ADD_FAILURE() << "opened a file that holds no messages";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()),
                          QStringLiteral("%1 is not a message database.")
                              .arg(QDir::toNativeSeparators(smsDb()))
                              .toStdString());
            }
            EXPECT_FALSE(db.isOpen());
            QFile after(smsDb());
            ASSERT_TRUE(after.open(QIODevice::ReadOnly));
            // The byte-for-byte comparison shows the refused open wrote nothing, not even to the
            // zero-byte file.
            EXPECT_EQ(after.readAll(), c.bytes);
        }
    }
}

// A phone's file may put a view or a virtual table where the reader expects
// a table: a view over an endless recursive query made the read of the
// attachments run until the program was killed. Such a file is refused
// before anything is read, in whatever letter case it names the table.
TEST_F(IOS6MessageDbOpenTest, AViewOrVirtualTableInPlaceOfATableIsRefused)
{
    // Rows without end, with the columns a reader asks of either table.
    const char *const endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
                                "SELECT x AS ROWID, x AS message_id, x AS attachment_id, 'g' || x AS guid FROM c";
    // One way of putting a non-table under a name the reader expects to be a table.
    struct Case
    {
        const char *name = nullptr;
        QStringList replace; // dropped, then made again by the statements
        QStringList statements;
        const char *named = nullptr; // the table the error names
    };
    // The third case creates the view in mixed case, so the error must name the object as the file
    // spells it, not as the reader asks for it.
    const Case cases[] = {
        {"EndlessViews",
         {"attachment", "message_attachment_join"},
         {QStringLiteral("CREATE VIEW attachment AS %1").arg(QLatin1String(endless)),
          QStringLiteral("CREATE VIEW message_attachment_join AS %1").arg(QLatin1String(endless))},
         "attachment"},
        {"VirtualTable", {"attachment"}, {"CREATE VIRTUAL TABLE attachment USING fts4(guid, filename)"}, "attachment"},
        {"ViewNamedInOtherCase",
         {"message_attachment_join"},
         {QStringLiteral("CREATE VIEW Message_Attachment_Join AS %1").arg(QLatin1String(endless))},
         "Message_Attachment_Join"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            IOS6SmsDbFixture fx(smsDb(), IOS6SmsDbFixture::Device);
            const qint64 handle = fx.addHandle(QStringLiteral("+15550000001"));
            const qint64 chat = fx.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
            fx.joinChatHandle(chat, handle);
            fx.addMessage(chat, handle, QStringLiteral("M1"), QStringLiteral("Hello"), 400000000, 0);
            // The real tables are dropped first so the statements can reuse their names.
            for (const QString &table : c.replace)
                fx.db().executeThrow(Sqlite3Sql(QStringLiteral("DROP TABLE %1").arg(table)));
            for (const QString &sql : c.statements)
                fx.db().executeThrow(Sqlite3Sql(sql));
        }
        // No ensureOpen call here: messages opens the file itself, and the refusal must come
        // before the endless view is read.
        IOS6MessageDb db(root(), QString(), false);
        MsgDataSet set = MsgDataSet::create();
        EXPECT_EQ(thrownText([&] { db.messages(set, 0); }),
                  QStringLiteral("%1 is not a message database: %2 is not a table.")
                      .arg(QDir::toNativeSeparators(smsDb()), QLatin1String(c.named)));
        EXPECT_FALSE(db.isOpen());
        // The set stays empty, so no message was added before the refusal.
        EXPECT_TRUE(set.data()->messages.isEmpty());
    }
}

// A database, journal or log that is a link would have every write go to
// the file it points at; whatever it points at is left as it was.
TEST_F(IOS6MessageDbOpenTest, ALinkInPlaceOfTheDatabaseOrBesideItIsRefused)
{
    // elsewhere is a complete device file outside file-relay. Its bytes are saved to prove that
    // nothing was written through a link.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    {
        IOS6SmsDbFixture other(elsewhere, IOS6SmsDbFixture::Device);
    }
    const QByteArray before = readWholeFile(elsewhere);
    // An empty suffix makes the database itself the link. The others make a link of one of the
    // files SQLite keeps beside it: the rollback journal, the WAL and the shared-memory index.
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
        // Each link points either at an existing file or at a path with nothing there. The missing
        // target must not be created by a write through the link.
        for (const QString &pointsAt : {elsewhere, dir.filePath(QStringLiteral("nothing"))}) {
            SCOPED_TRACE(std::string("sms.db") + suffix + " -> " + pointsAt.toStdString());
            QDir().mkpath(QFileInfo(smsDb()).absolutePath());
            // For a link beside the database, a real database is built first, so that only the
            // named file is a link.
            if (*suffix) {
                IOS6SmsDbFixture local(smsDb(), IOS6SmsDbFixture::Device);
            }
            const QString link = smsDb() + QLatin1String(suffix);
            ASSERT_TRUE(QFile::link(pointsAt, link));
            for (bool allowUpgrade : {true, false}) {
                IOS6MessageDb db(root(), QString(), allowUpgrade);
                try {
                    // The transaction and create table force writes, so an open that went through
                    // the link would show in the byte comparison below. The error names both the
                    // database and the link.
                    db.ensureOpen();
                    db.beginTransaction();
                    db.executeThrow(Sqlite3Sql("create table planted(x)"));
                    db.endTransaction(true);
                    ADD_FAILURE() << "opened through a link";
                } catch (const std::runtime_error &e) {
                    EXPECT_EQ(QString::fromUtf8(e.what()),
                              QStringLiteral("Cannot open database %1: %2 is a link.").arg(smsDb(), link));
                }
                EXPECT_FALSE(db.isOpen());
            }
            EXPECT_TRUE(readWholeFile(elsewhere) == before);
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nothing"))));
            // Deleting file-relay removes both the link and any local file before the next
            // combination.
            ASSERT_TRUE(QDir(root().absoluteFilePath(QStringLiteral("file-relay"))).removeRecursively());
        }
    }
}

TEST_F(IOS6MessageDbOpenTest, SetDbPathChoosesTheFileToOpen)
{
    const QString other = root().absoluteFilePath(QStringLiteral("copy/sms.db"));
    {
        IOS6SmsDbFixture device(other, IOS6SmsDbFixture::Device);
    }
    IOS6MessageDb db(root(), QString(), false);
    db.setDbPath(other);
    db.ensureOpen();
    EXPECT_EQ(db.dbFilePath(), other);
    // When another path is set, nothing is created at the default location.
    EXPECT_FALSE(QFileInfo::exists(smsDb()));
    // hasItemType reflects the file at the set path, which here gives false.
    EXPECT_FALSE(db.hasItemType());
}

} // namespace
