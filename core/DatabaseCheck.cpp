// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatabaseCheck.h"

#include <QString>

#include "SqlIdentifier.h"
#include "Sqlite3DB.h"

namespace
{

qint64 countOf(Sqlite3DB &db, const QString &sql)
{
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(sql));
    return c.moveNext() ? c.getInt64(0) : -1;
}

} // namespace

QStringList databaseDamage(Sqlite3DB &db, int max)
{
    QStringList problems;
    {
        Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA main.quick_check(%1)").arg(max)));
        while (c.moveNext()) {
            const QString text = c.getText(0);
            if (text != QLatin1String("ok"))
                problems << text;
        }
    }
    if (!problems.isEmpty())
        return problems;

    // The indexes of stored tables, each counted against its table. A
    // partial index holds only the rows it names, so it is left out.
    struct Index
    {
        QString name;
        QString table;
    };
    QList<Index> indexes;
    {
        Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("select i.name, i.tbl_name from main.sqlite_master as i join "
                                                   "main.sqlite_master as t on t.type='table' and t.name=i.tbl_name "
                                                   "where i.type='index' and t.sql not like 'create virtual%' "
                                                   "order by i.tbl_name, i.name"));
        while (c.moveNext())
            indexes.append({c.getText(0), c.getText(1)});
    }
    QString table;
    qint64 rows = -1;
    for (const Index &index : std::as_const(indexes)) {
        {
            Sqlite3Cursor partial = db.queryThrow(
                Sqlite3Sql(QStringLiteral("PRAGMA main.index_list(%1)").arg(quotedIdentifier(index.table))));
            bool isPartial = false;
            while (partial.moveNext()) {
                if (partial.getText(QStringLiteral("name")) == index.name)
                    isPartial = partial.getInt64(QStringLiteral("partial")) != 0;
            }
            if (isPartial)
                continue;
        }
        if (index.table != table) {
            table = index.table;
            // Counted from the table's own B-tree: a plain count would
            // take the smallest index instead.
            rows = countOf(db, QStringLiteral("select count(*) from main.%1 not indexed").arg(quotedIdentifier(table)));
        }
        // Where clause and all, so that every entry of that index is
        // stepped over rather than a count taken from elsewhere.
        const qint64 entries = countOf(db,
                                       QStringLiteral("select count(*) from main.%1 indexed by %2 where 1")
                                           .arg(quotedIdentifier(table), quotedIdentifier(index.name)));
        if (entries != rows) {
            problems << QStringLiteral("wrong # of entries in index %1").arg(index.name);
            if (problems.size() >= max)
                break;
        }
    }
    return problems;
}
