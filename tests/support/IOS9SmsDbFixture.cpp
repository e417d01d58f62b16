// SPDX-License-Identifier: GPL-3.0-or-later
#include "IOS9SmsDbFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <stdexcept>

#include "Sqlite3DB.h"

namespace
{

// Every CREATE statement of a real phone's sms.db of each release, one a
// line, as the phone's file holds them (IOS9SmsDbFixture.SOURCE.md).
const char kIOS7Schema[] =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));\n"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, replace"
    " INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,"
    " attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,"
    " account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,"
    " is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, is_from_me"
    " INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, is_auto_reply INTEGER DEFAULT"
    " 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, is_system_message INTEGER DEFAULT 0, is_sent"
    " INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, is_service_message INTEGER DEFAULT 0, is_forward"
    " INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, is_archive INTEGER DEFAULT 0, cache_has_attachments"
    " INTEGER DEFAULT 0, cache_roomnames TEXT, was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER"
    " DEFAULT 0);\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, state"
    " INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT,"
    " account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT);\n"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, created_date"
    " INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, transfer_state"
    " INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB, transfer_name TEXT, total_bytes INTEGER"
    " DEFAULT 0);\n"
    "CREATE TABLE handle ( ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,"
    " service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service) );\n"
    "CREATE TABLE message_attachment_join ( message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE,"
    " attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id));\n"
    "CREATE TABLE chat_handle_join ( chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, handle_id INTEGER"
    " REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));\n"
    "CREATE TABLE chat_message_join ( chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, message_id"
    " INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, PRIMARY KEY (chat_id, message_id));\n"
    "CREATE TRIGGER clean_orphaned_attachments AFTER DELETE ON message_attachment_join BEGIN     DELETE FROM"
    " attachment         WHERE attachment.ROWID = old.attachment_id     AND         (SELECT 1 from"
    " message_attachment_join WHERE attachment_id = old.attachment_id LIMIT 1) IS NULL; END;\n"
    "CREATE TRIGGER clean_orphaned_handles AFTER DELETE ON chat_handle_join BEGIN     DELETE FROM handle        "
    " WHERE handle.ROWID = old.handle_id     AND         (SELECT 1 from chat_handle_join WHERE handle_id ="
    " old.handle_id LIMIT 1) IS NULL     AND         (SELECT 1 from message WHERE handle_id = old.handle_id LIMIT"
    " 1) IS NULL; END;\n"
    "CREATE TRIGGER set_message_has_attachments AFTER INSERT ON message_attachment_join BEGIN     UPDATE message "
    "      SET cache_has_attachments = 1     WHERE       message.ROWID = new.message_id; END;\n"
    "CREATE TRIGGER clear_message_has_attachments AFTER DELETE ON message_attachment_join BEGIN     UPDATE"
    " message       SET cache_has_attachments = 0     WHERE       message.ROWID = old.message_id       AND      "
    " (SELECT 1 from message_attachment_join WHERE message_id = old.message_id LIMIT 1) IS NULL; END;\n"
    "CREATE TRIGGER update_message_roomname_cache_insert AFTER INSERT ON chat_message_join BEGIN     UPDATE"
    " message       SET cache_roomnames = (         SELECT group_concat(c.room_name)         FROM chat c        "
    " INNER JOIN chat_message_join j ON c.ROWID = j.chat_id         WHERE           j.message_id = new.message_id"
    "       )       WHERE         message.ROWID = new.message_id; END;\n"
    "CREATE TRIGGER delete_attachment_files AFTER DELETE ON attachment BEGIN   SELECT"
    " delete_attachment_path(old.filename); END;\n"
    "CREATE INDEX chat_idx_identifier ON chat(chat_identifier);\n"
    "CREATE INDEX chat_idx_room_name ON chat(room_name);\n"
    "CREATE INDEX message_idx_was_downgraded ON message(was_downgraded);\n"
    "CREATE INDEX message_idx_is_read ON message(is_read, is_from_me, is_finished);\n"
    "CREATE INDEX message_idx_failed ON message(is_finished, is_from_me, error);\n"
    "CREATE INDEX message_idx_handle ON message(handle_id, date);\n"
    "CREATE INDEX chat_message_join_idx_message_id ON chat_message_join(message_id, chat_id);\n"
    "CREATE TRIGGER clean_orphaned_messages AFTER DELETE ON chat_message_join BEGIN     DELETE FROM message    "
    " WHERE (         SELECT 1 FROM chat_message_join         WHERE message_id = message.rowid         LIMIT 1   "
    "  ) IS NULL; END;\n"
    "CREATE TRIGGER update_message_roomname_cache_delete AFTER DELETE ON chat_message_join BEGIN     UPDATE"
    " message       SET cache_roomnames = (         SELECT group_concat(c.room_name)         FROM chat c        "
    " INNER JOIN chat_message_join j ON c.ROWID = j.chat_id         WHERE           j.message_id = old.message_id"
    "       )       WHERE         message.ROWID = old.message_id; END;\n"
    "CREATE TRIGGER clean_orphaned_handles2 AFTER DELETE ON message BEGIN     DELETE FROM handle         WHERE"
    " handle.ROWID = old.handle_id     AND         (SELECT 1 from chat_handle_join WHERE handle_id ="
    " old.handle_id LIMIT 1) IS NULL     AND         (SELECT 1 from message WHERE handle_id = old.handle_id LIMIT"
    " 1) IS NULL; END;\n";

// Statements that differ from iOS 7: the message table adds is_audio_message through
// message_source, chat adds group_id, and a BEFORE DELETE trigger on attachment calls
// before_delete_attachment_path with the row's ROWID and guid. Each statement sits on one line
// because the constructor splits the text on newlines and executes each piece on its own. A
// statement with an embedded newline would be cut in two and fail to parse.
const char kIOS8Schema[] =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));\n"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, replace"
    " INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,"
    " attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,"
    " account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,"
    " is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, is_from_me"
    " INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, is_auto_reply INTEGER DEFAULT"
    " 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, is_system_message INTEGER DEFAULT 0, is_sent"
    " INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, is_service_message INTEGER DEFAULT 0, is_forward"
    " INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, is_archive INTEGER DEFAULT 0, cache_has_attachments"
    " INTEGER DEFAULT 0, cache_roomnames TEXT, was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER"
    " DEFAULT 0, is_audio_message INTEGER DEFAULT 0, is_played INTEGER DEFAULT 0, date_played INTEGER, item_type"
    " INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, group_title TEXT, group_action_type INTEGER DEFAULT 0,"
    " share_status INTEGER DEFAULT 0, share_direction INTEGER DEFAULT 0, is_expirable INTEGER DEFAULT 0,"
    " expire_state INTEGER DEFAULT 0, message_action_type INTEGER DEFAULT 0, message_source INTEGER DEFAULT 0);\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, state"
    " INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT,"
    " account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT, group_id"
    " TEXT);\n"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, created_date"
    " INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, transfer_state"
    " INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB, transfer_name TEXT, total_bytes INTEGER"
    " DEFAULT 0);\n"
    "CREATE TABLE handle ( ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,"
    " service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service) );\n"
    "CREATE TABLE message_attachment_join ( message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE,"
    " attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id));\n"
    "CREATE TABLE chat_handle_join ( chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, handle_id INTEGER"
    " REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));\n"
    "CREATE TABLE chat_message_join ( chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, message_id"
    " INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, PRIMARY KEY (chat_id, message_id));\n"
    "CREATE TRIGGER clean_orphaned_messages AFTER DELETE ON chat_message_join BEGIN     DELETE FROM message    "
    " WHERE (         SELECT 1 FROM chat_message_join         WHERE message_id = message.rowid         LIMIT 1   "
    "  ) IS NULL; END;\n"
    "CREATE TRIGGER clean_orphaned_attachments AFTER DELETE ON message_attachment_join BEGIN     DELETE FROM"
    " attachment         WHERE attachment.ROWID = old.attachment_id     AND         (SELECT 1 from"
    " message_attachment_join WHERE attachment_id = old.attachment_id LIMIT 1) IS NULL; END;\n"
    "CREATE TRIGGER clean_orphaned_handles AFTER DELETE ON chat_handle_join BEGIN     DELETE FROM handle        "
    " WHERE handle.ROWID = old.handle_id     AND         (SELECT 1 from chat_handle_join WHERE handle_id ="
    " old.handle_id LIMIT 1) IS NULL     AND         (SELECT 1 from message WHERE handle_id = old.handle_id LIMIT"
    " 1) IS NULL; END;\n"
    "CREATE TRIGGER clean_orphaned_handles2 AFTER DELETE ON message BEGIN     DELETE FROM handle         WHERE"
    " handle.ROWID = old.handle_id     AND         (SELECT 1 from chat_handle_join WHERE handle_id ="
    " old.handle_id LIMIT 1) IS NULL     AND         (SELECT 1 from message WHERE handle_id = old.handle_id LIMIT"
    " 1) IS NULL; END;\n"
    "CREATE TRIGGER set_message_has_attachments AFTER INSERT ON message_attachment_join BEGIN     UPDATE message "
    "      SET cache_has_attachments = 1     WHERE       message.ROWID = new.message_id; END;\n"
    "CREATE TRIGGER clear_message_has_attachments AFTER DELETE ON message_attachment_join BEGIN     UPDATE"
    " message       SET cache_has_attachments = 0     WHERE       message.ROWID = old.message_id       AND      "
    " (SELECT 1 from message_attachment_join WHERE message_id = old.message_id LIMIT 1) IS NULL; END;\n"
    "CREATE TRIGGER update_message_roomname_cache_insert AFTER INSERT ON chat_message_join BEGIN     UPDATE"
    " message       SET cache_roomnames = (         SELECT group_concat(c.room_name)         FROM chat c        "
    " INNER JOIN chat_message_join j ON c.ROWID = j.chat_id         WHERE           j.message_id = new.message_id"
    "       )       WHERE         message.ROWID = new.message_id; END;\n"
    "CREATE TRIGGER update_message_roomname_cache_delete AFTER DELETE ON chat_message_join BEGIN     UPDATE"
    " message       SET cache_roomnames = (         SELECT group_concat(c.room_name)         FROM chat c        "
    " INNER JOIN chat_message_join j ON c.ROWID = j.chat_id         WHERE           j.message_id = old.message_id"
    "       )       WHERE         message.ROWID = old.message_id; END;\n"
    "CREATE TRIGGER delete_attachment_files AFTER DELETE ON attachment BEGIN   SELECT"
    " delete_attachment_path(old.filename); END;\n"
    "CREATE TRIGGER before_delete_attachment_files BEFORE DELETE ON attachment BEGIN   SELECT"
    " before_delete_attachment_path(old.ROWID, old.guid); END;\n"
    "CREATE INDEX chat_idx_identifier ON chat(chat_identifier);\n"
    "CREATE INDEX chat_idx_room_name ON chat(room_name);\n"
    "CREATE INDEX message_idx_was_downgraded ON message(was_downgraded);\n"
    "CREATE INDEX message_idx_is_read ON message(is_read, is_from_me, is_finished);\n"
    "CREATE INDEX message_idx_failed ON message(is_finished, is_from_me, error);\n"
    "CREATE INDEX message_idx_handle ON message(handle_id, date);\n"
    "CREATE INDEX chat_message_join_idx_message_id ON chat_message_join(message_id, chat_id);\n";

// Compared with iOS 8: other_handle and total_bytes default to -1, and share_status and
// share_direction have no default. chat gains is_filtered and successful_query. There is a
// deleted_messages table filled by a trigger on every message delete, and deleting a chat deletes
// its chat_message_join rows. The triggers are renamed, and handle cleanup also checks
// message.other_handle. Orphaned messages are removed inside after_delete_on_chat_message_join,
// which deletes only OLD.message_id and leaves other messages alone.
const char kIOS9Schema[] =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));\n"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, replace"
    " INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,"
    " attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,"
    " account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,"
    " is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, is_from_me"
    " INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, is_auto_reply INTEGER DEFAULT"
    " 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, is_system_message INTEGER DEFAULT 0, is_sent"
    " INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, is_service_message INTEGER DEFAULT 0, is_forward"
    " INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, is_archive INTEGER DEFAULT 0, cache_has_attachments"
    " INTEGER DEFAULT 0, cache_roomnames TEXT, was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER"
    " DEFAULT 0, is_audio_message INTEGER DEFAULT 0, is_played INTEGER DEFAULT 0, date_played INTEGER, item_type"
    " INTEGER DEFAULT 0, other_handle INTEGER DEFAULT -1, group_title TEXT, group_action_type INTEGER DEFAULT 0,"
    " share_status INTEGER, share_direction INTEGER, is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT"
    " 0, message_action_type INTEGER DEFAULT 0, message_source INTEGER DEFAULT 0);\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, state"
    " INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT,"
    " account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT, group_id"
    " TEXT, is_filtered INTEGER DEFAULT 0, successful_query INTEGER DEFAULT 1);\n"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, created_date"
    " INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, transfer_state"
    " INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB, transfer_name TEXT, total_bytes INTEGER"
    " DEFAULT -1);\n"
    "CREATE TABLE handle ( ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,"
    " service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service) );\n"
    "CREATE TABLE message_attachment_join ( message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE,"
    " attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id));\n"
    "CREATE TABLE chat_handle_join ( chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, handle_id INTEGER"
    " REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));\n"
    "CREATE TABLE chat_message_join ( chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, message_id"
    " INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, PRIMARY KEY (chat_id, message_id));\n"
    "CREATE TABLE deleted_messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT NULL);\n"
    "CREATE INDEX message_idx_was_downgraded ON message(was_downgraded);\n"
    "CREATE INDEX message_idx_is_read ON message(is_read, is_from_me, is_finished);\n"
    "CREATE INDEX message_idx_failed ON message(is_finished, is_from_me, error);\n"
    "CREATE INDEX message_idx_handle ON message(handle_id, date);\n"
    "CREATE INDEX chat_message_join_idx_message_id ON chat_message_join(message_id, chat_id);\n"
    "CREATE INDEX chat_handle_join_idx_handle_id ON chat_handle_join(handle_id);\n"
    "CREATE INDEX message_idx_date ON message(date);\n"
    "CREATE INDEX chat_idx_chat_identifier_service_name ON chat(chat_identifier, service_name);\n"
    "CREATE INDEX chat_idx_chat_identifier ON chat(chat_identifier);\n"
    "CREATE INDEX chat_idx_chat_room_name_service_name ON chat(room_name, service_name);\n"
    "CREATE INDEX message_attachment_join_idx_message_id ON message_attachment_join(message_id);\n"
    "CREATE INDEX message_attachment_join_idx_attachment_id ON message_attachment_join(attachment_id);\n"
    "CREATE INDEX message_idx_handle_id ON message(handle_id);\n"
    "CREATE INDEX chat_message_join_idx_chat_id ON chat_message_join(chat_id);\n"
    "CREATE INDEX message_idx_other_handle ON message(other_handle);\n"
    "CREATE INDEX message_idx_expire_state ON message(expire_state);\n"
    "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);\n"
    "CREATE INDEX chat_idx_is_archived ON chat(is_archived);\n"
    "CREATE TRIGGER after_delete_on_chat AFTER DELETE ON chat BEGIN DELETE FROM chat_message_join WHERE chat_id ="
    " OLD.ROWID; END;\n"
    "CREATE TRIGGER after_delete_on_message_attachment_join AFTER DELETE ON message_attachment_join BEGIN    "
    " DELETE FROM attachment         WHERE attachment.ROWID = OLD.attachment_id     AND         (SELECT 1 from"
    " message_attachment_join WHERE attachment_id = OLD.attachment_id LIMIT 1) IS NULL; END;\n"
    "CREATE TRIGGER after_insert_on_message_attachment_join AFTER INSERT ON message_attachment_join BEGIN    "
    " UPDATE message       SET cache_has_attachments = 1     WHERE       message.ROWID = NEW.message_id; END;\n"
    "CREATE TRIGGER add_to_deleted_messages AFTER DELETE ON message BEGIN     INSERT INTO deleted_messages (guid)"
    " VALUES (OLD.guid); END;\n"
    "CREATE TRIGGER after_delete_on_chat_message_join AFTER DELETE ON chat_message_join BEGIN     UPDATE message "
    "      SET cache_roomnames = (         SELECT group_concat(c.room_name)         FROM chat c         INNER"
    " JOIN chat_message_join j ON c.ROWID = j.chat_id         WHERE           j.message_id = OLD.message_id      "
    " )       WHERE         message.ROWID = OLD.message_id;  DELETE FROM message WHERE message.ROWID ="
    " OLD.message_id AND OLD.message_id NOT IN (SELECT chat_message_join.message_id from chat_message_join WHERE"
    " chat_message_join.message_id = OLD.message_id LIMIT 1); END;\n"
    "CREATE TRIGGER after_delete_on_chat_handle_join AFTER DELETE ON chat_handle_join BEGIN     DELETE FROM"
    " handle         WHERE handle.ROWID = OLD.handle_id     AND         (SELECT 1 from chat_handle_join WHERE"
    " handle_id = OLD.handle_id LIMIT 1) IS NULL     AND         (SELECT 1 from message WHERE handle_id ="
    " OLD.handle_id LIMIT 1) IS NULL     AND         (SELECT 1 from message WHERE other_handle = OLD.handle_id"
    " LIMIT 1) IS NULL; END;\n"
    "CREATE TRIGGER after_delete_on_message AFTER DELETE ON message BEGIN     DELETE FROM handle         WHERE"
    " handle.ROWID = OLD.handle_id     AND         (SELECT 1 from chat_handle_join WHERE handle_id ="
    " OLD.handle_id LIMIT 1) IS NULL     AND         (SELECT 1 from message WHERE handle_id = OLD.handle_id LIMIT"
    " 1) IS NULL     AND         (SELECT 1 from message WHERE other_handle = OLD.handle_id LIMIT 1) IS NULL; END;\n"
    "CREATE TRIGGER before_delete_on_attachment BEFORE DELETE ON attachment BEGIN   SELECT"
    " before_delete_attachment_path(OLD.ROWID, OLD.guid); END;\n"
    "CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment BEGIN   SELECT"
    " delete_attachment_path(OLD.filename); END;\n"
    "CREATE TRIGGER after_insert_on_chat_message_join  AFTER INSERT ON chat_message_join BEGIN     UPDATE message"
    "       SET cache_roomnames = (         SELECT group_concat(c.room_name)         FROM chat c         INNER"
    " JOIN chat_message_join j ON c.ROWID = j.chat_id         WHERE           j.message_id = NEW.message_id      "
    " )       WHERE         message.ROWID = NEW.message_id; END;\n";

// The phone's accounts: its own number for SMS, an address for iMessage.
const QString kSmsAccountGuid = QStringLiteral("2B5C0A1E-7D3F-4C8A-9E61-0F4D2A7B9C35");
// Written as account_guid of messages and account_id of chats whose service is not exactly "SMS".
// The SMS counterpart is chosen by accountGuid.
const QString kIMessageAccountGuid = QStringLiteral("91E4F7A2-3C6B-4D0E-8A5F-B2C7D1E90F48");
// Used after "E:" in a non-SMS chat's account_login and as its last_addressed_handle, and after
// "e:" in a non-SMS message's account.
const QString kIMessageAddress = QStringLiteral("kim.doe@example.com");
// Stored as _UniqueIdentifier in every file the constructor makes, so all fixture files carry the
// same value whatever their release.
const QString kUniqueIdentifier = QStringLiteral("0C5E8F2D-6A41-4B97-83D2-5E1F0A9C7B64");

// Exact, case-sensitive match: "sms" or any other service string counts as not SMS, and callers
// then use the iMessage account values.
bool isSms(const QString &service)
{
    // QLatin1String comparison avoids building a QString for the literal on each call.
    return service == QLatin1String("SMS");
}

// Picks between the two account guids by service. Example: "SMS" gives kSmsAccountGuid, while
// "iMessage" or an empty string gives kIMessageAccountGuid.
QString accountGuid(const QString &service)
{
    // Shared by addChat (account_id) and addMessage (account_guid), so a chat and its messages of
    // the same service always name the same account.
    return isSms(service) ? kSmsAccountGuid : kIMessageAccountGuid;
}

// A guid in the phone's form (upper-case hex in 8-4-4-4-12), the same for
// the same seed.
QString phoneGuid(const QString &seed)
{
    // The MD5 digest is 16 bytes, so its hex text is 32 characters, exactly the 8+4+4+4+12 the
    // format below consumes. The result is deterministic, so rebuilding a fixture reproduces the
    // same group_id for the same chat guid.
    const QString hex =
        QString::fromLatin1(QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
    // The five mid() slices cover offsets 0-7, 8-11, 12-15, 16-19 and 20-31 with no gap or
    // overlap.
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4), hex.mid(16, 4), hex.mid(20, 12));
}

} // namespace

// The phone's own number. It is written after "P:" in an SMS chat's account_login, after "p:" in
// an SMS message's account, and as an SMS chat's last_addressed_handle. Tests can compare readers'
// output against it.
const QString IOS9SmsDbFixture::kOwnNumber = QStringLiteral("+15555550100");

// Builds a fresh file for the chosen release. It executes that release's schema statements in
// order, then adds the _SqliteDatabaseProperties rows. Any later add call relies on these tables
// and triggers already existing.
IOS9SmsDbFixture::IOS9SmsDbFixture(const QString &path, Release release)
    : m_db(std::make_unique<Sqlite3DB>())
    , m_release(release)
{
    // Removing first means CREATE TABLE never meets a table left by an earlier run. Its result is
    // ignored, so a missing file is not an error.
    QFile::remove(path);
    // The parent folders may not exist yet in a fresh temporary tree. mkpath succeeds quietly when
    // they already do.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Opened read-write with creation, so the file is made empty here after the removal above.
    m_db->openThrow(path, Sqlite3DB::ReadWriteCreate);
    // SkipEmptyParts drops the empty piece after each schema's final newline, which would
    // otherwise be passed to exec as an empty statement.
    const QStringList statements = schema(release).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Statements run in schema order. Triggers and indexes come after the tables they name in
    // every schema, so this order lets each CREATE find its target.
    for (const QString &sql : statements) {
        // The engine makes this table itself with the first table of
        // AUTOINCREMENT keys, which is where the phone's file has it too.
        if (sql.startsWith(QLatin1String("CREATE TABLE sqlite_sequence")))
            continue;
        // Filled by exec with the engine's message when a statement fails, and prefixed into the
        // exception text below.
        QString error;
        // A non-zero result aborts construction. The exception leaves the constructor, so m_db is
        // destroyed and the file keeps only the statements that ran before the failing one.
        if (m_db->exec(sql, error) != 0)
            throw std::runtime_error(("fixture schema: " + error).toStdString());
    }
    // The client versions of the phones the statements come from; iOS 7's
    // is not known.
    const QString version = release == IOS9 ? QStringLiteral("9006")
        : release == IOS8                   ? QStringLiteral("8008")
                                            : QString();
    // iOS 7 gets no _ClientVersion row at all rather than an empty one, so readers meet a file
    // with the key missing.
    if (!version.isEmpty())
        m_db->executeThrow(Sqlite3Sql("insert into _SqliteDatabaseProperties(key, value) values('_ClientVersion', ?)")
                               .addTextParam(version));
    // Written for every release, after any _ClientVersion row. The table's UNIQUE(key) would
    // reject a second _UniqueIdentifier.
    m_db->executeThrow(Sqlite3Sql("insert into _SqliteDatabaseProperties(key, value) values('_UniqueIdentifier', ?)")
                           .addTextParam(kUniqueIdentifier));
}

// Defaulted here, after Sqlite3DB.h is included, so the unique_ptr member is destroyed where
// Sqlite3DB is a complete type.
IOS9SmsDbFixture::~IOS9SmsDbFixture() = default;

// Returns the raw schema text for a release, with one statement per line.
QString IOS9SmsDbFixture::schema(Release release)
{
    // IOS9 falls out of the switch to the final return, as would any value outside the three
    // cases, so unknown releases get the iOS 9 schema.
    switch (release) {
    case IOS7:
        return QString::fromLatin1(kIOS7Schema);
    case IOS8:
        return QString::fromLatin1(kIOS8Schema);
    case IOS9:
        break;
    }
    return QString::fromLatin1(kIOS9Schema);
}

// Direct access to the owned connection for queries the helpers do not cover. The reference is
// valid only while this fixture lives.
Sqlite3DB &IOS9SmsDbFixture::db()
{
    return *m_db;
}

// Wrapping many add calls between begin and commit makes them one transaction, which keeps large
// fixtures fast. Nothing here rolls back.
void IOS9SmsDbFixture::begin()
{
    m_db->beginTran();
}

// Must follow a begin. Without begin each add call runs in its own implicit transaction.
void IOS9SmsDbFixture::commit()
{
    m_db->commitTran();
}

// Adds one handle row and returns its ROWID. Adding the same id and service twice breaks the
// table's UNIQUE(id, service) and is reported through executeThrow.
qint64 IOS9SmsDbFixture::addHandle(const QString &id, const QString &service)
{
    // The phone keeps the country of numbers, not of addresses.
    Sqlite3Sql sql("insert into handle(id, country, service, uncanonicalized_id) values(?,?,?,?)");
    // The first of four positional parameters: id, country, service, uncanonicalized_id.
    sql.addTextParam(id);
    if (id.startsWith(QLatin1Char('+')))
        sql.addTextParam(QStringLiteral("us"));
    else
        sql.addNullParam();
    // uncanonicalized_id is always NULL, whatever the id.
    sql.addTextParam(service).addNullParam();
    // The statement has no trigger on handle inserts, so lastInsertId below is this row's ROWID.
    m_db->executeThrow(sql);
    // The ROWID is the value to pass in an addChat handle list or as Message.handle.
    return m_db->lastInsertId();
}

// Adds a chat and joins each listed handle to it, returning the chat's ROWID. An empty list leaves
// a chat with no chat_handle_join rows. Listing one handle twice breaks UNIQUE(chat_id,
// handle_id).
qint64 IOS9SmsDbFixture::addChat(const QList<qint64> &handles, const QString &identifier, const QString &service,
                                 const QString &roomName)
{
    // A non-empty room name is what makes the chat a group. It picks the ";+;" guid infix, style
    // 43 and the room name as chat_identifier.
    const bool group = !roomName.isEmpty();
    // Example: service "SMS" with identifier "+15555550123" and no room name gives
    // "SMS;-;+15555550123". Guids must differ between chats because chat.guid is UNIQUE, so two
    // chats with the same service, kind and identifier cannot coexist.
    const QString guid = service + (group ? QStringLiteral(";+;") : QStringLiteral(";-;")) + identifier;
    // An upper-case "P:" or "E:" prefix, unlike the lower-case "p:"/"e:" addMessage writes in
    // message.account.
    const QString login = isSms(service) ? QStringLiteral("P:") + kOwnNumber : QStringLiteral("E:") + kIMessageAddress;
    // Columns common to all three releases. Their order must match the marks string and the order
    // of the parameter calls below.
    QString columns = QStringLiteral("guid, style, state, account_id, chat_identifier, service_name, room_name, "
                                     "account_login, is_archived, last_addressed_handle, display_name");
    // Literal values stand in marks for columns the caller cannot set: state 3, is_archived 0 and
    // an empty display_name. Eight '?' remain for the eight bound parameters that follow.
    QString marks = QStringLiteral("?,?,3,?,?,?,?,?,0,?,''");
    // group_id exists only from iOS 8 on, and inserting it into an iOS 7 table would fail with no
    // such column.
    if (m_release != IOS7) {
        // Column and mark are appended together, keeping the two lists the same length.
        columns += QStringLiteral(", group_id");
        marks += QStringLiteral(",?");
    }
    // is_filtered and successful_query exist only in the iOS 9 chat table. Writing 0 and 1 repeats
    // that schema's defaults.
    if (m_release == IOS9) {
        columns += QStringLiteral(", is_filtered, successful_query");
        // Literal values, so no parameter is bound for these two columns.
        marks += QStringLiteral(",0,1");
    }
    // Built by text substitution of fixed strings only. Caller data goes in through bound
    // parameters, never through arg().
    Sqlite3Sql sql(QStringLiteral("insert into chat(%1) values(%2)").arg(columns, marks));
    // Binds guid, style (43 for a group, 45 otherwise) and account_id.
    sql.addTextParam(guid).addIntParam(group ? 43 : 45).addTextParam(accountGuid(service));
    // chat_identifier is the room name for a group and the identifier otherwise, followed by
    // service_name.
    sql.addTextParam(group ? roomName : identifier).addTextParam(service);
    // room_name stays NULL for one-to-one chats. In that case the cache_roomnames trigger gives
    // their messages a NULL cache as well.
    if (group)
        sql.addTextParam(roomName);
    else
        sql.addNullParam();
    // Binds account_login and last_addressed_handle, the last two '?' of the common marks.
    sql.addTextParam(login).addTextParam(isSms(service) ? kOwnNumber : kIMessageAddress);
    // Bound last, to match the ",?" appended for group_id. phoneGuid of the chat guid gives each
    // distinct chat guid its own stable group_id.
    if (m_release != IOS7)
        sql.addTextParam(phoneGuid(guid));
    // After this insert lastInsertId is the chat's ROWID. It is read before the join inserts below
    // change it.
    m_db->executeThrow(sql);
    // Kept in a local because each join insert below moves lastInsertId.
    const qint64 chat = m_db->lastInsertId();
    // Joins follow the list order. Each join needs the chat row to exist, which is why they come
    // after the chat insert.
    for (qint64 handle : handles)
        m_db->executeThrow(Sqlite3Sql("insert into chat_handle_join(chat_id, handle_id) values(?,?)")
                               .addInt64Param(chat)
                               .addInt64Param(handle));
    // Pass this as Message.chat to place messages in the chat.
    return chat;
}

// Inserts one message with values a phone would hold for it, joins it to m.chat when that is
// positive, and returns its ROWID. m.handle is stored as given, so it should be a ROWID from
// addHandle.
qint64 IOS9SmsDbFixture::addMessage(const Message &m)
{
    // A sent message is sent and delivered, a received one read a minute
    // after it came; the phone delivers iMessages with a date, SMS without.
    const QString account =
        isSms(m.service) ? QStringLiteral("p:") + kOwnNumber : QStringLiteral("e:") + kIMessageAddress;
    // Example: a received message with date 1000 gets date_read 1060; a sent one gets 0.
    const int dateRead = m.fromMe ? 0 : m.date + 60;
    // Only a sent non-SMS message has a delivery date. Example: a sent iMessage at 1000 gets 1002,
    // while a sent SMS or any received message gets 0.
    const int dateDelivered = m.fromMe && !isSms(m.service) ? m.date + 2 : 0;
    // Thirty-one columns shared by all releases. Their order must match the marks and the chained
    // parameter calls below.
    QString columns = QStringLiteral(
        "guid, text, replace, handle_id, version, type, service, account, account_guid, error, date, date_read, "
        "date_delivered, is_delivered, is_finished, is_emote, is_from_me, is_empty, is_delayed, is_auto_reply, "
        "is_prepared, is_read, is_system_message, is_sent, has_dd_results, is_service_message, is_forward, "
        "was_downgraded, is_archive, was_data_detected, was_deduplicated");
    // Literal values fill columns that do not vary: version 10, is_delivered 1, is_finished 1 and
    // was_data_detected 1. Thirteen '?' match the thirteen parameters bound below.
    QString marks = QStringLiteral("?,?,0,?,10,0,?,?,?,0,?,?,?,1,1,0,?,0,0,0,?,?,0,?,0,0,0,0,0,1,0");
    // The later message columns exist only from iOS 8 on, so iOS 7 inserts omit them.
    if (m_release != IOS7) {
        // Twelve added columns, matched one-to-one by the twelve zeros below.
        columns += QStringLiteral(", is_audio_message, is_played, date_played, item_type, other_handle, "
                                  "group_action_type, share_status, share_direction, is_expirable, expire_state, "
                                  "message_action_type, message_source");
        // Explicit zeros are written rather than left to the defaults, so other_handle is 0 even
        // in the iOS 9 table, whose declared default is -1.
        marks += QStringLiteral(",0,0,0,0,0,0,0,0,0,0,0,0");
    }
    // The last four parameters fill is_from_me, is_prepared, is_read and is_sent. A sent message
    // is prepared and sent but unread; a received one is read only.
    m_db->executeThrow(Sqlite3Sql(QStringLiteral("insert into message(%1) values(%2)").arg(columns, marks))
                           .addTextParam(m.guid)
                           .addTextParam(m.text)
                           .addInt64Param(m.handle)
                           .addTextParam(m.service)
                           .addTextParam(account)
                           .addTextParam(accountGuid(m.service))
                           .addIntParam(m.date)
                           .addIntParam(dateRead)
                           .addIntParam(dateDelivered)
                           .addIntParam(m.fromMe ? 1 : 0)
                           .addIntParam(m.fromMe ? 1 : 0)
                           .addIntParam(m.fromMe ? 0 : 1)
                           .addIntParam(m.fromMe ? 1 : 0));
    // Read before the join insert, whose trigger updates the message without inserting a row, so
    // the ROWID stays this message's.
    const qint64 id = m_db->lastInsertId();
    // A chat of 0 or less leaves the message unjoined. Under the iOS 7 and iOS 8 triggers, any
    // later deleteMessage removes every such unjoined message.
    if (m.chat > 0)
        m_db->executeThrow(Sqlite3Sql("insert into chat_message_join(chat_id, message_id) values(?,?)")
                               .addInt64Param(m.chat)
                               .addInt64Param(id));
    // The value for addAttachment and deleteMessage.
    return id;
}

// Adds one JPEG attachment and joins it to message, returning the attachment's ROWID. Unlike the
// chat join in addMessage, the join row is inserted whatever the message value. Its insert trigger
// then sets the message's cache_has_attachments to 1.
qint64 IOS9SmsDbFixture::addAttachment(qint64 message, const QString &guid, const QString &filename, qint64 totalBytes)
{
    // The lambda lets created be const while still coming from a query.
    const int created = [&] {
        // The cursor is scoped to the lambda, so the query is finished before the inserts below.
        Sqlite3Cursor c = m_db->queryThrow(Sqlite3Sql("select date from message where rowid=?").addInt64Param(message));
        // A message that does not exist gives a created_date of 0. The date is narrowed to int, as
        // addMessage writes it.
        return c.moveNext() ? int(c.getInt64(0)) : 0;
    }();
    // uti and mime_type are always JPEG, with transfer_state 5 and is_outgoing 0. Only guid,
    // created_date, filename, transfer_name and total_bytes vary.
    m_db->executeThrow(Sqlite3Sql("insert into attachment(guid, created_date, start_date, filename, uti, mime_type, "
                                  "transfer_state, is_outgoing, transfer_name, total_bytes) "
                                  "values(?,?,0,?,'public.jpeg','image/jpeg',5,0,?,?)")
                           .addTextParam(guid)
                           .addIntParam(created)
                           .addTextParam(filename)
                           .addTextParam(filename.section(QLatin1Char('/'), -1))
                           .addInt64Param(totalBytes));
    // Taken right after the attachment insert, before the join insert changes it.
    const qint64 id = m_db->lastInsertId();
    // The message_attachment_join pair is UNIQUE, but every call creates a new attachment row, so
    // repeated calls on one message simply add more attachments.
    m_db->executeThrow(Sqlite3Sql("insert into message_attachment_join(message_id, attachment_id) values(?,?)")
                           .addInt64Param(message)
                           .addInt64Param(id));
    // The ROWID of the attachment row, not of its join row.
    return id;
}

// Deletes a message the way the phone does, by removing its chat links and letting the schema's
// triggers remove the message. A message with no chat_message_join rows matches nothing, so no
// trigger fires and it stays.
void IOS9SmsDbFixture::deleteMessage(qint64 message)
{
    // On iOS 7 and iOS 8, clean_orphaned_messages then deletes every message left without a chat,
    // not only this one. On iOS 9 only this message is deleted, and add_to_deleted_messages
    // records its guid in deleted_messages. On every release, the handle cleanup triggers may then
    // remove its handle.
    m_db->executeThrow(Sqlite3Sql("delete from chat_message_join where message_id=?").addInt64Param(message));
}
