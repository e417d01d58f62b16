// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sqlite3Row.h"

#include "SqlIdentifier.h"

// The scan is linear and case-insensitive, and it returns -1 when the column is absent; because
// set never adds a second spelling of a name, the first match is the only one.
int Sqlite3Row::indexOf(const QString &column) const
{
    for (int i = 0; i < m_values.size(); ++i) {
        if (m_values.at(i).first.compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// A replacement keeps the column's position and its first spelling: set("Id",1) then set("ID",2)
// leaves the one column "Id" holding 2.
void Sqlite3Row::set(const QString &column, const QVariant &value)
{
    const int i = indexOf(column);
    if (i >= 0)
        m_values[i].second = value;
    else
        m_values.append(qMakePair(column, value));
}

QVariant Sqlite3Row::value(const QString &column) const
{
    const int i = indexOf(column);
    return i >= 0 ? m_values.at(i).second : QVariant();
}

bool Sqlite3Row::contains(const QString &column) const
{
    return indexOf(column) >= 0;
}

void Sqlite3Row::remove(const QString &column)
{
    const int i = indexOf(column);
    if (i >= 0)
        m_values.removeAt(i);
}

QStringList Sqlite3Row::columns() const
{
    QStringList names;
    names.reserve(m_values.size());
    for (const auto &item : m_values)
        names.append(item.first);
    return names;
}

Sqlite3Sql Sqlite3Row::insertSql(const QString &table, const QSet<QString> &excludedColumns) const
{
    // The excluded names are lowercased once, so each column costs one set look-up; excluding "ID"
    // drops a column named "id".
    QSet<QString> excluded;
    for (const QString &c : excludedColumns)
        excluded.insert(c.toLower());

    QString names;
    QString marks;
    QList<QVariant> values;
    for (const auto &item : m_values) {
        if (excluded.contains(item.first.toLower()))
            continue;
        // Names, marks and values grow together, so the nth name pairs with the nth "?" and the
        // nth bound value.
        if (!names.isEmpty()) {
            names += QLatin1Char(',');
            marks += QLatin1Char(',');
        }
        // Quoted so that column names that are keywords stay names.
        names += quotedIdentifier(item.first);
        marks += QLatin1Char('?');
        values.append(item.second);
    }

    Sqlite3Sql sql;
    // When the row is empty or every column is excluded, "default values" is the only insert form
    // with no column list; the table name goes in exactly as given.
    if (values.isEmpty()) {
        sql.appendSql(QStringLiteral("insert into %1 default values").arg(table));
        return sql;
    }
    sql.appendSql(QStringLiteral("insert into %1(%2) values(%3)").arg(table, names, marks));
    for (const QVariant &v : values)
        sql.addParam(v);
    return sql;
}
