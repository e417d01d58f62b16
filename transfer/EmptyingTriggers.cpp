// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmptyingTriggers.h"

#include <QRegularExpression>
#include <QSet>

#include "Sqlite3DB.h"

namespace
{

// The triggers of the phones' sms.db files, as the phones write them (iOS 7
// and 8 name them after what they do, iOS 9 after their events; iOS 6 has
// the iOS 7 ones but one). What the merge does with each is told in the
// header; here they stand by that decision.
const char *const kKnownTriggers[] = {
    // Fire on a delete and remove or change rows of the emptied tables only:
    // off while emptying, their work ends emptied anyway.
    "CREATE TRIGGER clean_orphaned_messages AFTER DELETE ON chat_message_join BEGIN DELETE FROM message WHERE ( "
    "SELECT 1 FROM chat_message_join WHERE message_id = message.rowid LIMIT 1 ) IS NULL; END",
    // iOS 6's, which looks at the message of the join that went alone.
    "CREATE TRIGGER clean_orphaned_messages AFTER DELETE ON chat_message_join BEGIN DELETE FROM message WHERE "
    "message.ROWID = old.message_id AND (SELECT 1 from chat_message_join WHERE message_id = old.message_id LIMIT 1) "
    "IS NULL; END",
    "CREATE TRIGGER clean_orphaned_attachments AFTER DELETE ON message_attachment_join BEGIN DELETE FROM attachment "
    "WHERE attachment.ROWID = old.attachment_id AND (SELECT 1 from message_attachment_join WHERE attachment_id = "
    "old.attachment_id LIMIT 1) IS NULL; END",
    "CREATE TRIGGER clean_orphaned_handles AFTER DELETE ON chat_handle_join BEGIN DELETE FROM handle WHERE "
    "handle.ROWID = old.handle_id AND (SELECT 1 from chat_handle_join WHERE handle_id = old.handle_id LIMIT 1) IS "
    "NULL AND (SELECT 1 from message WHERE handle_id = old.handle_id LIMIT 1) IS NULL; END",
    "CREATE TRIGGER clean_orphaned_handles2 AFTER DELETE ON message BEGIN DELETE FROM handle WHERE handle.ROWID = "
    "old.handle_id AND (SELECT 1 from chat_handle_join WHERE handle_id = old.handle_id LIMIT 1) IS NULL AND "
    "(SELECT 1 from message WHERE handle_id = old.handle_id LIMIT 1) IS NULL; END",
    "CREATE TRIGGER clear_message_has_attachments AFTER DELETE ON message_attachment_join BEGIN UPDATE message SET "
    "cache_has_attachments = 0 WHERE message.ROWID = old.message_id AND (SELECT 1 from message_attachment_join "
    "WHERE message_id = old.message_id LIMIT 1) IS NULL; END",
    "CREATE TRIGGER update_message_roomname_cache_delete AFTER DELETE ON chat_message_join BEGIN UPDATE message SET "
    "cache_roomnames = ( SELECT group_concat(c.room_name) FROM chat c INNER JOIN chat_message_join j ON c.ROWID = "
    "j.chat_id WHERE j.message_id = old.message_id ) WHERE message.ROWID = old.message_id; END",
    "CREATE TRIGGER after_delete_on_chat AFTER DELETE ON chat BEGIN DELETE FROM chat_message_join WHERE chat_id = "
    "OLD.ROWID; END",
    "CREATE TRIGGER after_delete_on_message_attachment_join AFTER DELETE ON message_attachment_join BEGIN DELETE "
    "FROM attachment WHERE attachment.ROWID = OLD.attachment_id AND (SELECT 1 from message_attachment_join WHERE "
    "attachment_id = OLD.attachment_id LIMIT 1) IS NULL; END",
    "CREATE TRIGGER after_delete_on_chat_message_join AFTER DELETE ON chat_message_join BEGIN UPDATE message SET "
    "cache_roomnames = ( SELECT group_concat(c.room_name) FROM chat c INNER JOIN chat_message_join j ON c.ROWID = "
    "j.chat_id WHERE j.message_id = OLD.message_id ) WHERE message.ROWID = OLD.message_id; DELETE FROM message "
    "WHERE message.ROWID = OLD.message_id AND OLD.message_id NOT IN (SELECT chat_message_join.message_id from "
    "chat_message_join WHERE chat_message_join.message_id = OLD.message_id LIMIT 1); END",
    "CREATE TRIGGER after_delete_on_chat_handle_join AFTER DELETE ON chat_handle_join BEGIN DELETE FROM handle WHERE "
    "handle.ROWID = OLD.handle_id AND (SELECT 1 from chat_handle_join WHERE handle_id = OLD.handle_id LIMIT 1) IS "
    "NULL AND (SELECT 1 from message WHERE handle_id = OLD.handle_id LIMIT 1) IS NULL AND (SELECT 1 from message "
    "WHERE other_handle = OLD.handle_id LIMIT 1) IS NULL; END",
    "CREATE TRIGGER after_delete_on_message AFTER DELETE ON message BEGIN DELETE FROM handle WHERE handle.ROWID = "
    "OLD.handle_id AND (SELECT 1 from chat_handle_join WHERE handle_id = OLD.handle_id LIMIT 1) IS NULL AND (SELECT "
    "1 from message WHERE handle_id = OLD.handle_id LIMIT 1) IS NULL AND (SELECT 1 from message WHERE other_handle "
    "= OLD.handle_id LIMIT 1) IS NULL; END",

    // Fire on a delete and remove the attachment's file on the phone: off
    // while emptying, no attachment goes.
    "CREATE TRIGGER delete_attachment_files AFTER DELETE ON attachment BEGIN SELECT "
    "delete_attachment_path(old.filename); END",
    "CREATE TRIGGER before_delete_attachment_files BEFORE DELETE ON attachment BEGIN SELECT "
    "before_delete_attachment_path(old.ROWID, old.guid); END",
    "CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment BEGIN SELECT "
    "delete_attachment_path(OLD.filename); END",
    "CREATE TRIGGER before_delete_on_attachment BEFORE DELETE ON attachment BEGIN SELECT "
    "before_delete_attachment_path(OLD.ROWID, OLD.guid); END",

    // Fires on a delete and records the message as deleted in a table the
    // merge leaves alone: off while emptying, no message is deleted.
    "CREATE TRIGGER add_to_deleted_messages AFTER DELETE ON message BEGIN INSERT INTO deleted_messages (guid) VALUES "
    "(OLD.guid); END",

    // Fire on an insert and set the message cache columns from the joins:
    // on while filling, the rows come out as the phone writes them.
    "CREATE TRIGGER set_message_has_attachments AFTER INSERT ON message_attachment_join BEGIN UPDATE message SET "
    "cache_has_attachments = 1 WHERE message.ROWID = new.message_id; END",
    "CREATE TRIGGER update_message_roomname_cache_insert AFTER INSERT ON chat_message_join BEGIN UPDATE message SET "
    "cache_roomnames = ( SELECT group_concat(c.room_name) FROM chat c INNER JOIN chat_message_join j ON c.ROWID = "
    "j.chat_id WHERE j.message_id = new.message_id ) WHERE message.ROWID = new.message_id; END",
    "CREATE TRIGGER after_insert_on_message_attachment_join AFTER INSERT ON message_attachment_join BEGIN UPDATE "
    "message SET cache_has_attachments = 1 WHERE message.ROWID = NEW.message_id; END",
    "CREATE TRIGGER after_insert_on_chat_message_join AFTER INSERT ON chat_message_join BEGIN UPDATE message SET "
    "cache_roomnames = ( SELECT group_concat(c.room_name) FROM chat c INNER JOIN chat_message_join j ON c.ROWID = "
    "j.chat_id WHERE j.message_id = NEW.message_id ) WHERE message.ROWID = NEW.message_id; END",
};

// The text with runs of white space made one blank, none beside brackets,
// commas, semicolons and equals signs, in lower case and without a closing
// semicolon. None of the known texts has a quote, so two texts that agree
// so read alike to the engine.
QString normalised(const QString &sql)
{
    static const QRegularExpression spaced(QStringLiteral(R"(\s*([(),;=])\s*)"));
    QString s = sql.simplified().toLower();
    s.replace(spaced, QStringLiteral("\\1"));
    if (s.endsWith(QLatin1Char(';')))
        s.chop(1);
    return s;
}

} // namespace

bool EmptyingTriggers::isKnown(const QString &triggerSql)
{
    static const QSet<QString> known = [] {
        QSet<QString> texts;
        for (const char *sql : kKnownTriggers)
            texts.insert(normalised(QLatin1String(sql)));
        return texts;
    }();
    return known.contains(normalised(triggerSql));
}

QString EmptyingTriggers::firstUnknown(Sqlite3DB &db)
{
    Sqlite3Cursor c =
        db.queryThrow(Sqlite3Sql("select name, sql from main.sqlite_master where type='trigger' union all "
                                 "select name, sql from temp.sqlite_master where type='trigger'"));
    while (c.moveNext()) {
        if (!isKnown(c.getText(1)))
            return c.getText(0);
    }
    return QString();
}
