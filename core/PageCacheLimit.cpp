// SPDX-License-Identifier: GPL-3.0-or-later
#include "PageCacheLimit.h"

#include <QDebug>

#include <exception>

#include "Sqlite3DB.h"

PageCacheLimit::PageCacheLimit(Sqlite3DB &db, int kib)
    : m_db(db)
{
    {
        Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("PRAGMA cache_size"));
        // With no row, m_lowered stays false and the destructor changes nothing.
        if (!c.moveNext())
            return;
        m_old = c.getInt64(0);
    }
    // Only a cache given in KiB, as the connection sets it, and larger.
    if (m_old >= -kib)
        return;
    // A negative cache_size is in KiB. With kib 8192, an old -65536 is lowered to -8192, while an
    // old -2000 or any page count (positive) is kept.
    db.executeThrow(Sqlite3Sql(QStringLiteral("PRAGMA cache_size=%1").arg(-kib)));
    m_lowered = true;
}

PageCacheLimit::~PageCacheLimit()
{
    if (!m_lowered)
        return;
    try {
        // A destructor must not throw, so a failure is only logged.
        m_db.executeThrow(Sqlite3Sql(QStringLiteral("PRAGMA cache_size=%1").arg(m_old)));
    } catch (const std::exception &e) {
        qWarning("The page cache could not be set back. %s", e.what());
    }
}
