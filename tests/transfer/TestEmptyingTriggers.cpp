// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "EmptyingTriggers.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "IOS9SmsDbFixture.h"
#include "RealIOS5Files.h"
#include "Sqlite3DB.h"

namespace
{

// Reads trigger texts from sqlite_master, which lists only the main schema, ordered by name. A
// temporary trigger is therefore not returned here, though firstUnknown still finds it.
QStringList triggersOf(Sqlite3DB &db)
{
    QStringList sql;
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("select sql from sqlite_master where type='trigger' order by name"));
    while (c.moveNext())
        sql << c.getText(0);
    return sql;
}

} // namespace

// Every trigger of the phones' own files, as the engine keeps their text.
TEST(EmptyingTriggers, EveryTriggerOfThePhonesFilesIsKnown)
{
    // One phone version: its name for the trace, a writer that makes its database at a path, and
    // the number of triggers that database holds.
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> write;
        qsizetype triggers;
    };
    const Case cases[] = {
        {"iOS 6", [](const QString &path) { IOS6SmsDbFixture(path, IOS6SmsDbFixture::Device, true); }, 5},
        {"iOS 7", [](const QString &path) { IOS9SmsDbFixture(path, IOS9SmsDbFixture::IOS7); }, 9},
        {"iOS 8", [](const QString &path) { IOS9SmsDbFixture(path, IOS9SmsDbFixture::IOS8); }, 10},
        {"iOS 9", [](const QString &path) { IOS9SmsDbFixture(path, IOS9SmsDbFixture::IOS9); }, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir root(dir.path());
        // The fixture is built and dropped in one statement, so its file is complete before
        // IOS6MessageDb opens the folder.
        c.write(IOS6SmsDbFixture::smsDbPath(root));
        IOS6MessageDb db(root, QString(), false);
        db.ensureOpen();
        const QStringList triggers = triggersOf(db);
        // Checking the count first keeps the loop below from passing on a file that has lost its
        // triggers.
        EXPECT_EQ(triggers.size(), c.triggers);
        for (const QString &sql : triggers)
            EXPECT_TRUE(EmptyingTriggers::isKnown(sql)) << qPrintable(sql);
        // An empty result means no trigger in the database was unknown.
        EXPECT_EQ(EmptyingTriggers::firstUnknown(db), QString());
    }
}

// Only those, in any spacing or letter case: a trigger of another file, or
// one of theirs changed in any word, is not.
TEST(EmptyingTriggers, OnlyThoseTriggersAreKnown)
{
    struct Case
    {
        const char *sql;
        bool known;
    };
    // Spacing, line breaks and letter case may differ and the text is still known. A changed
    // table, name or event, an added WHEN, quoted name or comment, and the empty text are all not
    // known.
    const Case cases[] = {
        {"create trigger ADD_TO_DELETED_MESSAGES after delete on MESSAGE begin\n\tinsert into deleted_messages(guid)"
         " values(old.guid) ; end;",
         true},
        {"CREATE TRIGGER clean_orphaned_messages AFTER DELETE ON chat_message_join BEGIN DELETE FROM message WHERE "
         "(SELECT 1 FROM chat_message_join WHERE message_id = message.ROWID LIMIT 1) IS NULL; END",
         true},
        // iOS 6's own orphan rule.
        {"CREATE TRIGGER clean_orphaned_messages AFTER DELETE ON chat_message_join BEGIN     DELETE FROM message     "
         "    WHERE message.ROWID = old.message_id     AND         (SELECT 1 from chat_message_join WHERE message_id "
         "= old.message_id LIMIT 1) IS NULL; END;",
         true},
        // Into another table, under another name, on another table, for
        // another event.
        {"CREATE TRIGGER add_to_deleted_messages AFTER DELETE ON message BEGIN INSERT INTO deleted_log (guid) VALUES "
         "(OLD.guid); END",
         false},
        {"CREATE TRIGGER record_deleted AFTER DELETE ON message BEGIN INSERT INTO deleted_messages (guid) VALUES "
         "(OLD.guid); END",
         false},
        {"CREATE TRIGGER add_to_deleted_messages AFTER DELETE ON chat BEGIN INSERT INTO deleted_messages (guid) VALUES "
         "(OLD.guid); END",
         false},
        {"CREATE TRIGGER add_to_deleted_messages AFTER INSERT ON message BEGIN INSERT INTO deleted_messages (guid) "
         "VALUES (NEW.guid); END",
         false},
        // A condition, a quote, a comment added.
        {"CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment WHEN 1 BEGIN SELECT "
         "delete_attachment_path(OLD.filename); END",
         false},
        {"CREATE TRIGGER \"after_delete_on_attachment\" AFTER DELETE ON attachment BEGIN SELECT "
         "delete_attachment_path(OLD.filename); END",
         false},
        {"CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment BEGIN SELECT "
         "delete_attachment_path(OLD.filename); -- x\n END",
         false},
        // An iOS 5.1 phone's, which counts unread messages in its groups.
        {"CREATE TRIGGER insert_unread_message AFTER INSERT ON message WHEN NOT read(new.flags) BEGIN UPDATE msg_group "
         "SET unread_count = (SELECT unread_count FROM msg_group WHERE ROWID = new.group_id) + 1 WHERE ROWID = "
         "new.group_id; END",
         false},
        {"", false},
    };
    // The texts are pure ASCII, so Latin-1 conversion gives them unchanged.
    for (const Case &c : cases)
        EXPECT_EQ(EmptyingTriggers::isKnown(QString::fromLatin1(c.sql)), c.known) << c.sql;
}

// A trigger the merge does not know is found wherever it is: on a table the
// merge empties or on one it keeps, in the file or only in the connection.
TEST(EmptyingTriggers, TheFirstUnknownTriggerIsNamed)
{
    struct Case
    {
        const char *name;
        const char *sql;
        const char *unknown;
    };
    // The unknown trigger sits on a table the merge empties, on a kept table, and in the temp
    // schema. The last one lives only in the connection, not in the file.
    const Case cases[] = {
        {"on an emptied table", "create trigger more after delete on message begin insert into log values (1); end",
         "more"},
        {"on a kept table", "create trigger more after delete on log begin insert into log values (1); end", "more"},
        {"temporary", "create temp trigger more after delete on main.chat begin insert into log values (1); end",
         "more"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir root(dir.path());
        {
            // The fixture's connection closes at the end of the block. The log table it adds gives
            // the test triggers something to insert into.
            IOS9SmsDbFixture sms(IOS6SmsDbFixture::smsDbPath(root));
            sms.db().executeThrow(Sqlite3Sql("create table log(n integer)"));
        }
        IOS6MessageDb db(root, QString(), false);
        db.ensureOpen();
        // The trigger is made through the same connection that firstUnknown reads, so the
        // temporary one is visible to it.
        db.executeThrow(Sqlite3Sql(c.sql));
        EXPECT_EQ(EmptyingTriggers::firstUnknown(db), QLatin1String(c.unknown));
    }
}

// None of a real iOS 5.1 phone's triggers is known.
TEST(EmptyingTriggers, NoneOfARealIOS51PhonesTriggersIsKnown)
{
    // Skipped where no real iOS 5.1 file is at hand.
    LARKSPAN_SKIP_WITHOUT_REAL_IOS5();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A copy in the temporary folder, opened read-only below, so the real file is never touched.
    const QString smsDb = RealIOS5Files::copyInto(dir.path());
    Sqlite3DB ios5;
    ios5.openThrow(smsDb, Sqlite3DB::ReadOnly);
    const QStringList triggers = triggersOf(ios5);
    // A non-empty list keeps the loop from passing vacuously.
    EXPECT_FALSE(triggers.isEmpty());
    for (const QString &sql : triggers)
        EXPECT_FALSE(EmptyingTriggers::isKnown(sql)) << qPrintable(sql);
    EXPECT_FALSE(EmptyingTriggers::firstUnknown(ios5).isEmpty());
}
