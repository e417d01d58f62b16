// SPDX-License-Identifier: GPL-3.0-or-later
#include "AddressBookFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "Sqlite3DB.h"

namespace
{

// Deletes the database file and the -wal, -shm and -journal files beside it. A name that does not
// exist is simply not removed, so the call also works on a fresh folder.
void removeDatabase(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// Fills a database at path. With the log kept, every change stays in the
// write-ahead log; the file and its log are copied out while the connection
// still has them open, so that the copies need the log to be complete.
void writeDatabase(const QString &path, AddressBookFixture::Journal journal,
                   const std::function<void(Sqlite3DB &)> &fill)
{
    // Clearing first matters twice: QFile::copy below does not overwrite an existing target, and a
    // stale log left beside a new file would be read together with it.
    removeDatabase(path);
    if (journal == AddressBookFixture::Plain) {
        Sqlite3DB db;
        db.openThrow(path, Sqlite3DB::ReadWriteCreate);
        fill(db);
        return;
    }
    // The scratch copy keeps the same file name, because the log is found by appending -wal to
    // that name. The scratch folder is deleted when the function returns.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString work = scratch.filePath(QFileInfo(path).fileName());
    Sqlite3DB db;
    db.openThrow(work, Sqlite3DB::ReadWriteCreate);
    db.executeThrow("PRAGMA journal_mode=WAL");
    // With automatic checkpoints off, committed pages are not moved into the main file while this
    // connection is open, so the copied main file lacks every change and needs its log.
    db.executeThrow("PRAGMA wal_autocheckpoint=0");
    fill(db);
    // An ASSERT in a void function only returns from it and marks the calling test failed. Only
    // the main file and its -wal are copied, not -shm.
    ASSERT_TRUE(QFile::copy(work, path));
    ASSERT_TRUE(QFile::copy(work + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
}

} // namespace

AddressBookFixture::AddressBookFixture(const QString &sourceFolder)
    : m_folder(sourceFolder)
{}

void AddressBookFixture::addPerson(qint64 rowid, const QString &first, const QString &middle, const QString &last)
{
    m_people.append({rowid, first, middle, last});
}

void AddressBookFixture::addValue(qint64 personId, const QString &value, int property)
{
    m_values.append({personId, value, property});
}

void AddressBookFixture::addThumbnail(qint64 personId, const QByteArray &data)
{
    m_thumbnails.append({personId, data});
}

QString AddressBookFixture::addressBookPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb"));
}

QString AddressBookFixture::imagesPath() const
{
    return QDir(m_folder).filePath(
        QStringLiteral("file-relay/var/mobile/Library/AddressBook/AddressBookImages.sqlitedb"));
}

QString AddressBookFixture::contactsPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("ct-phone.db"));
}

void AddressBookFixture::write(Journal journal)
{
    // mkpath creates every missing folder of the nested device path and also succeeds when they
    // already exist.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(addressBookPath()).path()));
    // The lambda reads the lists only when write runs, so people, values and thumbnails must all
    // be added before calling it.
    writeDatabase(addressBookPath(), journal, [this](Sqlite3DB &db) {
        // Column names in the letter case of the device; readers must not care.
        db.executeThrow("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT,"
                        " Middle TEXT, Organization TEXT)");
        db.executeThrow("CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
                        " identifier INTEGER, label INTEGER, value TEXT)");
        // All inserts share one transaction.
        db.beginTran();
        for (const Person &p : std::as_const(m_people)) {
            // ROWID is bound explicitly so that records carry the ids that tests pass to addValue
            // and addThumbnail. Organization is left NULL.
            Sqlite3Sql sql("insert into ABPerson (ROWID, First, Middle, Last) values (?, ?, ?, ?)");
            sql.addInt64Param(p.rowid);
            // A null part stays NULL in the file, as the device leaves it.
            for (const QString *part : {&p.first, &p.middle, &p.last}) {
                // QString() is written as NULL, while QString("") is written as an empty text.
                if (part->isNull())
                    sql.addNullParam();
                else
                    sql.addTextParam(*part);
            }
            db.executeThrow(sql);
        }
        for (const Value &v : std::as_const(m_values)) {
            // SQLite assigns UID, and identifier and label stay NULL.
            db.executeThrow(Sqlite3Sql("insert into ABMultiValue (record_id, property, value) values (?, ?, ?)")
                                .addInt64Param(v.personId)
                                .addIntParam(v.property)
                                .addTextParam(v.value));
        }
        db.commitTran();
    });
    // Without thumbnails, the images files from an earlier write are removed rather than left in
    // place to be read.
    if (m_thumbnails.isEmpty()) {
        removeDatabase(imagesPath());
        return;
    }
    // Thumbnails go to a separate database file with the same journal choice as the address book.
    writeDatabase(imagesPath(), journal, [this](Sqlite3DB &db) {
        db.executeThrow("CREATE TABLE ABThumbnailImage (record_id INTEGER, format INTEGER, data BLOB)");
        for (const Thumbnail &t : std::as_const(m_thumbnails)) {
            db.executeThrow(Sqlite3Sql("insert into ABThumbnailImage (record_id, format, data) values (?, 0, ?)")
                                .addInt64Param(t.personId)
                                .addBlobParam(t.data));
        }
    });
}

void AddressBookFixture::setModifiedTime(const QString &path, qint64 seconds)
{
    struct timespec times[2];
    // Access and modification time both get the same whole second. Flags 0 follows a symbolic link
    // to its target, and a relative path is resolved against the current folder.
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << qPrintable(path);
}
