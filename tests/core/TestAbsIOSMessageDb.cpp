// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include "AbsIOSMessageDb.h"

namespace
{

// Open descriptors of this process that refer to path (or its journal).
int openDescriptorsOf(const QString &path)
{
    // A missing file has an empty canonical path, and then nothing is counted. Each link under
    // /proc/self/fd is matched by prefix, so descriptors for files whose names extend the path,
    // such as "-journal" or "-wal", count as well.
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString link = fd.symLinkTarget();
        if (!target.isEmpty() && link.startsWith(target))
            ++n;
    }
    return n;
}

// Creates a database whose tables each have only an integer key. That is enough for a probe that
// goes by table names alone.
void makeDb(const QString &path, const QStringList &tables)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    for (const QString &t : tables)
        db.executeThrow(Sqlite3Sql(QStringLiteral("create table %1(ROWID INTEGER PRIMARY KEY)").arg(t)));
}

class DbVersionTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString &name = QStringLiteral("sms.db")) const { return dir.filePath(name); }
};

TEST_F(DbVersionTest, GenerationFromTheTables)
{
    const QStringList ios6 = {"chat", "handle", "chat_handle_join", "message", "chat_message_join"};
    struct Case
    {
        const char *label;
        QStringList tables;
        int expected;
    };
    // Version 6 needs all five tables of the first case, and extra tables do not change it.
    // Lacking chat_message_join or chat, having the older tables or having no tables at all gives
    // 5.
    const QList<Case> cases = {
        {"iOS 6 tables", ios6, 6},
        {"iOS 6 tables and more",
         ios6 + QStringList{"attachment", "message_attachment_join", "_SqliteDatabaseProperties"}, 6},
        {"without chat_message_join", {"chat", "handle", "chat_handle_join", "message"}, 5},
        {"without chat", {"handle", "chat_handle_join", "message", "chat_message_join"}, 5},
        {"iOS 5 tables", {"message", "msg_group", "group_member", "madrid_chat", "madrid_attachment"}, 5},
        {"no tables at all", {}, 5},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString p = path(QStringLiteral("%1.db").arg(n++));
        makeDb(p, c.tables);
        EXPECT_EQ(AbsIOSMessageDb::dbVersion(p), c.expected) << c.label;
        // The probe must close everything it opened, even on a file it reads successfully.
        EXPECT_EQ(openDescriptorsOf(p), 0) << c.label;
    }
}

TEST_F(DbVersionTest, AViewOfTheRightNameIsNoTable)
{
    makeDb(path(), {"chat", "handle", "chat_handle_join", "message", "t"});
    Sqlite3DB db;
    db.openThrow(path(), Sqlite3DB::ReadWrite);
    // A view named chat_message_join stands where the table would be. The probe still answers 5,
    // so only tables count. The connection is closed before probing.
    db.executeThrow("create view chat_message_join as select * from t");
    db.close();
    EXPECT_EQ(AbsIOSMessageDb::dbVersion(path()), 5);
}

TEST_F(DbVersionTest, FilesThatAreNoDatabaseThrowAndLeaveNothingOpen)
{
    struct Case
    {
        const char *label;
        QByteArray content;
    };
    // Three files that are no database: plain text, the 16-byte format string followed by 0xff
    // bytes, and a binary property list.
    const QList<Case> cases = {
        {"text", QByteArray("this is not a database, just some words in a file\n").repeated(100)},
        {"damaged header", QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xff')},
        {"property list", QByteArray("bplist00") + QByteArray(200, '\x01')},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString p = path(QStringLiteral("bad%1.db").arg(n++));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        EXPECT_THROW(AbsIOSMessageDb::dbVersion(p), std::runtime_error) << c.label;
        EXPECT_EQ(openDescriptorsOf(p), 0) << c.label;
        // The probe writes nothing into a file it could not read.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.content) << c.label;
    }
}

TEST_F(DbVersionTest, MissingFileEmptyNameAndFolderThrow)
{
    // A missing file throws and is not created, and an empty name and a folder throw as well.
    EXPECT_THROW(AbsIOSMessageDb::dbVersion(path()), std::runtime_error);
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_THROW(AbsIOSMessageDb::dbVersion(QString()), std::runtime_error);
    EXPECT_THROW(AbsIOSMessageDb::dbVersion(dir.path()), std::runtime_error);
}

TEST_F(DbVersionTest, ProbesWhileAnotherConnectionWrites)
{
    makeDb(path(), {"chat", "handle", "chat_handle_join", "message", "chat_message_join"});
    Sqlite3DB other;
    other.openThrow(path(), Sqlite3DB::ReadWrite);
    // The other connection holds an uncommitted write. The probe still reads the schema and
    // returns 6.
    other.beginTran();
    other.executeThrow("insert into chat values(1)");
    EXPECT_EQ(AbsIOSMessageDb::dbVersion(path()), 6);
    other.commitTran();
    // After the commit only the other connection's descriptor is left open on the file, so the
    // probe kept none.
    EXPECT_EQ(openDescriptorsOf(path()), 1);
}

// The message-source interface can be implemented and used through its bases.
class FakeSource : public AbsIOSMessageDb
{
public:
    void ensureOpen() override {}
    void chats(MsgDataSet &set) override
    {
        // chats puts a single chat with rowid 4 into the set. messages first calls chats, then
        // files one message under chatId that points at that chat.
        auto *c = new _MsgChat;
        c->rowid = 4;
        set.data()->chats.insert(4, c);
    }
    void messages(MsgDataSet &set, qint64 chatId) override
    {
        chats(set);
        auto *m = new _MsgMessage;
        m->_key = chatId;
        m->chat = set.data()->chats.value(4);
        set.data()->messages.insert(chatId, m);
    }
    int iosVersion() const override { return 6; }
};

TEST(AbsMessageDbTest, SourceFillsASetThroughItsBase)
{
    QSharedPointer<AbsMessageDb> db(new FakeSource);
    MsgDataSet set = MsgDataSet::create();
    // The call goes through the AbsMessageDb base, and dynamicCast reaches the iOS-specific
    // iosVersion on the same object.
    db->messages(set, 9);
    ASSERT_EQ(set.messageList().size(), 1);
    EXPECT_EQ(set.messageList().first()->chat, set.data()->chats.value(4));
    EXPECT_EQ(db.dynamicCast<AbsIOSMessageDb>()->iosVersion(), 6);
}

} // namespace
