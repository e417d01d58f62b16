// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "MessageIdentity.h"
#include "MsgSetBuilder.h"
#include "ThreadedSuite.h"

namespace
{

// A local database (the program's schema) or a device's file.
enum class Kind {
    Local,
    Device,
    DeviceLater
};

// Gives each Kind a readable label for SCOPED_TRACE, so a failure inside a loop over kinds says
// which database layout it came from.
const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Local:
        return "local database";
    case Kind::Device:
        return "device sms.db";
    case Kind::DeviceLater:
        return "device sms.db with later columns";
    }
    // Reached only when k holds a value outside the three enumerators; the empty label then just
    // leaves the trace unnamed.
    return "";
}

// Fixture shared by every write test. Each test opens its databases through open(), all under one
// temporary directory that is removed with the fixture.
class IOS6MessageDbWriteTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Counts the databases opened so far; open() uses it as the name of the next subfolder.
    int folders = 0;

    // Opens a database of the given Kind in a fresh numbered subfolder (0, 1, 2, ...), so the
    // per-kind loops never reuse a file. For the device kinds a device-style sms.db is first
    // created at the path the fixture expects; DeviceLater asks for the later columns too.
    std::unique_ptr<IOS6MessageDb> open(Kind kind)
    {
        const QDir root(dir.filePath(QString::number(folders++)));
        if (kind != Kind::Local)
            IOS6SmsDbFixture(IOS6SmsDbFixture::smsDbPath(root), IOS6SmsDbFixture::Device, kind == Kind::DeviceLater);
        // The last argument is true only for Kind::Local, which opens the program's own schema
        // rather than the device file just created.
        auto db = std::make_unique<IOS6MessageDb>(root, QString(), kind == Kind::Local);
        // Opened before returning, so the raw queries in count() and row() work even before any
        // insert.
        db->ensureOpen();
        return db;
    }

    // Row count of a table, or -1 if the query yields no row at all. A count(*) always yields one
    // row, so -1 would point to a broken query or cursor.
    static qint64 count(IOS6MessageDb &db, const QString &table)
    {
        Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(QStringLiteral("select count(*) from %1").arg(table)));
        return c.moveNext() ? c.getInt64(0) : -1;
    }
    // The first row of a query.
    static Sqlite3Row row(IOS6MessageDb &db, const QString &sql)
    {
        Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(sql));
        // An absent row gives an empty Sqlite3Row, so value() on it reads as null rather than
        // throwing.
        return c.moveNext() ? c.getRow() : Sqlite3Row();
    }
};

// The three layouts the per-kind tests loop over: the program's schema, a plain device file and a
// device file with later columns.
const QList<Kind> kAllKinds = {Kind::Local, Kind::Device, Kind::DeviceLater};

LARKSPAN_THREADED_SUITE(IOS6MessageDbWriteTest);

TEST_F(IOS6MessageDbWriteTest, InsertChatRefusesOtherServicesBeforeWritingAnything)
{
    // Only exact spellings pass. Lower case, empty, other services and a trailing space are all
    // refused, so the check is case- and whitespace-sensitive.
    const QStringList services = {"sms", "", "imessage", "Email", "SMS "};
    auto db = open(Kind::Local);
    MsgSetBuilder b;
    int n = 0;
    for (const QString &service : services) {
        ++n;
        _MsgChat *chat = b.chat(n, QStringLiteral("+1555"));
        chat->service_name = service;
        // A member handle is attached to each chat, so the count checks below also show that no
        // handle or join row is written before the refusal.
        b.handle(chat, n, QStringLiteral("+1555"));
        try {
            db->insertChat(chat);
            ADD_FAILURE() << "accepted " << service.toStdString();
        } catch (const std::runtime_error &e) {
            // The message names the method and ends with the refused service exactly as given. For
            // the empty service it ends right after the colon.
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("IOS6MessageDb::insertChat, invalid chat, service_name:") + service);
        }
    }
    // Together with the next two checks, this proves the refusal happens before any of the three
    // tables is touched.
    EXPECT_EQ(count(*db, QStringLiteral("chat")), 0);
    EXPECT_EQ(count(*db, QStringLiteral("handle")), 0);
    EXPECT_EQ(count(*db, QStringLiteral("chat_handle_join")), 0);
}

TEST_F(IOS6MessageDbWriteTest, InsertChatWritesGroupIdOnlyWhereTheTableHasIt)
{
    for (Kind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto db = open(kind);
        MsgSetBuilder b;
        // The first chat has no group_id, so the writer derives one from its guid. The second sets
        // group_id explicitly, so the written value must be that text unchanged.
        _MsgChat *derived = b.chat(1, QStringLiteral("+1555"));
        derived->display_name = QStringLiteral("Team");
        _MsgChat *given = b.chat(2, QStringLiteral("+1666"));
        given->group_id = QStringLiteral("MY-GROUP");
        const qint64 a = db->insertChat(derived);
        const qint64 g = db->insertChat(given);
        const Sqlite3Row ra = row(*db, QStringLiteral("select * from chat where rowid=%1").arg(a));
        const Sqlite3Row rg = row(*db, QStringLiteral("select * from chat where rowid=%1").arg(g));
        EXPECT_EQ(ra.value("guid").toString(), derived->guid);
        EXPECT_EQ(ra.value("display_name").toString(), QStringLiteral("Team"));
        // The second chat never sets a display name; an empty name is stored as NULL, not as an
        // empty string.
        EXPECT_TRUE(rg.value("display_name").isNull()) << "an empty display name is not written";
        EXPECT_TRUE(ra.value("room_name").isNull());
        if (kind == Kind::Local) {
            // The derived group id is guidFromData of the chat guid's UTF-8 bytes, so the same
            // guid always yields the same group id.
            EXPECT_EQ(ra.value("group_id").toString(), guidFromData(derived->guid.toUtf8()));
            EXPECT_EQ(rg.value("group_id").toString(), QStringLiteral("MY-GROUP"));
            // A new chat starts with _last at 0 in the local schema; updateChatLast later only
            // raises it.
            EXPECT_EQ(ra.value("_last").toInt(), 0);
        } else {
            // Device files have no group_id column, so the writer must leave it out of the insert
            // rather than fail.
            EXPECT_FALSE(ra.contains("group_id"));
        }
    }
}

TEST_F(IOS6MessageDbWriteTest, InsertChatIntoATableWithoutDisplayNameOrGroupId)
{
    // Builds a device file whose chat table lacks both display_name and group_id, to show the
    // insert adapts to the columns the table really has.
    const QString path = dir.filePath(QStringLiteral("bare/sms.db"));
    {
        // The fixture lives only inside this block, so it is gone before the database under test
        // opens the same file.
        IOS6SmsDbFixture device(path, IOS6SmsDbFixture::Device);
        device.db().executeThrow("DROP TABLE chat");
        device.db().executeThrow(
            "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
            "style INTEGER, state INTEGER, account_id TEXT, properties BLOB, chat_identifier "
            "TEXT, service_name TEXT, room_name TEXT, account_login TEXT, is_archived INTEGER)");
    }
    // The false argument selects the device layout; setDbPath then points it at the hand-built
    // file instead of the folder's default path.
    IOS6MessageDb db(QDir(dir.path()), QString(), false);
    db.setDbPath(path);
    MsgSetBuilder b;
    _MsgChat *chat = b.chat(1, QStringLiteral("+1555"));
    chat->display_name = QStringLiteral("Named");
    // The chat carries a display name the table cannot hold; the insert still succeeds with a
    // positive rowid and simply drops the name.
    EXPECT_GT(db.insertChat(chat), 0);
}

TEST_F(IOS6MessageDbWriteTest, InsertChatReusesKnownHandlesAndJoinsEveryMember)
{
    auto db = open(Kind::Local);
    MsgSetBuilder b;
    _MsgChat *first = b.chat(1, QStringLiteral("+1555"));
    // Inserted together with the first chat; its rowid is looked up afterwards and reused by the
    // group chat.
    _MsgHandle *known = b.handle(first, 1, QStringLiteral("+1555"));
    const qint64 firstId = db->insertChat(first);
    const qint64 knownId = db->handleRowid(known);
    ASSERT_GT(knownId, 0);

    _MsgChat *group = b.chat(2, QStringLiteral("chat123456789012345678"));
    group->guid = QStringLiteral("iMessage;+;chat123456789012345678");
    group->service_name = QStringLiteral("iMessage");
    group->style = 43;
    // The same handle object joins the group under another key, next to a new handle (+1666) added
    // below.
    group->handles.insert(QStringLiteral("1"), known);
    b.handle(group, 2, QStringLiteral("+1666"));
    const qint64 groupId = db->insertChat(group);
    EXPECT_NE(groupId, firstId);
    // The known handle is matched to its existing row, not inserted again, so only +1555 and +1666
    // are in the table.
    EXPECT_EQ(count(*db, QStringLiteral("handle")), 2) << "the known handle is not inserted again";
    EXPECT_TRUE(db->hasChatHandle(groupId, knownId));
    EXPECT_TRUE(db->hasChatHandle(firstId, knownId));
    // Three joins: first chat with +1555, group with +1555 and group with +1666.
    EXPECT_EQ(count(*db, QStringLiteral("chat_handle_join")), 3);
}

TEST_F(IOS6MessageDbWriteTest, InsertHandleWritesContactColumnsOnlyIntoLocalDatabases)
{
    for (Kind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto db = open(kind);
        MsgSetBuilder b;
        // No chat is given, so these handles are inserted on their own through insertHandle.
        _MsgHandle *named = b.handle(nullptr, 1, QStringLiteral("+1555"), QStringLiteral("Ann"));
        named->_photo = QByteArray("\x89PNG", 4);
        named->country = QStringLiteral("us");
        _MsgHandle *bare = b.handle(nullptr, 2, QStringLiteral("bob@example.com"));
        bare->service = QStringLiteral("iMessage");
        const qint64 n = db->insertHandle(named);
        const qint64 e = db->insertHandle(bare);
        const Sqlite3Row rn = row(*db, QStringLiteral("select * from handle where rowid=%1").arg(n));
        const Sqlite3Row re = row(*db, QStringLiteral("select * from handle where rowid=%1").arg(e));
        EXPECT_EQ(rn.value("country").toString(), QStringLiteral("us"));
        // The bare handle never sets a country; an empty country is stored as NULL.
        EXPECT_TRUE(re.value("country").isNull()) << "an empty country is not written";
        EXPECT_TRUE(re.value("uncanonicalized_id").isNull());
        EXPECT_EQ(re.value("service").toString(), QStringLiteral("iMessage"));
        if (kind == Kind::Local) {
            EXPECT_EQ(rn.value("_ct_name").toString(), QStringLiteral("Ann"));
            EXPECT_EQ(rn.value("_photo").toByteArray(), QByteArray("\x89PNG", 4));
            // Unlike country, _ct_name is written even when empty, so it reads back as an empty
            // string rather than NULL.
            EXPECT_FALSE(re.value("_ct_name").isNull()) << "written also when empty";
        } else {
            // Device layouts have no contact columns, so the writer must leave _ct_name and _photo
            // out.
            EXPECT_FALSE(rn.contains("_ct_name"));
        }
        EXPECT_EQ(db->handleRowid(bare), e);
        _MsgHandle other;
        other.id = QStringLiteral("bob@example.com");
        // A handle with the same id but no service is not found: lookup matches on both id and
        // service, and a miss gives 0.
        EXPECT_EQ(db->handleRowid(&other), 0) << "same id, other service";
    }
}

TEST_F(IOS6MessageDbWriteTest, InsertMessageWritesTheColumnsEachFileHas)
{
    for (Kind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto db = open(kind);
        MsgSetBuilder b;
        _MsgChat *chat = b.chat(1, QStringLiteral("+1555"));
        _MsgHandle *h = b.handle(chat, 1, QStringLiteral("+1555"));
        // Every column the three layouts differ on is set below, so each branch of the writer is
        // exercised.
        _MsgMessage *m = b.message(chat, 1, 1000, QStringLiteral("hello"), h);
        m->guid = QStringLiteral("M-1");
        m->service = QStringLiteral("SMS");
        m->is_from_me = 1;
        m->is_audio_message = 1;
        m->date_played = 1200;
        m->group_title = QStringLiteral("Title");
        m->message_action_type = 3;
        m->attributedBody = QByteArray("body");
        // 7 is the handle rowid argument and 9 is other_handle. Neither refers to a real row,
        // which shows the writer stores them as given.
        const qint64 id = db->insertMessage(m, 7, 9);
        const Sqlite3Row r = row(*db, QStringLiteral("select * from message where rowid=%1").arg(id));
        EXPECT_EQ(r.value("guid").toString(), QStringLiteral("M-1"));
        EXPECT_EQ(r.value("text").toString(), QStringLiteral("hello"));
        EXPECT_EQ(r.value("handle_id").toLongLong(), 7) << "the argument, not the record's handle_id";
        EXPECT_EQ(r.value("date").toInt(), 1000);
        EXPECT_EQ(r.value("is_from_me").toInt(), 1);
        EXPECT_EQ(r.value("attributedBody").toByteArray(), QByteArray("body"));
        // Subject and service center are left empty, and empty values in these columns are stored
        // as NULL.
        EXPECT_TRUE(r.value("subject").isNull());
        EXPECT_TRUE(r.value("service_center").isNull());
        EXPECT_FALSE(r.value("cache_roomnames").isNull()) << "written also when empty";
        // The later columns exist in the local schema and in DeviceLater, but not in the plain
        // device file.
        const bool later = kind != Kind::Device;
        EXPECT_EQ(r.contains("is_audio_message"), later);
        if (later) {
            EXPECT_EQ(r.value("is_audio_message").toInt(), 1);
            EXPECT_EQ(r.value("date_played").toInt(), 1200);
            EXPECT_EQ(r.value("other_handle").toLongLong(), 9);
            EXPECT_EQ(r.value("group_title").toString(), QStringLiteral("Title"));
            EXPECT_EQ(r.value("message_action_type").toInt(), 3);
        }
        // logic_hash exists only in the local schema, where it holds messageFingerprint(m) unless
        // a hash is passed in.
        EXPECT_EQ(r.contains("logic_hash"), kind == Kind::Local);
        if (kind == Kind::Local) {
            EXPECT_EQ(r.value("logic_hash").toString(), messageFingerprint(m));
        }
        EXPECT_EQ(db->messageRowid(QStringLiteral("M-1")), id);
        // Looking up by fingerprint finds the row only in the local database; device files have no
        // logic_hash, so the lookup gives 0.
        EXPECT_EQ(db->messageRowidByLogicHash(m), kind == Kind::Local ? id : 0);
    }
}

TEST_F(IOS6MessageDbWriteTest, EveryMessageFieldReadsBackAsItWasWritten)
{
    // Each field gets a value of its own, so a column the writer names but the
    // reader does not (or the other way round), or two columns swapped, shows.
    struct IntField
    {
        const char *name;
        // Pointer to an int member of _MsgMessage, so one loop can both set and compare every
        // field by its column name.
        int _MsgMessage::*field;
    };
    // Each entry gets a distinct number in the loop below: replace is 11, version 12, and so on up
    // to message_action_type at 46.
    const IntField ints[] = {
        {"replace", &_MsgMessage::replace},
        {"version", &_MsgMessage::version},
        {"type", &_MsgMessage::type},
        {"error", &_MsgMessage::error},
        {"date", &_MsgMessage::date},
        {"date_read", &_MsgMessage::date_read},
        {"date_delivered", &_MsgMessage::date_delivered},
        {"is_delivered", &_MsgMessage::is_delivered},
        {"is_finished", &_MsgMessage::is_finished},
        {"is_emote", &_MsgMessage::is_emote},
        {"is_from_me", &_MsgMessage::is_from_me},
        {"is_empty", &_MsgMessage::is_empty},
        {"is_delayed", &_MsgMessage::is_delayed},
        {"is_auto_reply", &_MsgMessage::is_auto_reply},
        {"is_prepared", &_MsgMessage::is_prepared},
        {"is_read", &_MsgMessage::is_read},
        {"is_system_message", &_MsgMessage::is_system_message},
        {"is_sent", &_MsgMessage::is_sent},
        {"has_dd_results", &_MsgMessage::has_dd_results},
        {"is_service_message", &_MsgMessage::is_service_message},
        {"is_forward", &_MsgMessage::is_forward},
        {"was_downgraded", &_MsgMessage::was_downgraded},
        {"is_archive", &_MsgMessage::is_archive},
        {"cache_has_attachments", &_MsgMessage::cache_has_attachments},
        {"was_data_detected", &_MsgMessage::was_data_detected},
        {"was_deduplicated", &_MsgMessage::was_deduplicated},
        {"is_audio_message", &_MsgMessage::is_audio_message},
        {"is_played", &_MsgMessage::is_played},
        {"date_played", &_MsgMessage::date_played},
        {"item_type", &_MsgMessage::item_type},
        {"group_action_type", &_MsgMessage::group_action_type},
        {"share_status", &_MsgMessage::share_status},
        {"share_direction", &_MsgMessage::share_direction},
        {"is_expirable", &_MsgMessage::is_expirable},
        {"expire_state", &_MsgMessage::expire_state},
        {"message_action_type", &_MsgMessage::message_action_type},
    };
    struct TextField
    {
        const char *name;
        QString _MsgMessage::*field;
    };
    // Each text field gets its own name plus " value", for example guid becomes "guid value" and
    // text becomes "text value", so two swapped columns cannot compare equal.
    const TextField texts[] = {
        {"guid", &_MsgMessage::guid},
        {"text", &_MsgMessage::text},
        {"service_center", &_MsgMessage::service_center},
        {"subject", &_MsgMessage::subject},
        {"country", &_MsgMessage::country},
        {"service", &_MsgMessage::service},
        {"account", &_MsgMessage::account},
        {"account_guid", &_MsgMessage::account_guid},
        {"cache_roomnames", &_MsgMessage::cache_roomnames},
        {"group_title", &_MsgMessage::group_title},
    };
    // The plain device file is left out because it lacks the later columns, so those fields could
    // not read back.
    for (Kind kind : {Kind::Local, Kind::DeviceLater}) {
        SCOPED_TRACE(kindName(kind));
        auto db = open(kind);
        MsgSetBuilder b;
        _MsgChat *chat = b.chat(1, QStringLiteral("+1555"));
        _MsgHandle *h = b.handle(chat, 1, QStringLiteral("+1555"));
        _MsgHandle *other = b.handle(chat, 2, QStringLiteral("+1666"));
        _MsgMessage *m = b.message(chat, 1, 1000, QStringLiteral("hello"), h);
        int value = 11;
        for (const IntField &f : ints)
            m->*f.field = value++;
        for (const TextField &f : texts)
            m->*f.field = QStringLiteral("%1 value").arg(QLatin1String(f.name));
        m->attributedBody = QByteArray("body bytes");

        // The chat brings its members' handles.
        const qint64 chatId = db->insertChat(chat);
        const qint64 handleId = db->handleRowid(h);
        const qint64 otherId = db->handleRowid(other);
        ASSERT_GT(handleId, 0);
        ASSERT_GT(otherId, 0);
        // The message is written with the two handles' real rowids and joined to the chat, so a
        // read through chats() and messages() finds it as the program would.
        db->addChatMessage(chatId, db->insertMessage(m, handleId, otherId));

        // The data is read back into a fresh set, chats first and then messages, so the comparison
        // covers the reader's full path rather than raw columns.
        MsgDataSet loaded = MsgDataSet::create();
        db->chats(loaded);
        db->messages(loaded, 0);
        ASSERT_EQ(loaded.data()->messages.size(), 1);
        const _MsgMessage *r = *loaded.data()->messages.cbegin();
        for (const IntField &f : ints)
            EXPECT_EQ(r->*f.field, m->*f.field) << f.name;
        for (const TextField &f : texts)
            EXPECT_EQ(r->*f.field, m->*f.field) << f.name;
        EXPECT_EQ(r->attributedBody, m->attributedBody);
        // handle_id and other_handle read back as the rowids passed to insertMessage, not the
        // builder's own numbers.
        EXPECT_EQ(r->handle_id, handleId);
        EXPECT_EQ(r->other_handle, otherId);
    }
}

TEST_F(IOS6MessageDbWriteTest, OtherHandleAndLogicHashArguments)
{
    struct Case
    {
        const char *label;
        qint64 other;
        QString logicHash;
        qint64 storedOther;
        // Chooses the expected logic_hash: the message's fingerprint when true, the logicHash
        // argument when false.
        bool fingerprint; // else the logicHash argument
    };
    // Any other value of 0 or below is stored as -1, for example -5 becomes -1, and a positive one
    // such as 12 is kept. An empty logicHash makes the writer compute the fingerprint.
    const QList<Case> cases = {
        {"no other handle", 0, QString(), -1, true},
        {"negative other handle", -5, QString(), -1, true},
        {"other handle", 12, QString(), 12, true},
        {"given logic hash", 0, QStringLiteral("0123456789abcdef0123456789abcdef"), -1, false},
    };
    auto db = open(Kind::Local);
    MsgSetBuilder b;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ++n;
        // Messages are built without a chat and numbered 1 to 4 with distinct dates and guids, so
        // each case writes its own row.
        _MsgMessage *m = b.message(nullptr, n, 100 + n, QStringLiteral("x"));
        m->guid = QStringLiteral("G-%1").arg(n);
        const qint64 id = db->insertMessage(m, 0, c.other, c.logicHash);
        const Sqlite3Row r = row(*db, QStringLiteral("select * from message where rowid=%1").arg(id));
        EXPECT_EQ(r.value("other_handle").toLongLong(), c.storedOther);
        EXPECT_EQ(r.value("logic_hash").toString(), c.fingerprint ? messageFingerprint(m) : c.logicHash);
    }
}

TEST_F(IOS6MessageDbWriteTest, InsertAttachmentWritesOptionalColumnsWhereTheyExist)
{
    for (Kind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto db = open(kind);
        MsgSetBuilder b;
        _MsgAttachment *a =
            b.attachment(nullptr, 1, QStringLiteral("~/Library/SMS/Attachments/a.jpg"), QStringLiteral("image/jpeg"));
        a->transfer_name = QStringLiteral("a.jpg");
        // This byte count does not fit in 32 bits, so reading it back unchanged shows total_bytes
        // is stored as a 64-bit value.
        a->total_bytes = 5000000000LL;
        a->user_info = QByteArray("info");
        a->_local_path = QStringLiteral("/somewhere/a.jpg");
        // The second attachment sets no transfer name or user info, to check that those empty
        // values are written as NULL.
        _MsgAttachment *plain = b.attachment(nullptr, 2, QStringLiteral("b.txt"));
        const qint64 id = db->insertAttachment(a);
        const qint64 pid = db->insertAttachment(plain);
        const Sqlite3Row r = row(*db, QStringLiteral("select * from attachment where rowid=%1").arg(id));
        const Sqlite3Row rp = row(*db, QStringLiteral("select * from attachment where rowid=%1").arg(pid));
        EXPECT_EQ(r.value("filename").toString(), a->filename);
        EXPECT_EQ(r.value("transfer_state").toInt(), 5);
        // total_bytes, transfer_name and user_info exist only in the local schema and in
        // DeviceLater.
        const bool extras = kind != Kind::Device;
        EXPECT_EQ(r.contains("total_bytes"), extras);
        if (extras) {
            EXPECT_EQ(r.value("total_bytes").toLongLong(), 5000000000LL);
            EXPECT_EQ(r.value("transfer_name").toString(), QStringLiteral("a.jpg"));
            EXPECT_EQ(r.value("user_info").toByteArray(), QByteArray("info"));
            EXPECT_TRUE(rp.value("transfer_name").isNull());
            EXPECT_TRUE(rp.value("user_info").isNull());
        }
        // The attachment is found again from the record alone, without knowing its rowid.
        EXPECT_EQ(db->attachmentRowid(a), id);
    }
}

// On an empty local database every rowid lookup gives 0 and hasChatHandle gives false rather than
// throwing.
TEST_F(IOS6MessageDbWriteTest, LookUpsOfAbsentKeysGiveZero)
{
    auto db = open(Kind::Local);
    MsgSetBuilder b;
    _MsgAttachment *a = b.attachment(nullptr, 1, QStringLiteral("x"));
    _MsgHandle *h = b.handle(nullptr, 1, QStringLiteral("+1"));
    _MsgMessage *m = b.message(nullptr, 1, 1, QStringLiteral("t"));
    EXPECT_EQ(db->chatRowid(QStringLiteral("nope")), 0);
    EXPECT_EQ(db->messageRowid(QStringLiteral("nope")), 0);
    EXPECT_EQ(db->attachmentRowid(a), 0);
    EXPECT_EQ(db->handleRowid(h), 0);
    EXPECT_FALSE(db->hasChatHandle(1, 1));
    EXPECT_EQ(db->messageRowidByLogicHash(m), 0);
}

// The stored guids and logic hashes are visited once each, with their rows,
// over many batches of rows; a logic hash that is NULL or a blob is left out.
TEST_F(IOS6MessageDbWriteTest, VisitsGiveEveryStoredGuidAndTextLogicHash)
{
    // Rows are inserted with raw SQL, so logic_hash can take values the writer never produces:
    // NULL, an integer and a blob.
    auto db = open(Kind::Local);
    using Pair = std::pair<qint64, QByteArray>;
    std::vector<Pair> guids;
    std::vector<Pair> hashes;
    // All 1300 inserts run in one transaction and are committed before the visits start.
    db->beginTran();
    for (int i = 0; i < 1300; ++i) {
        const QByteArray guid = "guid-\xc3\xa9-" + QByteArray::number(i);
        Sqlite3Sql sql("insert into message(guid, logic_hash) values(?, ?)");
        sql.addTextParam(QString::fromUtf8(guid));
        QByteArray hash;
        // i % 5 picks the kind of logic_hash: 0 is NULL, 1 an integer, 2 a blob, 3 empty text and
        // 4 hex text (for example i=4 gives 31676, which is "7bbc").
        switch (i % 5) {
        case 0:
            sql.addNullParam();
            break;
        case 1:
            // The column's text affinity stores it as its decimal text.
            hash = QByteArray::number(i);
            sql.addInt64Param(i);
            break;
        case 2:
            sql.addBlobParam(QByteArray("\x01\x02", 2));
            break;
        case 3:
            hash = "";
            sql.addTextParam(QString(""));
            break;
        default:
            hash = QByteArray::number(i * 7919, 16);
            sql.addTextParam(QString::fromLatin1(hash));
        }
        db->executeThrow(sql);
        const qint64 rowid = db->lastInsertId();
        guids.emplace_back(rowid, guid);
        // Cases 1, 3 and 4 are the ones expected to be visited. The NULL and blob rows are
        // expected to be skipped.
        if (i % 5 == 1 || i % 5 >= 3)
            hashes.emplace_back(rowid, hash);
    }
    db->commitTran();

    std::vector<Pair> seen;
    // The visit order is not relied on; the pairs are sorted by rowid and then by bytes before
    // comparing. The expected vectors were filled in insert order, with rising rowids.
    db->visitMessageGuids([&](qint64 rowid, QByteArrayView guid) { seen.emplace_back(rowid, guid.toByteArray()); });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, guids);
    seen.clear();
    db->visitMessageLogicHashes([&](qint64 rowid, QByteArrayView hash) {
        // The empty text of case 3 must arrive as an empty but non-null view, distinct from a NULL
        // column, which is not visited at all.
        EXPECT_FALSE(hash.isNull()) << rowid;
        seen.emplace_back(rowid, hash.toByteArray());
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, hashes);
    // The connection is free for the caller again.
    EXPECT_EQ(count(*db, QStringLiteral("message")), 1300);
}

TEST_F(IOS6MessageDbWriteTest, JoinsAreKeptOnceAndLastDateOnlyRises)
{
    for (Kind kind : {Kind::Local, Kind::Device}) {
        SCOPED_TRACE(kindName(kind));
        auto db = open(kind);
        MsgSetBuilder b;
        const qint64 chat = db->insertChat(b.chat(1, QStringLiteral("+1555")));
        for (int i = 0; i < 2; ++i) {
            // Each join is added twice with the same ids. The ids 4, 5 and 6 need not exist,
            // because the join tables are written as given.
            db->addChatHandle(chat, 4);
            db->addChatMessage(chat, 5);
            db->addMessageAttachment(5, 6);
        }
        // The repeated adds leave a single row in each join table; a duplicate is ignored rather
        // than raising an error.
        EXPECT_EQ(count(*db, QStringLiteral("chat_handle_join")), 1);
        EXPECT_EQ(count(*db, QStringLiteral("chat_message_join")), 1);
        EXPECT_EQ(count(*db, QStringLiteral("message_attachment_join")), 1);

        db->setLastAddressedHandle(chat, QStringLiteral("+1777"));
        EXPECT_EQ(row(*db, QStringLiteral("select last_addressed_handle from chat"))
                      .value("last_addressed_handle")
                      .toString(),
                  QStringLiteral("+1777"));

        // Without a _last column the updates do nothing and fail on nothing.
        const QList<QPair<int, int>> steps = {{500, 500}, {300, 500}, {500, 500}, {900, 900}, {-1, 900}};
        for (const auto &step : steps) {
            db->updateChatLast(chat, step.first);
            // Only the local schema has _last; on the device file the same calls must simply not
            // throw.
            if (kind == Kind::Local) {
                EXPECT_EQ(row(*db, QStringLiteral("select _last from chat")).value("_last").toInt(), step.second)
                    << step.first;
            }
        }
    }
}

class IOS6MessageDbDeleteTest : public IOS6MessageDbWriteTest
{
protected:
    // A local database holding chat A (messages 1 and 2 from +1555, message 2
    // with an attachment) and chat B (message 3 from +1666), all read back
    // into a set as the window would hold them.
    void SetUp() override
    {
        // Two chats and three messages are written through the same calls the program uses; the
        // fresh database gives chat A rowid 1.
        db = open(Kind::Local);
        MsgSetBuilder b;
        _MsgChat *a = b.chat(1, QStringLiteral("+1555"));
        _MsgHandle *ha = b.handle(a, 1, QStringLiteral("+1555"));
        _MsgChat *c = b.chat(2, QStringLiteral("+1666"));
        _MsgHandle *hb = b.handle(c, 2, QStringLiteral("+1666"));
        const qint64 ca = db->insertChat(a);
        const qint64 cb = db->insertChat(c);
        // Each tuple is the chat rowid, the sender handle and the message number. The number sets
        // the date (n*100), the text and the guid G-n.
        const QList<std::tuple<qint64, _MsgHandle *, int>> msgs = {{ca, ha, 1}, {ca, ha, 2}, {cb, hb, 3}};
        for (const auto &[chatId, h, n] : msgs) {
            _MsgMessage *m = b.message(nullptr, n, n * 100, QStringLiteral("m%1").arg(n), h);
            m->guid = QStringLiteral("G-%1").arg(n);
            const qint64 id = db->insertMessage(m, db->handleRowid(h), 0);
            db->addChatMessage(chatId, id);
            // Only message 2 gets an attachment, which lets the delete tests check attachment and
            // join cleanup.
            if (n == 2) {
                _MsgAttachment *att = b.attachment(m, 1, QStringLiteral("a.jpg"));
                db->addMessageAttachment(id, db->insertAttachment(att));
            }
        }
        // Read back as the window would hold them, so deleteMessage receives records with the
        // rowids and chat links the reader sets.
        db->chats(loaded);
        db->messages(loaded, 0);
        ASSERT_EQ(loaded.data()->messages.size(), 3);
    }
    // The loaded message stored under key n, one of the three numbered messages of this fixture.
    _MsgMessage *loadedMessage(int n) const { return loaded.data()->messages.value(n); }

    std::unique_ptr<IOS6MessageDb> db;
    MsgDataSet loaded = MsgDataSet::create();
};

LARKSPAN_THREADED_SUITE(IOS6MessageDbDeleteTest);

TEST_F(IOS6MessageDbDeleteTest, OneOfSeveralKeepsTheChat)
{
    // Chat A still has message 2, so only the message and its own join row go.
    EXPECT_TRUE(db->deleteMessage(loadedMessage(1)));
    EXPECT_EQ(count(*db, QStringLiteral("message")), 2);
    EXPECT_EQ(count(*db, QStringLiteral("chat")), 2);
    EXPECT_EQ(count(*db, QStringLiteral("chat_message_join")), 2);
    // The +1555 handle is kept because message 2 still refers to it.
    EXPECT_EQ(count(*db, QStringLiteral("handle")), 2) << "the handle still has a message";
}

TEST_F(IOS6MessageDbDeleteTest, EveryMessageOfAChatRemovesTheChatAndItsJoins)
{
    EXPECT_TRUE(db->deleteMessage(loadedMessage(1)));
    EXPECT_TRUE(db->deleteMessage(loadedMessage(2)));
    // Once both of chat A's messages are gone, its chat row is removed, along with its handle
    // joins (chat_id 1 is chat A).
    EXPECT_EQ(db->chatRowid(QStringLiteral("SMS;-;+1555")), 0);
    EXPECT_EQ(row(*db, QStringLiteral("select count(*) as n from chat_handle_join where chat_id=1")).value("n").toInt(),
              0);
    EXPECT_EQ(count(*db, QStringLiteral("message_attachment_join")), 0);
    // Message 2's attachment and its join row go along with the message.
    EXPECT_EQ(count(*db, QStringLiteral("attachment")), 0);
    // The handle of the removed chat is referred to by nothing any more.
    EXPECT_EQ(count(*db, QStringLiteral("handle")), 1);
    EXPECT_EQ(count(*db, QStringLiteral("chat")), 1);
    EXPECT_EQ(count(*db, QStringLiteral("message")), 1);
}

TEST_F(IOS6MessageDbDeleteTest, AMessageWithoutAChatLeavesTheChats)
{
    _MsgMessage *m = loadedMessage(3);
    _MsgChat *chat = m->chat;
    // The chat link is cleared only for the call and restored afterwards, so the loaded set stays
    // as it was for teardown.
    m->chat = nullptr;
    EXPECT_TRUE(db->deleteMessage(m));
    m->chat = chat;
    EXPECT_EQ(count(*db, QStringLiteral("message")), 2);
    EXPECT_EQ(count(*db, QStringLiteral("chat_message_join")), 2);
    // Chat B is left without any message here, yet it stays, because a message without a chat does
    // not lead to any chat clean-up.
    EXPECT_EQ(count(*db, QStringLiteral("chat")), 2) << "without a chat no chat is touched";
}

TEST_F(IOS6MessageDbDeleteTest, RecordsWithoutARowHereDeleteNothing)
{
    MsgSetBuilder b;
    // Carries a stored guid but a negative rowid and is marked _deleted, so it has no matching row
    // in this file.
    _MsgMessage *recycled = b.message(loadedMessage(1)->chat, 2047483649, 100, QStringLiteral("m1"));
    recycled->rowid = -2047483649;
    recycled->_deleted = true;
    recycled->guid = QStringLiteral("G-1");
    // Same guid as message 1 and marked _deleted, so it must not remove the stored row.
    _MsgMessage *recycledPositive = b.message(loadedMessage(1)->chat, 1, 100, QStringLiteral("m1"));
    recycledPositive->_deleted = true;
    recycledPositive->guid = QStringLiteral("G-1");
    // Another source's message that happens to share rowid 1.
    _MsgMessage *foreign = b.message(loadedMessage(1)->chat, 2, 100, QStringLiteral("m1"));
    // The rowid matches a stored row but the guid does not, so deleteMessage must check both
    // before deleting.
    foreign->rowid = 1;
    foreign->guid = QStringLiteral("OTHER");
    // Its guid G-99 was never written, so no row matches.
    _MsgMessage *gone = b.message(loadedMessage(1)->chat, 99, 100, QStringLiteral("gone"));
    gone->guid = QStringLiteral("G-99");

    for (_MsgMessage *m : {recycled, recycledPositive, foreign, gone})
        EXPECT_FALSE(db->deleteMessage(m)) << m->guid.toStdString() << " " << m->rowid;
    // A null message is refused with false rather than crashing.
    EXPECT_FALSE(db->deleteMessage(nullptr));
    // None of the refused calls changed any table.
    EXPECT_EQ(count(*db, QStringLiteral("message")), 3);
    EXPECT_EQ(count(*db, QStringLiteral("chat_message_join")), 3);
    EXPECT_EQ(count(*db, QStringLiteral("chat")), 2);
}

TEST_F(IOS6MessageDbWriteTest, DeletingFromADeviceFileRunsItsTriggers)
{
    auto db = open(Kind::Device);
    // Written by the program: the attachment triggers call the phone's
    // functions when the attachment row goes.
    MsgSetBuilder b;
    _MsgChat *chat = b.chat(1, QStringLiteral("+1555"));
    _MsgHandle *h = b.handle(chat, 1, QStringLiteral("+1555"));
    _MsgMessage *m = b.message(chat, 1, 10, QStringLiteral("pic"), h);
    m->guid = QStringLiteral("G-1");
    const qint64 chatId = db->insertChat(chat);
    // These records were built rather than loaded, so the rowids from the inserts are set on them
    // by hand; deleteMessage needs them to find the rows.
    m->rowid = db->insertMessage(m, db->handleRowid(h), 0);
    db->addChatMessage(chatId, m->rowid);
    db->addMessageAttachment(m->rowid, db->insertAttachment(b.attachment(m, 1, QStringLiteral("a.jpg"))));
    chat->rowid = chatId;
    // After the single delete the attachment, chat and handle are all gone, as the device file's
    // triggers are meant to clean them up.
    EXPECT_TRUE(db->deleteMessage(m));
    EXPECT_EQ(count(*db, QStringLiteral("attachment")), 0);
    EXPECT_EQ(count(*db, QStringLiteral("chat")), 0);
    EXPECT_EQ(count(*db, QStringLiteral("handle")), 0);
}

} // namespace

namespace
{

// Deleting in a batch holds the orphan trigger back and sweeps once; the
// file must end up exactly as deleting one by one with the trigger leaves it.
TEST_F(IOS6MessageDbDeleteTest, ABatchOfDeletionsEndsLikeOneByOne)
{
    // A message joined to no conversation: the trigger sweeps it away with
    // the first deletion of a join row.
    db->executeThrow("insert into message(guid, text, handle_id, date) values('ORPHAN', 'x', 2, 1)");
    // The path is taken before close(), and the file is copied only after close(), so the copy
    // holds the fixture data plus the orphan row.
    const QString path = db->dbFilePath();
    const QString copy = dir.filePath(QStringLiteral("copy.db"));
    db->close();
    ASSERT_TRUE(QFile::copy(path, copy));
    // Renders every row of the seven tables as text, followed by the trigger's SQL, so a
    // comparison also shows whether the trigger came back unchanged.
    auto dump = [](IOS6MessageDb &d) {
        QStringList all;
        for (const char *table : {"message", "chat", "handle", "chat_handle_join", "chat_message_join",
                                  "message_attachment_join", "attachment"}) {
            Sqlite3Cursor c = d.queryThrow(Sqlite3Sql(QStringLiteral("select * from %1").arg(QLatin1String(table))));
            while (c.moveNext()) {
                QStringList values;
                const Sqlite3Row r = c.getRow();
                for (const auto &item : r.items())
                    values.append(item.second.toString());
                all.append(QLatin1String(table) + QLatin1Char(':') + values.join(QLatin1Char('|')));
            }
        }
        Sqlite3Cursor t =
            d.queryThrow(Sqlite3Sql("select sql from sqlite_master where name='clean_orphaned_messages'"));
        all.append(t.moveNext() ? t.getText(QStringLiteral("sql")) : QStringLiteral("no trigger"));
        return all;
    };

    // The same two loaded records are deleted first from the original file and then from the copy.
    // The copy holds identical rows, so their rowids and guids match there too.
    const QList<_MsgMessage *> doomed = {loadedMessage(1), loadedMessage(2)};
    // The one-by-one run keeps the trigger in place, so each join deletion may fire it inside this
    // single transaction.
    db->beginTransaction();
    for (_MsgMessage *m : doomed)
        EXPECT_TRUE(db->deleteMessage(m));
    db->endTransaction(true);
    const QStringList oneByOne = dump(*db);
    // The trigger removed the orphan on this path, so the batch path must remove it as well.
    EXPECT_FALSE(oneByOne.join(QLatin1Char('\n')).contains(QStringLiteral("ORPHAN")));

    // A second database on the copy, opened with the local layout, runs the same deletions as one
    // batch.
    IOS6MessageDb batch(QDir(dir.path()), QString(), true);
    batch.setDbPath(copy);
    batch.beginTransaction();
    // beginDeletes must come after beginTransaction; it drops the trigger until endDeletes.
    batch.beginDeletes();
    EXPECT_EQ(
        batch.queryThrow(Sqlite3Sql("select 1 from sqlite_master where name='clean_orphaned_messages'")).moveNext(),
        false)
        << "held back while the batch runs";
    for (_MsgMessage *m : doomed)
        EXPECT_TRUE(batch.deleteMessage(m));
    // endDeletes runs the single sweep and restores the trigger before the transaction is
    // committed.
    batch.endDeletes();
    batch.endTransaction(true);
    // Rows and trigger text must match the one-by-one result exactly.
    EXPECT_EQ(dump(batch), oneByOne);

    // Rolled back, the trigger is there again as it was.
    batch.beginTransaction();
    batch.beginDeletes();
    batch.deleteMessage(loadedMessage(3));
    // The transaction is rolled back, which undoes the deletion of message 3. deletesRolledBack is
    // then called, and the dump shows the trigger present again and the rows unchanged.
    batch.endTransaction(false);
    batch.deletesRolledBack();
    EXPECT_EQ(dump(batch), oneByOne);
}

} // namespace
