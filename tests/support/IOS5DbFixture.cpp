// SPDX-License-Identifier: GPL-3.0-or-later
#include "IOS5DbFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "PlistNode.h"

namespace
{

// Conversations of the iOS 5 layout; addGroup fills newest_message and hash, and every layout gets
// this table.
const char kGroupTable[] = "CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER,"
                           " newest_message INTEGER, unread_count INTEGER, hash INTEGER)";
// The addresses in each conversation, tied to msg_group through group_id; created in every layout.
const char kMemberTable[] = "CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER,"
                            " address TEXT, country TEXT)";
// Created only for Full and Phone51; in the other layouts addMadridChat fails because the table is
// missing.
const char kMadridChatTable[] =
    "CREATE TABLE madrid_chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, style INTEGER, state INTEGER,"
    " account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, guid TEXT, room_name TEXT,"
    " account_login TEXT, participants BLOB)";
// The parts of MMS messages, as the phone declares them.
const char kPiecesTable[] =
    "CREATE TABLE msg_pieces (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER, data BLOB,"
    " part_id INTEGER, preview_part INTEGER, content_type TEXT, height INTEGER, version INTEGER, flags INTEGER,"
    " content_id TEXT, content_loc TEXT, headers BLOB)";
// Created in every layout, right after msg_pieces.
const char kPiecesIndex[] = "CREATE INDEX pieces_message_index ON msg_pieces(message_id)";
// The columns every release has, then the ones iMessage added. Full puts
// madrid_account_guid last, an order no real file here shows (the phone's
// own is Phone51's): the readers find columns by name, and this keeps that
// tested.
const char kMessageColumns[] =
    "ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT, flags INTEGER,"
    " replace INTEGER, svc_center TEXT, group_id INTEGER, association_id INTEGER, height INTEGER,"
    " UIFlags INTEGER, version INTEGER, subject TEXT, country TEXT, headers BLOB, recipients BLOB, read INTEGER";
// Its leading comma continues kMessageColumns. Every layout but BeforeIMessage appends it, and it
// ends with madrid_account_guid. Phone51 does not use it and takes kPhone51MessageTable instead.
const char kMadridColumns[] =
    ", madrid_attributedBody BLOB, madrid_handle TEXT, madrid_version INTEGER, madrid_guid TEXT,"
    " madrid_type INTEGER, madrid_roomname TEXT, madrid_service TEXT, madrid_account TEXT, madrid_flags INTEGER,"
    " madrid_attachmentInfo BLOB, madrid_url TEXT, madrid_error INTEGER, is_madrid INTEGER,"
    " madrid_date_read INTEGER, madrid_date_delivered INTEGER, madrid_account_guid TEXT";

// An iOS 5.1 phone's own message table and the trigger that deletes the
// parts of a deleted message (read from a real phone's sms.db).
const char kPhone51MessageTable[] =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT,"
    " flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, association_id INTEGER, height INTEGER,"
    " UIFlags INTEGER, version INTEGER, subject TEXT, country TEXT, headers BLOB, recipients BLOB, read INTEGER,"
    " madrid_attributedBody BLOB, madrid_handle TEXT, madrid_version INTEGER, madrid_guid TEXT,"
    " madrid_type INTEGER, madrid_roomname TEXT, madrid_service TEXT, madrid_account TEXT,"
    " madrid_account_guid TEXT, madrid_flags INTEGER, madrid_attachmentInfo BLOB, madrid_url TEXT,"
    " madrid_error INTEGER, is_madrid INTEGER, madrid_date_read INTEGER, madrid_date_delivered INTEGER)";
// Added only in the Phone51 layout; there, deleting a message row removes every msg_pieces row
// whose message_id is that row's ROWID.
const char kPhone51PiecesTrigger[] =
    "CREATE TRIGGER delete_pieces AFTER DELETE ON message BEGIN DELETE from msg_pieces where old.ROWID =="
    " msg_pieces.message_id; END";

// Returns the same statement, so binding can go on in a chain. Both a null and an empty QString
// count as empty here, so neither can be stored as "".
Sqlite3Sql &addOptionalText(Sqlite3Sql &sql, const QString &value)
{
    // Empty optional texts stay NULL, as the device leaves them.
    return value.isEmpty() ? sql.addNullParam() : sql.addTextParam(value);
}

} // namespace

// dbPath() reads m_folder, which the initializer list has already set. The folder must exist or be
// creatable, or the constructor throws. An existing file is removed before opening, so the tables
// are always created fresh.
IOS5DbFixture::IOS5DbFixture(const QString &sourceFolder, Layout layout)
    : m_folder(sourceFolder)
    , m_layout(layout)
{
    const QString path = dbPath();
    // mkpath returns true when the folder already exists, so only a failure to create it throws.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error("cannot make the folder of " + path.toStdString());
    QFile::remove(path);
    m_db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    m_db.executeThrow(kGroupTable);
    m_db.executeThrow(kMemberTable);
    if (layout == Full || layout == Phone51)
        m_db.executeThrow(kMadridChatTable);
    // Built for every layout, though Phone51 ignores it. The closing parenthesis is added only at
    // execution, after the madrid columns may have been appended.
    QString message = QStringLiteral("CREATE TABLE message (%1").arg(QLatin1String(kMessageColumns));
    if (layout != BeforeIMessage)
        message += QLatin1String(kMadridColumns);
    // Phone51 takes the phone's own statement, with madrid_account_guid in the middle; every other
    // layout runs the assembled one.
    m_db.executeThrow(layout == Phone51 ? Sqlite3Sql(kPhone51MessageTable) : Sqlite3Sql(message + QLatin1Char(')')));
    m_db.executeThrow(kPiecesTable);
    // Created after msg_pieces, which it indexes.
    m_db.executeThrow(kPiecesIndex);
    // The trigger refers to message and msg_pieces, so it can only be created after both tables.
    if (layout == Phone51)
        m_db.executeThrow(kPhone51PiecesTrigger);
}

// QDir::filePath joins without making the path absolute, e.g. "/tmp/src" gives
// "/tmp/src/file-relay/var/mobile/Library/SMS/sms.db", while a relative folder stays relative.
QString IOS5DbFixture::smsDbPath(const QString &sourceFolder)
{
    return QDir(sourceFolder).filePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
}

// type and unread_count are always 0. The rowid is explicit, so adding the same rowid twice fails
// on the primary key.
void IOS5DbFixture::addGroup(qint64 rowid, qint64 hash, qint64 newestMessage)
{
    m_db.executeThrow(Sqlite3Sql("insert into msg_group (ROWID, type, newest_message, unread_count, hash)"
                                 " values (?, 0, ?, 0, ?)")
                          .addInt64Param(rowid)
                          .addInt64Param(newestMessage)
                          .addInt64Param(hash));
}

// address and country bind as text even when empty, so an empty country is stored as "" and not
// NULL, unlike the optional fields of the other rows.
void IOS5DbFixture::addMember(qint64 rowid, qint64 groupId, const QString &address, const QString &country)
{
    m_db.executeThrow(Sqlite3Sql("insert into group_member (ROWID, group_id, address, country) values (?, ?, ?, ?)")
                          .addInt64Param(rowid)
                          .addInt64Param(groupId)
                          .addTextParam(address)
                          .addTextParam(country));
}

// Each id becomes a string node of one array. Binary returns the binary plist bytes; Xml returns
// the XML text encoded as UTF-8.
QByteArray IOS5DbFixture::participants(const QStringList &ids, PlistFormat format)
{
    PlistNode list = PlistNode::newArray();
    for (const QString &id : ids)
        list.arrayAppend(PlistNode::fromString(id));
    return format == Binary ? list.toBinary() : list.toXml().toUtf8();
}

// service_name is always 'Madrid'. It sits as a literal between the bound columns, so the
// parameters bind in the order rowid, style, state, account_id, chat_identifier, account_login,
// participants. An empty accountId or accountLogin becomes NULL, while chatIdentifier is always
// text.
void IOS5DbFixture::addMadridChat(qint64 rowid, const QString &chatIdentifier, const QByteArray &participants,
                                  int style, int state, const QString &accountId, const QString &accountLogin)
{
    Sqlite3Sql sql("insert into madrid_chat (ROWID, style, state, account_id, chat_identifier, service_name,"
                   " account_login, participants) values (?, ?, ?, ?, ?, 'Madrid', ?, ?)");
    sql.addInt64Param(rowid).addIntParam(style).addIntParam(state);
    addOptionalText(sql, accountId).addTextParam(chatIdentifier);
    addOptionalText(sql, accountLogin);
    // A null QByteArray gives NULL; an empty but non-null one goes in as a blob.
    if (participants.isNull())
        sql.addNullParam();
    else
        sql.addBlobParam(participants);
    m_db.executeThrow(sql);
}

// BeforeIMessage has no madrid columns, so naming them would fail; it takes the shorter statement.
// Both statements fix replace 0, UIFlags 4, version 0 and read 1. They bind the same nine
// parameters in the same order.
void IOS5DbFixture::addSms(const Sms &sms)
{
    // SMS rows of a layout with iMessage say that they are none, with 0 in
    // the madrid numbers and dates (NULL in madrid_flags), as the real
    // phone's rows in real-ios5 have them.
    Sqlite3Sql sql(m_layout == BeforeIMessage
                       ? "insert into message (ROWID, address, date, text, flags, replace, svc_center, group_id,"
                         " association_id, height, UIFlags, version, subject, country, read)"
                         " values (?, ?, ?, ?, ?, 0, ?, ?, 0, 0, 4, 0, ?, ?, 1)"
                       : "insert into message (ROWID, address, date, text, flags, replace, svc_center, group_id,"
                         " association_id, height, UIFlags, version, subject, country, read, is_madrid,"
                         " madrid_version, madrid_type, madrid_error, madrid_date_read, madrid_date_delivered)"
                         " values (?, ?, ?, ?, ?, 0, ?, ?, 0, 0, 4, 0, ?, ?, 1, 0, 0, 0, 0, 0, 0)");
    // address and text always bind as text, so empty ones stay "" rather than NULL.
    sql.addInt64Param(sms.rowid).addTextParam(sms.address).addInt64Param(sms.date).addTextParam(sms.text);
    sql.addIntParam(sms.flags);
    // svc_center comes before group_id in the placeholders, so the optional text is bound first.
    addOptionalText(sql, sms.svcCenter).addInt64Param(sms.groupId);
    addOptionalText(sql, sms.subject);
    addOptionalText(sql, sms.country);
    m_db.executeThrow(sql);
}

// Rejects BeforeIMessage up front with std::logic_error, because its message table has none of the
// columns named here. address is not in the column list, so it stays NULL. group_id is always 0,
// flags 0, read 1, madrid_version 1, is_madrid 1 and madrid_service 'Madrid'.
void IOS5DbFixture::addIMessage(const IMessage &message)
{
    if (m_layout == BeforeIMessage)
        throw std::logic_error("no iMessage rows in a database before iMessage");
    Sqlite3Sql sql("insert into message (ROWID, date, text, flags, replace, group_id, association_id, height,"
                   " UIFlags, version, read, madrid_attributedBody, madrid_handle, madrid_version, madrid_guid,"
                   " madrid_type, madrid_roomname, madrid_service, madrid_account, madrid_flags, madrid_error,"
                   " is_madrid, madrid_date_read, madrid_date_delivered, madrid_account_guid)"
                   " values (?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 1, ?, ?, 1, ?, 0, ?, 'Madrid', ?, 0, ?, 1, ?, ?, ?)");
    sql.addInt64Param(message.rowid).addInt64Param(message.date).addTextParam(message.text);
    // As with participants, a null QByteArray becomes NULL and an empty one an empty blob.
    if (message.attributedBody.isNull())
        sql.addNullParam();
    else
        sql.addBlobParam(message.attributedBody);
    // guid always binds as text; the handle before it is NULL when empty.
    addOptionalText(sql, message.handle).addTextParam(message.guid);
    addOptionalText(sql, message.roomName);
    // madrid_flags sits as a literal 0 between madrid_account and madrid_error, so error is the
    // next bound value.
    addOptionalText(sql, message.account).addIntParam(message.error);
    sql.addInt64Param(message.dateRead).addInt64Param(message.dateDelivered);
    addOptionalText(sql, message.accountGuid);
    m_db.executeThrow(sql);
}

// address and text are literal NULLs, since the parts hold the content. The statement names madrid
// columns, so it needs a layout that has them: in BeforeIMessage the insert fails.
void IOS5DbFixture::addMms(const Mms &mms)
{
    Sqlite3Sql sql("insert into message (ROWID, address, date, text, flags, replace, group_id, association_id,"
                   " height, UIFlags, version, country, recipients, read, madrid_version, madrid_type,"
                   " madrid_error, is_madrid, madrid_date_read, madrid_date_delivered)"
                   " values (?, NULL, ?, NULL, ?, 0, ?, 0, 0, 0, 0, ?, ?, 1, 0, 0, 0, 0, 0, 0)");
    // The flags value goes in as given (3 by default); replace, association_id, height, UIFlags
    // and version are fixed at 0.
    sql.addInt64Param(mms.rowid).addInt64Param(mms.date).addIntParam(mms.flags).addInt64Param(mms.groupId);
    addOptionalText(sql, mms.country).addBlobParam(mms.recipients);
    m_db.executeThrow(sql);
}

// version is always 1 and headers NULL. flags depends on an exact match of contentType:
// "text/plain" gives 4, while "text/plain; charset=utf-8", "image/jpeg" or a preview row's empty
// type give 0. contentType itself binds as text, so an empty one is stored as "" and not NULL.
void IOS5DbFixture::addPiece(const Piece &piece)
{
    // As the real phone's parts in real-ios5 have them: version 1,
    // preview_part -1 (a preview row: the part it shows), flags 4 on a text
    // part and 0 on others.
    Sqlite3Sql sql("insert into msg_pieces (ROWID, message_id, data, part_id, preview_part, content_type, height,"
                   " version, flags, content_id, content_loc, headers) values (?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, NULL)");
    sql.addInt64Param(piece.rowid).addInt64Param(piece.messageId);
    // A null data array gives NULL; an empty non-null one gives an empty blob.
    if (piece.data.isNull())
        sql.addNullParam();
    else
        sql.addBlobParam(piece.data);
    // previewPart defaults to -1, so a part's own row gets -1 unless the test sets the part it
    // previews.
    sql.addInt64Param(piece.partId).addInt64Param(piece.previewPart);
    sql.addTextParam(piece.contentType).addIntParam(piece.height);
    sql.addIntParam(piece.contentType == QLatin1String("text/plain") ? 4 : 0);
    addOptionalText(sql, piece.contentId);
    addOptionalText(sql, piece.contentLoc);
    m_db.executeThrow(sql);
}
