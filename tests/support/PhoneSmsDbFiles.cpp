// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhoneSmsDbFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "Sqlite3DB.h"

namespace
{

// The phone's date of the first message, in seconds since 2001-01-01.
constexpr int kFirstDate = 470000000;

// QFile::copy does not overwrite an existing file, so the destination is removed first; a failed
// copy throws with both paths in the message.
void copyOver(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw std::runtime_error("cannot copy " + from.toStdString() + " to " + to.toStdString());
}

// Holds a fixture database with one handle for kFriend and one chat that lists it; each add()
// appends the next numbered message to that chat, so both writers below share one guid count.
class Writer
{
public:
    Writer(const QString &path, IOS9SmsDbFixture::Release release, const QString &prefix)
        : m_sms(path, release)
        , m_prefix(prefix)
    {
        // The handle must exist before the chat that lists it is made.
        m_handle = m_sms.addHandle(PhoneSmsDbFiles::kFriend);
        m_chat = m_sms.addChat({m_handle}, PhoneSmsDbFiles::kFriend);
    }

    IOS9SmsDbFixture &sms() { return m_sms; }

    QString add()
    {
        // The count goes up before use, so the first guid is "<prefix>-1".
        ++m_count;
        IOS9SmsDbFixture::Message m;
        m.chat = m_chat;
        m.handle = m_handle;
        m.guid = QStringLiteral("%1-%2").arg(m_prefix).arg(m_count);
        // Long enough that a few dozen messages fill several pages.
        m.text = QStringLiteral("message %1 of %2 ").arg(m_count).arg(m_prefix).repeated(8);
        // Messages lie one minute apart: the third gets 470000000 + 180 = 470000180.
        m.date = kFirstDate + 60 * m_count;
        // Every third message is sent by the phone's owner: messages 3, 6, 9 and so on.
        m.fromMe = m_count % 3 == 0;
        m_sms.addMessage(m);
        return m.guid;
    }

private:
    IOS9SmsDbFixture m_sms;
    QString m_prefix;
    qint64 m_handle = 0;
    qint64 m_chat = 0;
    int m_count = 0;
};

} // namespace

const QString PhoneSmsDbFiles::kFriend = QStringLiteral("+15555550123");

PhoneSmsDbFiles::Made PhoneSmsDbFiles::writeWithLog(const QString &smsDb, IOS9SmsDbFixture::Release release,
                                                    const QString &prefix, int fileMessages, int logMessages)
{
    // The database is built under a side name and copied to smsDb inside the Writer's scope, so
    // the copies are taken while its connection is still open.
    const QString work = smsDb + QStringLiteral(".writing");
    QDir().mkpath(QFileInfo(smsDb).absolutePath());
    Made made;
    {
        Writer w(work, release, prefix);
        Sqlite3DB &db = w.sms().db();
        // A change of auto_vacuum takes effect on an existing database only after a VACUUM, which
        // is why the VACUUM follows.
        db.executeThrow(Sqlite3Sql("PRAGMA auto_vacuum=FULL"));
        db.executeThrow(Sqlite3Sql("VACUUM"));
        {
            Sqlite3Cursor mode = db.queryThrow(Sqlite3Sql("PRAGMA journal_mode=WAL"));
            if (!mode.moveNext() || mode.getText(0) != QLatin1String("wal"))
                throw std::runtime_error("the fixture's database does not take a log");
        }
        {
            Sqlite3Cursor off = db.queryThrow(Sqlite3Sql("PRAGMA wal_autocheckpoint=0"));
            off.moveNext();
        }
        w.sms().begin();
        for (int i = 0; i < fileMessages; ++i)
            made.inFile << w.add();
        w.sms().commit();
        {
            // A TRUNCATE checkpoint moves every logged page into the file and empties the log; its
            // first column is nonzero when the checkpoint was blocked.
            Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("PRAGMA wal_checkpoint(TRUNCATE)"));
            if (!c.moveNext() || c.getInt64(0) != 0)
                throw std::runtime_error("the fixture's log was not checkpointed");
        }
        // One message a transaction, as the phone writes them when they come.
        for (int i = 0; i < logMessages; ++i)
            made.inSide << w.add();
        // What the backup copies while the phone keeps the database open.
        for (const char *suffix : {"", "-wal", "-shm"})
            copyOver(work + QLatin1String(suffix), smsDb + QLatin1String(suffix));
    }
    // The Writer has closed its connection by now, so the work files can go; the copies at smsDb
    // were taken before the close.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(work + QLatin1String(suffix));
    // Through the log, every message written is visible.
    made.visible = made.inFile + made.inSide;
    return made;
}

PhoneSmsDbFiles::Made PhoneSmsDbFiles::writeWithHotJournal(const QString &smsDb, IOS9SmsDbFixture::Release release,
                                                           const QString &prefix, int committed, int uncommitted)
{
    const QString work = smsDb + QStringLiteral(".writing");
    QDir().mkpath(QFileInfo(smsDb).absolutePath());
    Made made;
    {
        Writer w(work, release, prefix);
        Sqlite3DB &db = w.sms().db();
        w.sms().begin();
        for (int i = 0; i < committed; ++i)
            made.inFile << w.add();
        w.sms().commit();
        // A cache of a few pages: the transaction's pages reach the file
        // long before it ends, its journal synced first.
        db.executeThrow(Sqlite3Sql("PRAGMA cache_size=2"));
        w.sms().begin();
        for (int i = 0; i < uncommitted; ++i)
            made.inSide << w.add();
        if (!QFileInfo::exists(work + QStringLiteral("-journal")))
            throw std::runtime_error("the fixture's transaction has no journal");
        // Both copies are taken with the transaction still open, so the journal on disk still
        // holds the pages as they were before it.
        copyOver(work, smsDb);
        copyOver(work + QStringLiteral("-journal"), smsDb + QStringLiteral("-journal"));
        // The rollback ends the transaction before the Writer's connection is closed; the work
        // files are removed afterwards in any case.
        db.rollbackTran();
    }
    for (const char *suffix : {"", "-journal"})
        QFile::remove(work + QLatin1String(suffix));
    // Read with the journal, the uncommitted messages are undone, so only the committed ones count
    // as visible.
    made.visible = made.inFile;
    return made;
}
