// SPDX-License-Identifier: GPL-3.0-or-later
#include "RowStatement.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

RowStatement::~RowStatement()
{
    sqlite3_finalize(m_stmt);
}

void RowStatement::prepare(sqlite3 *db, const QString &sql)
{
    // Any statement prepared before is finalized first, so prepare can be called again on the same
    // object.
    finalize();
    const QByteArray utf8 = sql.toUtf8();
    // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be reused many times.
    if (sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr)
        != SQLITE_OK) {
        const std::string msg(sqlite3_errmsg(db));
        finalize();
        throw std::runtime_error(msg);
    }
    // Text holding only whitespace or comments prepares with SQLITE_OK but yields a null
    // statement.
    if (!m_stmt)
        throw std::runtime_error("empty statement: " + sql.toStdString());
    // Kept for sqlite3_errmsg in bind and run.
    m_db = db;
}

void RowStatement::finalize()
{
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

RowStatement &RowStatement::bind(int place, qint64 value)
{
    if (sqlite3_bind_int64(m_stmt, place, value) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(m_db)));
    return *this;
}

void RowStatement::run()
{
    int rc;
    // Any rows the statement returns are stepped through and dropped.
    do
        rc = sqlite3_step(m_stmt);
    while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
        // The message before reset() replaces it.
        const std::string msg(sqlite3_errmsg(m_db));
        sqlite3_reset(m_stmt);
        throw std::runtime_error(msg);
    }
    // Reset leaves the bound values in place, and each row's bind calls replace them.
    sqlite3_reset(m_stmt);
}
