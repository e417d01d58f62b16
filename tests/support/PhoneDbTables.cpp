// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhoneDbTables.h"

#include "SqlIdentifier.h"
#include "Sqlite3DB.h"

namespace PhoneDbTables
{

namespace
{

// The tables a merge empties and writes again.
const QStringList kOwned = {
    "attachment", "chat", "handle", "message", "message_attachment_join", "chat_message_join", "chat_handle_join"};

QStringList columnsOf(Sqlite3DB &db, const QString &table)
{
    QStringList names;
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA table_info(%1)").arg(quotedIdentifier(table))));
    while (c.moveNext())
        names << c.getText(QStringLiteral("name"));
    return names;
}

// The columns as one quoted text each row: "quote(a)||'|'||quote(b)".
QString quotedValues(const QStringList &columns, const QString &prefix = QString())
{
    QStringList parts;
    for (const QString &column : columns)
        parts << QStringLiteral("quote(%1%2)").arg(prefix, quotedIdentifier(column));
    return parts.isEmpty() ? QStringLiteral("''") : parts.join(QStringLiteral("||'|'||"));
}

QStringList textRows(Sqlite3DB &db, const QString &sql)
{
    QStringList rows;
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(sql));
    while (c.moveNext())
        rows << c.getText(0);
    return rows;
}

struct ReadOnly
{
    explicit ReadOnly(const QString &path) { db.openThrow(path, Sqlite3DB::ReadOnly); }
    Sqlite3DB db;
};

} // namespace

QStringList unownedRows(const QString &path)
{
    ReadOnly file(path);
    const QStringList tables =
        textRows(file.db, QStringLiteral("select name from sqlite_master where type='table' order by name"));
    QStringList rows;
    for (const QString &table : tables) {
        if (kOwned.contains(table, Qt::CaseInsensitive))
            continue;
        QString sql =
            QStringLiteral("select %1 from %2").arg(quotedValues(columnsOf(file.db, table)), quotedIdentifier(table));
        if (table == QLatin1String("sqlite_sequence"))
            sql += QStringLiteral(" where lower(name) not in ('%1')").arg(kOwned.join(QStringLiteral("','")));
        sql += QStringLiteral(" order by rowid");
        for (const QString &row : textRows(file.db, sql))
            rows << table + QStringLiteral(": ") + row;
    }
    return rows;
}

QStringList schemaRows(const QString &path)
{
    ReadOnly file(path);
    return textRows(file.db,
                    QStringLiteral("select type||'|'||name||'|'||tbl_name||'|'||ifnull(sql, '') from "
                                   "sqlite_master order by type, name"));
}

QStringList tableRows(const QString &path, const QString &table)
{
    ReadOnly file(path);
    return textRows(file.db,
                    QStringLiteral("select quote(rowid)||'|'||%1 from %2 order by rowid")
                        .arg(quotedValues(columnsOf(file.db, table)), quotedIdentifier(table)));
}

QMap<QString, QString> messagesByGuid(const QString &path)
{
    ReadOnly file(path);
    QStringList columns = columnsOf(file.db, QStringLiteral("message"));
    columns.removeIf([](const QString &c) { return c.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0; });
    const QString sql =
        QStringLiteral("select m.guid, %1||' chats '||ifnull((select group_concat(c.guid) from chat_message_join j "
                       "join chat c on c.rowid=j.chat_id where j.message_id=m.rowid), '')||' attachments '||"
                       "ifnull((select group_concat(a.guid) from message_attachment_join j join attachment a on "
                       "a.rowid=j.attachment_id where j.message_id=m.rowid), '') from message as m")
            .arg(quotedValues(columns, QStringLiteral("m.")));
    QMap<QString, QString> rows;
    Sqlite3Cursor c = file.db.queryThrow(Sqlite3Sql(sql));
    while (c.moveNext())
        rows.insert(c.getText(0), c.getText(1));
    return rows;
}

} // namespace PhoneDbTables
