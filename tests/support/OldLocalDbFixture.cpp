// SPDX-License-Identifier: GPL-3.0-or-later
#include "OldLocalDbFixture.h"

#include <QFile>

#include "Rc4.h"
#include "Sqlite3DB.h"

OldLocalDbFixture::OldLocalDbFixture(const QString &path, const QByteArray &key)
    : m_db(std::make_unique<Sqlite3DB>())
    , m_key(key)
{
    // Any file already at path is removed, so each fixture starts with an empty database.
    QFile::remove(path);
    m_db->openThrow(path, Sqlite3DB::ReadWriteCreate);
    m_db->executeThrow("create table sms(_id INTEGER PRIMARY KEY, address TEXT, body BLOB, person TEXT, "
                       "date INTEGER, is_send INTEGER)");
    // The view exposes every column of sms.
    m_db->executeThrow("create view view_sms as select * from sms");
}

OldLocalDbFixture::~OldLocalDbFixture() = default;

void OldLocalDbFixture::add(const QString &address, const QString &text, const QString &person, qint64 unixDate,
                            int isSend)
{
    Sqlite3Sql sql("insert into sms(address, body, person, date, is_send) values(?,?,?,?,?)");
    sql.addTextParam(address);
    // A null QString stores SQL NULL in body. Any other text is stored as its UTF-8 bytes passed
    // through rc4 with the fixture's key.
    if (text.isNull())
        sql.addNullParam();
    else
        sql.addBlobParam(rc4(m_key, text.toUtf8()));
    // The remaining parameters are bound in the column order of the insert.
    sql.addTextParam(person).addInt64Param(unixDate).addIntParam(isSend);
    m_db->executeThrow(sql);
}

void OldLocalDbFixture::close()
{
    // Closes the database the constructor opened.
    m_db->close();
}
